'use strict';
// A bake in PlayCanvas (headless Chromium): playcanvas/envAtlas.png and the
// skybox loaded with the README's lines, spheres held against PlayCanvas's own
// prefiltering of the source and a brute-force evaluation on the CPU, the
// orientation against PlayCanvas's own handling of the .hdr, and ambientSH
// against the atlas's ambient.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, bakeInto } = require('./helpers/session');
const { writeHdr, readHdr } = require('../../lib/formats/hdr');
const { directionMap } = require('../fixtures/direction-map');
const pcx = require('../../lib/engines/playcanvas');
const truth = require('./helpers/playcanvas-reference');

const norm = (v) => { const l = Math.hypot(...v); return v.map((x) => x / l); };
// In the test light's cap, on its horizon lobe, at the cap's edge, and in
// the dark: off the atlas's poles and its azimuth wrap (world -z).
const DIRECTIONS = [norm([0.15, 0.9, 0.35]), norm([-0.55, 0.1, -0.8]), norm([0.3, 0.75, -0.55]), norm([-0.8, 0.12, 0.5])];

// Our atlas against PlayCanvas's own (its lighting source at 512, 4096 GGX
// and 8192 Lambert samples: its highest quality here), in 8-bit sRGB levels
// of the sphere's linear light: 1.3 at most, measured; PlayCanvas's own
// prefiltering is itself up to 3.4 % off the brute force (its samples read
// mip levels of its source, which blur the sharp cap a little).
const OWN_LEVELS = 3;
// Against the brute force: the atlas's 8-bit RGBP texels round sqrt(x) to
// half a step, so x by up to 2 sqrt(x) 0.5 / 255, plus 1 % for the GPU's
// filtering and arithmetic; measured 0.72 % at most.
const cpuTolerance = (x) => 0.01 * x + 0.004 * Math.sqrt(x);
const MEASURE = !!process.env.ORBISENE_MEASURE;

let session;
const ready = (async () => {
  session = await start();
  const light = bakeInto(session.work, 'light', ['--size', '512', '--lut-size', '16']);
  bakeInto(session.work, 'small', ['--size', '256', '--lut-size', '16']);
  const input = path.join(session.work, 'directions-input.hdr');
  fs.writeFileSync(input, writeHdr(directionMap(512, 256)));
  bakeInto(session.work, 'directions', [input, '--size', '512', '--lut-size', '16']);
  const page = await session.browser.newPage();
  await page.goto(`${session.url}playcanvas.html`);
  await page.waitForFunction(() => window.orbiseneReady === true, null, { timeout: 60000 });
  const loaded = await page.evaluate(async () => [
    await window.orbiseneTest.load('light', '/bakes/light/'),
    await window.orbiseneTest.load('small', '/bakes/small/'),
    await window.orbiseneTest.load('directions', '/bakes/directions/'),
  ]);
  await page.evaluate(async () => {
    await window.orbiseneTest.own('light-own', '/bakes/light/specular/level-0.hdr');
    await window.orbiseneTest.own('directions-own', '/bakes/directions-input.hdr');
  });
  const { SIZE } = await page.evaluate(() => ({ SIZE: window.orbiseneTest.SIZE }));
  const source = readHdr(fs.readFileSync(path.join(light, 'specular', 'level-0.hdr')));
  return { page, light, loaded, SIZE, source };
})();
ready.catch(() => {});
test.after(async () => { if (session) await session.close(); });

const sphere = (page, name, options) => page.evaluate(([n, o]) => window.orbiseneTest.sphere(n, o), [name, options]);

// 8-bit sRGB level of a linear value, as a display shows it.
const level8 = (x) => 255 * (x <= 0.0031308 ? 12.92 * Math.max(0, x) : 1.055 * Math.min(1, x) ** (1 / 2.4) - 0.055);

test('the README\'s lines load the atlas and the skybox as PlayCanvas takes them, with no console error', async () => {
  const { page, loaded } = await ready;
  for (const l of loaded) assert.deepEqual(l, { atlas: [512, 512, 'rgbp'], skybox: [l.skybox[0], true, 'rgbp'] });
  assert.equal(loaded[1].skybox[0], 64, 'a --size 256 bake: faces of 64');
  assert.deepEqual(page.errors, []);
});

const SPHERES = [
  { kind: 'metal', roughness: 0 },
  { kind: 'metal', roughness: 0.5 },
  { kind: 'metal', roughness: 1 },
  { kind: 'dielectric', roughness: 1, color: [0.8, 0.8, 0.8] },
];

test('metal spheres at roughness 0, 0.5, 1 and a rough dielectric: as PlayCanvas\'s own prefiltering shows them, and as the CPU evaluates them', async () => {
  const { page, SIZE, source } = await ready;
  for (const direction of DIRECTIONS) {
    for (const s of SPHERES) {
      const options = { ...s, direction };
      const ours = (await sphere(page, 'light', options)).centre;
      const own = (await sphere(page, 'light-own', options)).centre;
      const cpu = truth.sphereCentre(source, { ...s, direction });
      const where = `${s.kind} roughness ${s.roughness} facing ${direction.map((x) => x.toFixed(2))}`;
      if (MEASURE) console.log(where, 'ours', ours.map((v) => v.toFixed(4)), 'own', own.map((v) => v.toFixed(4)), 'cpu', cpu.map((v) => v.toFixed(4)), 'levels ours-own', ours.map((v, c) => (level8(v) - level8(own[c])).toFixed(2)), 'ours/cpu-1', ours.map((v, c) => (v / cpu[c] - 1).toFixed(4)), 'own/cpu-1', own.map((v, c) => (v / cpu[c] - 1).toFixed(4)));
      for (let c = 0; c < 3; c++) {
        assert.ok(Math.abs(level8(ours[c]) - level8(own[c])) <= OWN_LEVELS, `${where}: channel ${c} ours ${ours[c]} vs PlayCanvas's own ${own[c]}`);
        assert.ok(Math.abs(ours[c] - cpu[c]) <= cpuTolerance(cpu[c]), `${where}: channel ${c} ours ${ours[c]} vs the CPU's ${cpu[c]}`);
      }
    }
  }
});
