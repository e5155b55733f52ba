'use strict';
// `orbisene view` and the README's three.js code, in headless Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { start, bakeInto, root, readmeBlock } = require('./helpers/session');
const { serve, threeRoot } = require('../../lib/viewer/server');
const { decodePng } = require('../../lib/formats/png');

let session;
const ready = (async () => {
  session = await start();
  const bake = bakeInto(session.work, 'light', ['--size', '256', '--lut-size', '16']);
  return { bake };
})();
ready.catch(() => {});
const children = [];
test.after(async () => {
  for (const child of children) child.kill('SIGTERM');
  if (session) await session.close();
});

// Starts `orbisene view DIR --port 0 [more]` and resolves to its URL (and the page it opens).
function startViewer(dir, more = []) {
  const child = spawn(process.execPath, [path.join(root, 'bin', 'orbisene.js'), 'view', dir, '--port', '0', ...more], { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  return new Promise((resolve, reject) => {
    let out = '', err = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/at (http:\/\/127\.0\.0\.1:\d+\/)(\S*)/);
      if (m) resolve({ url: m[1], page: m[1] + m[2], child });
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => reject(new Error(`orbisene view exited with ${code}: ${err}`)));
  });
}

// A raw GET: the path goes out exactly as written, ".." and all.
function get(url, rawPath, method = 'GET') {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const req = http.request({ hostname, port, path: rawPath, method }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('orbisene view serves the bake and the viewer\'s assets on 127.0.0.1, and nothing else', async () => {
  const { bake } = await ready;
  const secret = path.join(session.work, 'secret.txt');
  fs.writeFileSync(secret, 'not for the browser');
  fs.symlinkSync(secret, path.join(bake, 'link-out.txt'));
  fs.symlinkSync(session.work, path.join(bake, 'dir-out'));
  const { url } = await startViewer(bake);
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  const cases = [
    // [method, path, status, content type]
    ['GET', '/', 200, /text\/html/],
    ['GET', '/viewer.mjs', 200, /text\/javascript/],
    ['GET', '/bake/sh.json', 200, /application\/json/],
    ['GET', '/bake/specular.ktx2', 200, /image\/ktx2/],
    ['HEAD', '/bake/bake.json', 200, /application\/json/],
    ['GET', '/three/build/three.module.js', 200, /text\/javascript/],
    ['GET', '/orbisene/index.mjs', 200, /text\/javascript/],
    ['GET', '/bake/../secret.txt', 404],
    ['GET', '/bake/%2e%2e/secret.txt', 404],
    ['GET', '/bake/..%2fsecret.txt', 404],
    ['GET', '/bake/link-out.txt', 404],
    ['GET', '/bake/dir-out/secret.txt', 404],
    ['GET', '/../../package.json', 404],
    ['GET', '/three/../../package.json', 404],
    ['GET', '/bake/specular', 404],
    ['GET', '/bake/%00', 404],
    ['GET', '/etc/passwd', 404],
    ['POST', '/bake/sh.json', 405],
  ];
  for (const [method, p, status, type] of cases) {
    const res = await get(url, p, method);
    assert.equal(res.status, status, `${method} ${p}`);
    if (type) assert.match(res.type, type, `${method} ${p}`);
    if (status !== 200) assert.doesNotMatch(res.body, /not for the browser/, `${method} ${p}`);
  }
});

// Distinct colours of a screenshot: a page that rendered nothing has one or two.
function distinctColours(png) {
  const seen = new Set();
  for (let i = 0; i < png.data.length; i += 4 * 97) seen.add((png.data[i] << 16) | (png.data[i + 1] << 8) | png.data[i + 2]);
  return seen.size;
}

test('the viewer page renders the bake and three\'s PMREM without a console error', async () => {
  const { bake } = await ready;
  const { url } = await startViewer(bake);
  const page = await session.browser.newPage();
  await page.setViewportSize({ width: 1100, height: 520 });
  await page.goto(url);
  await page.waitForFunction(() => window.viewerState && (window.viewerState.ready || window.viewerState.error), null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => window.viewerState.error), null);
  const labels = await page.$$eval('#labels span', (spans) => spans.map((s) => s.textContent));
  assert.deepEqual(labels, ['level 0\nroughness 0.00', 'level 1\nroughness 0.33', 'level 2\nroughness 0.67', 'level 3\nroughness 1.00', 'diffuse']);
  const shot = await page.screenshot();
  if (process.env.ORBISENE_SCREENSHOT) fs.writeFileSync(process.env.ORBISENE_SCREENSHOT, shot);
  assert.ok(distinctColours(decodePng(shot)) > 50, 'the spheres are drawn');
  await page.fill('#exposure', '1');
  assert.equal(await page.textContent('#exposure-value'), '1.0 EV');
  await page.check('input[value="pmrem"]');
  await page.waitForFunction(() => window.viewerState.ready && window.viewerState.mode === 'pmrem', null, { timeout: 60000 });
  assert.ok(distinctColours(decodePng(await page.screenshot())) > 50, 'the PMREM spheres are drawn');
  assert.deepEqual(page.errors, []);
});

// Every label, under its sphere, inside the window: its centre across, its
// top (just below the sphere) up and down.
const labelsInside = (page) => page.$$eval('#labels span', (spans) => spans.every((s) => {
  const r = s.getBoundingClientRect();
  const x = (r.left + r.right) / 2;
  return !s.hidden && x >= 0 && x <= window.innerWidth && r.top >= 0 && r.top <= window.innerHeight;
}));

test('orbisene view --engine playcanvas (and babylon, on a bake with its files) shows the same spheres and labels, refitted to the window, without a console error', async () => {
  const { bake } = await ready;
  const engines = [['playcanvas', 'playcanvas.html']];
  if (fs.existsSync(path.join(bake, 'babylon', 'environment.env'))) engines.push(['babylon', 'babylon.html']);
  for (const [engine, file] of engines) {
    const { page: address } = await startViewer(bake, ['--engine', engine]);
    assert.match(address, new RegExp(`/${file}$`), engine);
    const page = await session.browser.newPage();
    await page.setViewportSize({ width: 1100, height: 520 });
    await page.goto(address);
    const settled = () => window.viewerState && (window.viewerState.ready || window.viewerState.error);
    await page.waitForFunction(settled, null, { timeout: 120000 });
    assert.equal(await page.evaluate(() => window.viewerState.error), null, engine);
    assert.equal(await page.evaluate(() => window.viewerState.engine), engine);
    const labels = await page.$$eval('#labels span', (spans) => spans.map((s) => s.textContent));
    assert.deepEqual(labels, ['level 0\nroughness 0.00', 'level 1\nroughness 0.33', 'level 2\nroughness 0.67', 'level 3\nroughness 1.00', 'diffuse'], engine);
    assert.ok(distinctColours(decodePng(await page.screenshot())) > 50, `${engine}: the spheres are drawn`);
    assert.ok(await labelsInside(page), `${engine}: the row fits the window`);
    // A narrow, tall window: the row is refitted, every sphere still in view.
    await page.setViewportSize({ width: 420, height: 700 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.ok(await labelsInside(page), `${engine}: the row refitted to a narrow window`);
    // The switch: three's page is one link away, the current engine marked.
    assert.equal(await page.getAttribute('#engines [data-engine="three"]', 'href'), '/');
    assert.equal(await page.getAttribute(`#engines [data-engine="${engine}"]`, 'class'), 'current');
    await page.check('input[value="own"]');
    await page.waitForFunction(() => window.viewerState.ready && window.viewerState.mode === 'own', null, { timeout: 120000 });
    assert.ok(distinctColours(decodePng(await page.screenshot())) > 50, `${engine}: its own prefiltering drawn`);
    assert.deepEqual(page.errors, [], engine);
    await page.close();
  }
});

test('the three.js page refits the row to the window too', async () => {
  const { bake } = await ready;
  const { url } = await startViewer(bake);
  const page = await session.browser.newPage();
  await page.setViewportSize({ width: 1100, height: 520 });
  await page.goto(url);
  await page.waitForFunction(() => window.viewerState && (window.viewerState.ready || window.viewerState.error), null, { timeout: 60000 });
  assert.ok(await labelsInside(page));
  await page.setViewportSize({ width: 420, height: 700 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.ok(await labelsInside(page), 'the row refitted to a narrow window');
  assert.deepEqual(page.errors, []);
});


test('the README\'s three.js code runs as written and lights the sphere', async () => {
  const { bake } = await ready;
  const site = path.join(session.work, 'site');
  fs.mkdirSync(site);
  fs.writeFileSync(path.join(site, 'index.html'), `<!doctype html>\n<link rel="icon" href="data:,">\n<style>body { margin: 0 }</style>\n${readmeBlock('## Using a bake', 'html')}\n<script type="module">\n${readmeBlock('## Using a bake', 'js')}\nwindow.readmeDone = true;\n</script>\n`);
  // Laid out as the README's import map expects: the page beside node_modules and bake/.
  const server = await serve([
    { prefix: '/bake/', dir: bake },
    { prefix: '/node_modules/three/', dir: threeRoot() },
    { prefix: '/node_modules/orbisene/lib/three/', dir: path.join(root, 'lib', 'three') },
    { prefix: '/', dir: site },
  ]);
  try {
    const page = await session.browser.newPage();
    await page.setViewportSize({ width: 400, height: 400 });
    await page.goto(server.url);
    await page.waitForFunction(() => window.readmeDone === true, null, { timeout: 60000 });
    // Two frames of its animation loop.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const png = decodePng(await page.screenshot());
    // The sphere's centre reflects the camera's side of the test light: lit, not black.
    const at = (x, y) => png.data.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 3);
    const centre = at(200, 200);
    assert.ok(Math.max(...centre) > 20, `sphere centre ${Array.from(centre)}`);
    assert.ok(distinctColours(png) > 30, 'the sphere is shaded');
    assert.deepEqual(page.errors, []);
  } finally {
    await server.close();
  }
});
