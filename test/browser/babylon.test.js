'use strict';
// The Babylon.js and glTF outputs in Babylon.js, headless Chromium:
// babylon/environment.env loaded by `new CubeTexture(url, scene)` alone and
// gltf/environment.gltf by Babylon's glTF loader; their worlds against
// Babylon's own view of the source .hdr, their spheres against a CPU
// evaluation of Babylon's shading fed with the files, the exact light and
// Babylon's own prefiltering; their harmonics against the irradiance cube.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, bakeInto, readmeBlock, sphere, centre } = require('./helpers/session');
const ref = require('./helpers/babylon-reference');
const { writeHdr, readHdr } = require('../../lib/formats/hdr');
const { directionMap, quadraticMap } = require('../fixtures/direction-map');
const babylon = require('../../lib/engines/babylon');
const gltf = require('../../lib/engines/gltf');

const norm = (v) => { const l = Math.hypot(...v); return v.map((x) => x / l); };
// Babylon world directions, one on each cube face, off its edges.
const DIRECTIONS = [[0.9, 0.3, 0.2], [-0.9, -0.2, 0.35], [0.3, 0.9, -0.2], [0.25, -0.9, 0.3], [0.3, -0.2, 0.9], [-0.2, 0.3, -0.9]]
  .map(norm);
const FACE = 128; // the bakes' face size (--size 512)
const SMALL = ['--size', '512', '--lut-size', '16', '--engines', 'babylon,gltf'];

let session;
const ready = (async () => {
  session = await start();
  const { work } = session;
  const input = (name, map) => { const f = path.join(work, `${name}-input.hdr`); fs.writeFileSync(f, writeHdr(map)); return f; };
  bakeInto(work, 'light', SMALL);
  bakeInto(work, 'directions', [input('directions', directionMap(512, 256)), ...SMALL]);
  bakeInto(work, 'quadratic', [input('quadratic', quadraticMap(512, 256)), ...SMALL, '--diffuse-size', '256']);
  // A constant light: each sphere then shows its material's own factor.
  bakeInto(work, 'white', [input('white', { width: 512, height: 256, data: new Float32Array(512 * 256 * 3).fill(1) }), ...SMALL]);
  // The test light's own map, for Babylon's HDRCubeTexture.
  bakeInto(work, 'light-source', ['--size', '512', '--lut-size', '16', '--engines', 'three']);
  // A copy under another address: Babylon shares one texture between loads of
  // the same address, and this one drops its irradiance cube.
  fs.cpSync(path.join(work, 'quadratic'), path.join(work, 'quadratic-sh'), { recursive: true });
  const page = await session.browser.newPage();
  await page.goto(`${session.url}babylon.html`);
  await page.waitForFunction(() => window.orbiseneReady === true, null, { timeout: 120000 });
  const loaded = await page.evaluate(async () => {
    const t = window.orbiseneTest;
    const env = (name) => `/bakes/${name}/babylon/environment.env`;
    const glb = (name) => `/bakes/${name}/gltf/environment.gltf`;
    return {
      light: await t.load('light', { kind: 'env', url: env('light') }),
      directions: await t.load('directions', { kind: 'env', url: env('directions') }),
      quadratic: await t.load('quadratic', { kind: 'env', url: env('quadratic') }),
      quadraticSh: await t.load('quadraticSh', { kind: 'env', url: env('quadratic-sh'), harmonicsOnly: true }),
      white: await t.load('white', { kind: 'env', url: env('white') }),
      lightGltf: await t.load('lightGltf', { kind: 'gltf', url: glb('light') }),
      directionsGltf: await t.load('directionsGltf', { kind: 'gltf', url: glb('directions') }),
      quadraticGltf: await t.load('quadraticGltf', { kind: 'gltf', url: glb('quadratic') }),
      whiteGltf: await t.load('whiteGltf', { kind: 'gltf', url: glb('white') }),
      directionsHdr: await t.load('directionsHdr', { kind: 'hdr', url: '/bakes/directions-input.hdr', size: 128 }),
      lightOwn: await t.load('lightOwn', { kind: 'hdr', url: '/bakes/light-source/specular/level-0.hdr', size: 128, prefilter: true }),
    };
  });
  const { SIZE } = await page.evaluate(() => ({ SIZE: window.orbiseneTest.SIZE }));
  const source = readHdr(fs.readFileSync(path.join(work, 'light-source', 'specular', 'level-0.hdr')));
  return {
    page,
    loaded,
    SIZE,
    env: ref.readEnv(fs.readFileSync(path.join(work, 'light', 'babylon', 'environment.env'))),
    gltfLight: ref.readGltf(path.join(work, 'light', 'gltf', 'environment.gltf')),
    samples: ref.texels(source),
  };
})();
// Fail each test with the reason (Chromium missing, say), not an unhandled rejection.
ready.catch(() => {});
test.after(async () => { if (session) await session.close(); });

