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
const { start, bakeInto, readmeBlock } = require('./helpers/session');
const { writeHdr, readHdr } = require('../../lib/formats/hdr');
const { directionMap } = require('../fixtures/direction-map');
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
  const { SIZE, EXTENT } = await page.evaluate(() => ({ SIZE: window.orbiseneTest.SIZE, EXTENT: window.orbiseneTest.EXTENT }));
  const source = readHdr(fs.readFileSync(path.join(light, 'specular', 'level-0.hdr')));
  return { page, light, loaded, SIZE, EXTENT, source };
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
  const { page, source } = await ready;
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

// The direction map's colour is (1 + d) / 2 of its own direction d; PlayCanvas
// shows the map's direction (w.z, w.y, -w.x) at world direction w.
const expectedColour = (w) => truth.mapOf(w).map((m) => (1 + m) / 2);
// The skybox's RGBP faces and PlayCanvas's own RGBP cube of the .hdr both round
// to 8 bits (0.007 apart at most, measured, of a range of 0 to 1).
const BACKGROUND_TOLERANCE = 0.02;

test('the skybox and the atlas show the world as PlayCanvas shows the source .hdr itself', async () => {
  const { page } = await ready;
  for (const direction of DIRECTIONS) {
    const where = `facing ${direction.map((x) => x.toFixed(2))}`;
    const ours = await page.evaluate(([d]) => window.orbiseneTest.background('directions', { direction: d }), [direction]);
    const own = await page.evaluate(([d]) => window.orbiseneTest.background('directions-own', { direction: d }), [direction]);
    // Without a skybox PlayCanvas draws the sky from the atlas's sharpest level.
    const atlasSky = await page.evaluate(([d]) => window.orbiseneTest.background('directions', { direction: d, skybox: false }), [direction]);
    const want = expectedColour(direction);
    if (MEASURE) console.log(where, 'skybox', ours, 'own', own, 'atlas sky', atlasSky, 'want', want);
    for (let c = 0; c < 3; c++) {
      assert.ok(Math.abs(ours[c] - own[c]) <= BACKGROUND_TOLERANCE, `${where}: channel ${c} skybox ${ours[c]} vs PlayCanvas's own ${own[c]}`);
      assert.ok(Math.abs(ours[c] - want[c]) <= BACKGROUND_TOLERANCE, `${where}: channel ${c} skybox ${ours[c]} vs ${want[c]}`);
      assert.ok(Math.abs(atlasSky[c] - want[c]) <= BACKGROUND_TOLERANCE, `${where}: channel ${c} atlas sky ${atlasSky[c]} vs ${want[c]}`);
    }
  }
});

// ambientSH against E / pi of the baked map summed on the CPU (the map is
// linear in d but for its RGBE rounding, so nine harmonics hold it): float
// arithmetic only, measured 0.04 % at worst.
const SH_TOLERANCE = 0.005;
// ... and against the atlas's 64 x 32 ambient slot: its 8-bit RGBP texels
// round sqrt(x) to half a step, 0.95 % of the darkest E / pi here (1/6), so
// pointwise within 1.5 % and on average within 0.5 % (measured 1.1 % and
// 0.18 %).
const SH_ATLAS_POINTWISE = 0.015;
const SH_ATLAS_MEAN = 0.005;

