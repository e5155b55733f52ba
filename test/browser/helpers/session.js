'use strict';
// One browser session over small bakes for the browser tests: bakes made with
// the command line in child processes, a local server for the bakes, three,
// orbisene/three and the test pages, and a Chromium page.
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

module.exports = { start, bakeInto, root };