const facing = (d) => `facing ${d.map((x) => x.toFixed(2))}`;

test('both load in Babylon: the .env as a CubeTexture with every mip, its lod scale and irradiance cube; the glTF light as the scene\'s environment; no console error', async () => {
  const { page, loaded } = await ready;
  assert.deepEqual(loaded.light, { name: 'CubeTexture', size: FACE, lodGenerationScale: babylon.LOD_SCALE, irradianceCube: true, polynomial: true });
  assert.equal(loaded.quadraticSh.irradianceCube, false);
  // Babylon's loader spreads the extension's N mips over lod 0 to N - 1.
  const levels = gltf.mips(FACE).length;
  assert.deepEqual(loaded.lightGltf, { name: 'CubeTexture', size: FACE, lodGenerationScale: (levels - 1) / Math.log2(FACE), irradianceCube: false, polynomial: true });
  // The loader puts glTF's right-handed (x, y, z) at Babylon's (-x, y, z).
  const frame = path.join(session.work, 'frame.gltf');
  fs.writeFileSync(frame, JSON.stringify({ asset: { version: '2.0' }, scene: 0, scenes: [{ nodes: [0] }], nodes: [{ name: 'probe', translation: [1, 2, 3] }] }));
  assert.deepEqual(await page.evaluate(() => window.orbiseneTest.gltfNode('/bakes/frame.gltf')), [-1, 2, 3]);
  assert.deepEqual(page.errors, []);
});

test('new CubeTexture(url + \'babylon/environment.env\') shows the world Babylon shows of the source .hdr; the glTF light shows the glTF world', async () => {
  const { page, SIZE } = await ready;
  for (const direction of DIRECTIONS) {
    const options = { kind: 'metal', color: [1, 1, 1], roughness: 0, direction };
    const ours = centre(await sphere(page, 'directions', options), SIZE);
    const own = centre(await sphere(page, 'directionsHdr', options), SIZE);
    const inGltf = centre(await sphere(page, 'directionsGltf', options), SIZE);
    // The map's colour is its direction: a mirror shows (1 + m) / 2 of the map's m.
    const m = babylon.toMap(direction);
    // In a glTF scene Babylon's direction is glTF's (-x, y, z), which shows the map's (-x, y, z) there.
    const g = gltf.toMap(direction);
    for (let c = 0; c < 3; c++) {
      assert.ok(Math.abs(ours[c] - own[c]) <= 0.02, `${facing(direction)}: channel ${c} ${ours[c]} vs HDRCubeTexture ${own[c]}`);
      assert.ok(Math.abs(ours[c] - (1 + m[c]) / 2) <= 0.02, `${facing(direction)}: channel ${c} ${ours[c]} vs the map's ${(1 + m[c]) / 2}`);
      assert.ok(Math.abs(inGltf[c] - (1 + g[c]) / 2) <= 0.02, `glTF ${facing(direction)}: channel ${c} ${inGltf[c]} vs the map's ${(1 + g[c]) / 2}`);
    }
  }
});