test('a diffuse sphere under sh.json\'s playcanvas harmonics alone and under the atlas: the same light', async () => {
  const { page, SIZE, EXTENT } = await ready;
  const baked = readHdr(fs.readFileSync(path.join(session.work, 'directions', 'specular', 'level-0.hdr')));
  const sh = JSON.parse(fs.readFileSync(path.join(session.work, 'directions', 'sh.json'), 'utf8')).playcanvas;
  assert.equal(sh.length, 27);
  const albedo = 0.8;
  const linear = truth.srgbToLinear(albedo);
  let worst = 0, worstAtlas = 0, sumDiff = 0, sum = 0;
  for (const direction of DIRECTIONS) {
    const options = { kind: 'lambert', color: [albedo, albedo, albedo], direction };
    const atlas = (await sphere(page, 'directions', options)).grid;
    const harmonics = (await sphere(page, 'directions', { ...options, sh })).grid;
    // The camera looks along -direction, up +y (+x near the poles): each pixel's normal.
    const back = direction;
    const up0 = Math.abs(back[1]) > 0.9 ? [1, 0, 0] : [0, 1, 0];
    const right = norm([up0[1] * back[2] - up0[2] * back[1], up0[2] * back[0] - up0[0] * back[2], up0[0] * back[1] - up0[1] * back[0]]);
    const up = [back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2], back[0] * right[1] - back[1] * right[0]];
    for (let k = 0; k < atlas.length; k += 5) {
      const [x, y] = [atlas[k], atlas[k + 1]];
      const u = ((x + 0.5) / (SIZE / 2) - 1) * EXTENT, v = ((y + 0.5) / (SIZE / 2) - 1) * EXTENT;
      if (Math.hypot(u, v) > 0.9) continue; // away from the silhouette
      const w = Math.sqrt(1 - u * u - v * v);
      const n = [0, 1, 2].map((i) => u * right[i] + v * up[i] + w * back[i]);
      const exact = truth.lambert(baked, truth.mapOf(n)).map((e) => linear * e);
      const where = `facing ${direction.map((t) => t.toFixed(2))} at pixel ${x},${y}`;
      for (let c = 0; c < 3; c++) {
        const h = harmonics[k + 2 + c], a = atlas[k + 2 + c];
        worst = Math.max(worst, Math.abs(h - exact[c]) / exact[c]);
        worstAtlas = Math.max(worstAtlas, Math.abs(h - a) / a);
        assert.ok(Math.abs(h - exact[c]) <= SH_TOLERANCE * exact[c], `${where} channel ${c}: harmonics ${h} vs ${exact[c]}`);
        assert.ok(Math.abs(h - a) <= SH_ATLAS_POINTWISE * a, `${where} channel ${c}: harmonics ${h} vs atlas ${a}`);
        sumDiff += Math.abs(h - a);
        sum += a;
      }
    }
  }
  if (MEASURE) console.log('sh vs exact worst', worst, 'sh vs atlas worst', worstAtlas, 'mean', sumDiff / sum);
  assert.ok(sumDiff <= SH_ATLAS_MEAN * sum, `harmonics and atlas differ by ${(100 * sumDiff / sum).toFixed(2)} % on average`);
});

test('a bake of any size lights PlayCanvas (a --size 256 bake has 4 levels, not 6)', async () => {
  const { page } = await ready;
  for (const s of SPHERES) {
    const got = (await sphere(page, 'small', { ...s, direction: DIRECTIONS[0] })).centre;
    assert.ok(Math.max(...got) > 0.02, `${s.kind} roughness ${s.roughness}: ${got}`);
  }
  assert.deepEqual(page.errors, []);
});





test('the README\'s PlayCanvas code runs as written and lights the sphere, with no console error', async () => {
  const { light } = await ready;
  const { serve, packageRoot } = require('../../lib/viewer/server');
  const { decodePng } = require('../../lib/formats/png');
  const site = path.join(session.work, 'playcanvas-site');
  fs.mkdirSync(site);
  fs.writeFileSync(path.join(site, 'index.html'), `<!doctype html>\n<link rel="icon" href="data:,">\n<style>body { margin: 0 }</style>\n${readmeBlock('### PlayCanvas', 'html')}\n<script type="module">\n${readmeBlock('### PlayCanvas', 'js')}\nwindow.readmeApp = app;\n</script>\n`);
  // Laid out as the README's import map expects: the page beside node_modules and bake/.
  const server = await serve([
    { prefix: '/bake/', dir: light },
    { prefix: '/node_modules/playcanvas/', dir: packageRoot('playcanvas') },
    { prefix: '/', dir: site },
  ]);
  try {
    const page = await session.browser.newPage();
    await page.setViewportSize({ width: 400, height: 400 });
    await page.goto(server.url);
    const loaded = () => window.readmeApp && window.readmeApp.scene.envAtlas && window.readmeApp.scene.skybox;
    await page.waitForFunction(loaded, null, { timeout: 60000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
    const png = decodePng(await page.screenshot());
    const at = (x, y) => Array.from(png.data.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 3));
    // The sphere's upper half reflects the test light's cap: lit, not black.
    assert.ok(Math.max(...at(200, 140)) > 40, `sphere near its top ${at(200, 140)}`);
    assert.deepEqual(page.errors, []);
  } finally {
    await server.close();
  }
});
