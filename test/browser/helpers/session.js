'use strict';
// One browser session over small bakes for the browser tests: bakes made with
// the command line in child processes, a local server for the bakes, three,
// orbisene/three and the test pages, and a Chromium page.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { serve, threeRoot, packageRoot } = require('../../../lib/viewer/server');
const { launch } = require('./chromium');
const { runCliSync } = require('../../helpers/cli');

const root = path.join(__dirname, '..', '..', '..');

/** Bakes into work/name with the command line; returns the folder. */
function bakeInto(work, name, args) {
  const out = path.join(work, name);
  const res = runCliSync(['bake', ...args, '--out', out, '--quiet']);
  if (res.status !== 0) throw new Error(`bake ${name} failed: ${res.stderr}`);
  return out;
}

/**
 * Starts everything: { work, url, browser, page, close() }. pages: the folder
 * served at the root (the test pages by default); bakes are under /bakes/.
 */
async function start({ pages = path.join(__dirname, '..', 'pages') } = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-browser-'));
  const server = await serve([
    { prefix: '/bakes/', dir: work },
    { prefix: '/three/', dir: threeRoot() },
    // @babylonjs/core and @babylonjs/loaders, as installed (dev dependencies).
    { prefix: '/babylonjs/', dir: path.resolve(path.dirname(require.resolve('@babylonjs/core/package.json')), '..') },
    { prefix: '/orbisene/', dir: path.join(root, 'lib', 'three') },
    // The other engines, where installed (dev dependencies of the tests).
    ...[['/playcanvas/', 'playcanvas']].filter(([, name]) => packageRoot(name)).map(([prefix, name]) => ({ prefix, dir: packageRoot(name) })),
    { prefix: '/', dir: pages },
  ]);
  let browser;
  try {
    browser = await launch();
  } catch (err) {
    await server.close();
    fs.rmSync(work, { recursive: true, force: true });
    throw err;
  }
  return {
    work,
    url: server.url,
    browser,
    async close() {
      await browser.close();
      await server.close();
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

/** A test page's sphere `name` drawn with `options` (its window.orbiseneTest). */
function sphere(page, name, options) {
  return page.evaluate(([n, o]) => window.orbiseneTest.sphere(n, o), [name, options]);
}

/** Mean of the 2 x 2 pixels around the centre of a size x size RGBA image. */
function centre(pixels, size) {
  const h = size / 2;
  const around = [[h - 1, h - 1], [h - 1, h], [h, h - 1], [h, h]];
  return [0, 1, 2].map((c) => around.reduce((sum, [y, x]) => sum + pixels[(y * size + x) * 4 + c], 0) / 4);
}

/**
 * The first ```lang block of the README's section under `heading` (a whole
 * line such as '### PlayCanvas'), which ends at the next heading of its level.
 */
function readmeBlock(heading, lang) {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const from = readme.indexOf(`\n${heading}\n`);
  assert.ok(from >= 0, `README has a "${heading}"`);
  const level = heading.slice(0, heading.indexOf(' ') + 1);
  const end = readme.indexOf(`\n${level}`, from + heading.length + 1);
  const section = readme.slice(from, end < 0 ? readme.length : end);
  const m = section.match(new RegExp('```' + lang + '\\n([\\s\\S]*?)```'));
  assert.ok(m, `README has a ${lang} block under "${heading}"`);
  return m[1];
}

module.exports = { start, bakeInto, root, sphere, centre, readmeBlock };