test('metal spheres at roughness 0, 0.5 and 1: Babylon\'s shading of the files, within 2 8-bit levels of the exact light and 3 of Babylon\'s own prefiltering', async () => {
  const { page, SIZE, env, gltfLight, samples } = await ready;
  const color = [0.95, 0.64, 0.54];
  const exact = { size: FACE, lodScale: babylon.LOD_SCALE, mips: babylon.mips(FACE) };
  // The centre pixels' normals: half a pixel off the axis, of a sphere SIZE / 2 / 1.05 pixels wide.
  const HALF_PIXEL = 0.5 / (SIZE / 2 / 1.05);
  for (const direction of DIRECTIONS.slice(0, 3)) {
    for (const roughness of [0, 0.5, 1]) {
      const options = { kind: 'metal', color, roughness, direction };
      const factor = centre(await sphere(page, 'white', options), SIZE);
      const got = centre(await sphere(page, 'light', options), SIZE);
      const own = centre(await sphere(page, 'lightOwn', options), SIZE);
      const file = ref.babylonLight(env, direction, roughness, HALF_PIXEL).map((v, c) => v * factor[c]);
      const truth = ref.truthLight(samples, babylon.toMap(direction), roughness, exact).map((v, c) => v * factor[c]);
      const fromGltf = centre(await sphere(page, 'lightGltf', options), SIZE);
      const gltfFactor = centre(await sphere(page, 'whiteGltf', options), SIZE);
      const gltfFile = ref.babylonLight(gltfLight, direction, roughness, HALF_PIXEL).map((v, c) => v * gltfFactor[c]);
      for (let c = 0; c < 3; c++) {
        const where = `roughness ${roughness} ${facing(direction)} channel ${c}`;
        // The GPU reads what the CPU reads from the files, but for its half-float
        // storage and fixed-point filter weights (0.43 % at worst, measured).
        assert.ok(Math.abs(got[c] - file[c]) <= 0.01 * file[c] + 2e-4, `${where}: ${got[c]} vs the .env's ${file[c]}`);
        assert.ok(Math.abs(fromGltf[c] - gltfFile[c]) <= 0.01 * gltfFile[c] + 2e-4, `${where}: ${fromGltf[c]} vs the glTF's ${gltfFile[c]}`);
        const level = (v) => ref.level8(v);
        assert.ok(Math.abs(level(got[c]) - level(truth[c])) <= 2, `${where}: ${level(got[c])} vs exact ${level(truth[c])} (8-bit levels)`);
        // Babylon's own prefiltering is approximate: where it is more than 3
        // levels away, the exact light says which is right.
        const fromOwn = Math.abs(level(got[c]) - level(own[c]));
        assert.ok(fromOwn <= 3 || Math.abs(level(got[c]) - level(truth[c])) < Math.abs(level(own[c]) - level(truth[c])), `${where}: ${level(got[c])} vs Babylon's own ${level(own[c])}, exact ${level(truth[c])}`);
      }
    }
  }
});

test('a rough dielectric sphere: within 3 8-bit levels of Babylon\'s own prefiltering', async () => {
  const { page, SIZE } = await ready;
  for (const direction of DIRECTIONS.slice(0, 3)) {
    const options = { kind: 'dielectric', color: [0.8, 0.8, 0.8], roughness: 0.8, direction };
    const got = centre(await sphere(page, 'light', options), SIZE);
    const own = centre(await sphere(page, 'lightOwn', options), SIZE);
    got.forEach((g, c) => assert.ok(Math.abs(ref.level8(g) - ref.level8(own[c])) <= 3, `${facing(direction)}: channel ${c} ${ref.level8(g)} vs ${ref.level8(own[c])}`));
  }
});

test('a diffuse sphere lit by the harmonics alone (the .env\'s, the glTF\'s) and by the irradiance cube: the same light', async () => {
  const { page, SIZE } = await ready;
  const options = (direction) => ({ kind: 'diffuse', color: [0.8, 0.8, 0.8], direction });
  // The quadratic map's light is within the harmonics' bands, so both hold all
  // of it: they differ by the cube's 8-bit RGBD steps (up to 0.96 % at the
  // darkest E / pi of 0.17; measured below).
  let worst = 0;
  for (const direction of DIRECTIONS) {
    const cube = await sphere(page, 'quadratic', options(direction));
    const harmonics = await sphere(page, 'quadraticSh', options(direction));
    for (let y = 8; y < SIZE; y += 16) {
      for (let x = 8; x < SIZE; x += 16) {
        // Away from the silhouette.
        if (Math.hypot(x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2) > (0.9 * SIZE) / 2 / 1.05) continue;
        const i = (y * SIZE + x) * 4;
        for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(harmonics[i + c] - cube[i + c]) / cube[i + c]);
      }
    }
  }
  assert.ok(worst <= 0.01, `.env harmonics vs cube: ${(100 * worst).toFixed(2)} %`);
  // The glTF's harmonics in a glTF scene, held at the centre against the .env's
  // cube facing the same direction of the map.
  let worstGltf = 0;
  for (const direction of DIRECTIONS) {
    const m = gltf.toMap(direction);
    const envDirection = [m[2], m[1], m[0]]; // babylon.toMap of it is m
    const fromGltf = centre(await sphere(page, 'quadraticGltf', options(direction)), SIZE);
    const cube = centre(await sphere(page, 'quadratic', options(envDirection)), SIZE);
    for (let c = 0; c < 3; c++) worstGltf = Math.max(worstGltf, Math.abs(fromGltf[c] - cube[c]) / cube[c]);
  }
  assert.ok(worstGltf <= 0.01, `glTF harmonics vs cube: ${(100 * worstGltf).toFixed(2)} %`);
  assert.deepEqual(page.errors, []);
});


test('the README\'s Babylon.js code runs as written and lights the sphere', async () => {
  await ready;
  const { serve } = require('../../lib/viewer/server');
  const { decodePng } = require('../../lib/formats/png');
  const site = path.join(session.work, 'babylon-site');
  fs.mkdirSync(site);
  fs.writeFileSync(path.join(site, 'index.html'), `<!doctype html>\n<link rel="icon" href="data:,">\n<style>body { margin: 0 }</style>\n${readmeBlock('### Babylon.js', 'html')}\n<script type="module">\n${readmeBlock('### Babylon.js', 'mjs')}\nwindow.readmeDone = true;\n</script>\n`);
  // Laid out as the README's import map expects: the page beside node_modules and bake/.
  const server = await serve([
    { prefix: '/bake/', dir: path.join(session.work, 'light') },
    { prefix: '/node_modules/@babylonjs/core/', dir: path.dirname(require.resolve('@babylonjs/core/package.json')) },
    { prefix: '/', dir: site },
  ]);
  try {
    const page = await session.browser.newPage();
    await page.setViewportSize({ width: 400, height: 400 });
    await page.goto(server.url);
    await page.waitForFunction(() => window.readmeDone === true, null, { timeout: 60000 });
    // Babylon draws nothing until the scene is ready (the .env loaded, a
    // loading screen before): a minute at most for a shaded sphere.
    let png;
    const at = (x, y) => Array.from(png.data.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 3));
    const colours = () => {
      const seen = new Set();
      for (let y = 100; y < 300; y += 4) for (let x = 100; x < 300; x += 4) seen.add(at(x, y).join());
      return seen.size;
    };
    for (let i = 0; i < 120 && !(png && colours() > 30); i++) {
      if (i) await new Promise((r) => setTimeout(r, 500));
      png = decodePng(await page.screenshot());
    }
    if (process.env.ORBISENE_SCREENSHOT_BABYLON) fs.writeFileSync(process.env.ORBISENE_SCREENSHOT_BABYLON, await page.screenshot());
    assert.ok(colours() > 30, `the sphere is shaded: ${colours()} colours`);
    // Its centre reflects the camera's side of the test light: lit, not black.
    assert.ok(Math.max(...at(200, 200)) > 20, `sphere centre ${at(200, 200)}`);
    assert.deepEqual(page.errors, []);
  } finally {
    await server.close();
  }
});
