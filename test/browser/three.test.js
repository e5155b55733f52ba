'use strict';
// orbisene/three in headless Chromium: float pixels of spheres lit by small
// bakes, held against three's own shading evaluated on the CPU.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, bakeInto, sphere, centre } = require('./helpers/session');
const { zstdAvailable } = require('../../lib/formats/zstd');
const ref = require('./helpers/reference');
const { writeHdr } = require('../../lib/formats/hdr');
const { directionMap } = require('../fixtures/direction-map');

// Shading by three's model of the bake's own texels: only float rounding and
// the GPU's filtering differ (0.27 % at worst, measured).
const SHADING_TOLERANCE = 0.01;
// The irradiance cube holds the exact irradiance at its texel centres and the
// light probe is projected from the same texels, each integrated over its
// patch of directions: 0.15 % apart at worst (measured; the GPU's cube
// filtering and float rounding), 0.014 % on average. (Taken from calcSH9,
// which reads texels at their corners, they were 2.5 % and 0.7 % apart.)
const CUBE_POINTWISE_TOLERANCE = 0.005;
const CUBE_MEAN_TOLERANCE = 0.001;
// The probe against the closed form: the fixture's RGBE rounding and texel
// corners, halved by the bake to 256 x 128 (1.4 % at worst, measured).
const PROBE_TOLERANCE = 0.03;
// Level 0 at texel centres against three's bilinear lookup of the .hdr source:
// RGBE rounding and the fixture's texel corners (0.005 at worst of a range of
// 0 to 1, measured).
const BACKGROUND_TOLERANCE = 0.008;

const norm = (v) => { const l = Math.hypot(...v); return v.map((x) => x / l); };
// Off every cube edge and corner, where SwiftShader's filtering differs.
const DIRECTIONS = [norm([-0.8, 0.12, 0.5]), norm([0.15, 0.95, 0.25]), norm([0.3, 0.5, -0.8]), norm([0.6, -0.3, 0.2])];

let session;
const ready = (async () => {
  session = await start();
  const light = bakeInto(session.work, 'light', ['--size', '256', '--lut-size', '16']);
  bakeInto(session.work, 'light32', ['--size', '256', '--lut-size', '16', '--ktx-format', 'rgba32f']);
  if (zstdAvailable()) {
    bakeInto(session.work, 'lightz', ['--size', '256', '--lut-size', '16', '--ktx-compress', 'zstd']);
    bakeInto(session.work, 'light32z', ['--size', '256', '--lut-size', '16', '--ktx-format', 'rgba32f', '--ktx-compress', 'zstd']);
  }
  const input = path.join(session.work, 'directions-input.hdr');
  fs.writeFileSync(input, writeHdr(directionMap(512, 256)));
  const directions = bakeInto(session.work, 'directions', [input, '--size', '256', '--diffuse-size', '256', '--lut-size', '16']);
  const page = await session.browser.newPage();
  await page.goto(`${session.url}spheres.html`);
  await page.waitForFunction(() => window.orbiseneReady === true);
  const loaded = await page.evaluate(async () => [
    await window.orbiseneTest.load('light', '/bakes/light/'),
    await window.orbiseneTest.load('directions', '/bakes/directions'),
    await window.orbiseneTest.load('light32', '/bakes/light32/'),
  ]);
  if (zstdAvailable()) {
    await page.evaluate(async () => {
      await window.orbiseneTest.load('lightz', '/bakes/lightz/');
      await window.orbiseneTest.load('light32z', '/bakes/light32z/');
    });
  }
  const { SIZE, EXTENT } = await page.evaluate(() => ({ SIZE: window.orbiseneTest.SIZE, EXTENT: window.orbiseneTest.EXTENT }));
  await ref.loadDfg();
  return { page, light, directions, loaded, SIZE, EXTENT };
})();
// Fail each test with the reason (Chromium missing, say), not an unhandled rejection.
ready.catch(() => {});
test.after(async () => { if (session) await session.close(); });

test('loadEnvironment reads the bake: the levels\' roughness, real cubes, no console error', async () => {
  const { page, loaded } = await ready;
  assert.deepEqual(loaded[0].roughness, [0, 1 / 3, 2 / 3, 1]);
  const info = await page.evaluate(async () => {
    const { loadEnvironment } = await import('orbisene/three');
    const env = await loadEnvironment('/bakes/light/');
    return {
      cube: [env.specular.isCubeTexture, env.irradiance.isCubeTexture],
      mipmaps: env.specular.mipmaps.length,
      generate: env.specular.generateMipmaps,
      probe: env.lightProbe.isLightProbe,
      lut: env.brdfLut && [env.brdfLut.image.width, env.brdfLut.image.height],
    };
  });
  assert.deepEqual(info, { cube: [true, true], mipmaps: 3, generate: false, probe: true, lut: [16, 16] });
  const missing = await page.evaluate(() => import('orbisene/three').then((m) => m.loadEnvironment('/bakes/none/')).then(() => 'loaded', (e) => e.message));
  assert.match(missing, /orbisene\/three: \/bakes\/none\/specular\.ktx2: HTTP 404/);
  assert.deepEqual(page.errors.filter((e) => !/404/.test(e)), []);
});

test('a float32 bake shows what the half-float one shows', async () => {
  const { page, SIZE } = await ready;
  const types = await page.evaluate(async () => {
    const THREE = await import('three');
    const { loadEnvironment } = await import('orbisene/three');
    const [half, float] = await Promise.all([loadEnvironment('/bakes/light/'), loadEnvironment('/bakes/light32/')]);
    return [half.specular.type === THREE.HalfFloatType, float.specular.type === THREE.FloatType, float.irradiance.type === THREE.FloatType];
  });
  assert.deepEqual(types, [true, true, true]);
  const options = { kind: 'metal', color: [0.9, 0.9, 0.9], roughness: 0.5, direction: DIRECTIONS[0] };
  const half = centre(await sphere(page, 'light', options), SIZE);
  const float = centre(await sphere(page, 'light32', options), SIZE);
  // Half floats keep 11 significant bits: 0.005 % apart (measured), well inside this.
  half.forEach((h, c) => assert.ok(Math.abs(h - float[c]) <= 0.001 * float[c], `channel ${c}: ${h} vs ${float[c]}`));
});

test('a --ktx-compress zstd bake loads in the browser as the plain one does, and three\'s KTX2Loader reads it', async (t) => {
  if (!zstdAvailable()) return t.skip('this build of the package has no libzstd');
  const { page, SIZE } = await ready;
  for (const [plain, packed] of [['light', 'lightz'], ['light32', 'light32z']]) {
    const same = await page.evaluate(async ([a, b]) => {
      const THREE = await import('three');
      const { KTX2Loader } = await import('three/addons/loaders/KTX2Loader.js');
      const { loadEnvironment, parseKtx2Cube, ktx2Scheme, zstdDecoder } = await import('orbisene/three');
      const [x, y] = await Promise.all([loadEnvironment(`/bakes/${a}/`), loadEnvironment(`/bakes/${b}/`)]);
      const equal = (p, q) => p.length === q.length && p.every((v, i) => v === q[i]);
      const levels = (env) =>
        [env.specular.image, ...env.specular.mipmaps.map((m) => m.image)].map((faces) => faces.map((f) => Array.from(f.image.data)));
      const cubes = levels(x).every((faces, k) => faces.every((f, i) => equal(f, levels(y)[k][i])));
      const irradiance = x.irradiance.image.every((f, i) => equal(Array.from(f.image.data), Array.from(y.irradiance.image[i].image.data)));
      // three's own loader: the same texels, level by level, from the Zstandard file.
      const bytes = await (await fetch(`/bakes/${b}/specular.ktx2`)).arrayBuffer();
      const renderer = new THREE.WebGLRenderer();
      const loader = new KTX2Loader().detectSupport(renderer);
      const texture = await new Promise((resolve, reject) => loader.parse(bytes.slice(0), resolve, reject));
      const ours = parseKtx2Cube(bytes.slice(0), 'specular.ktx2', { zstd: await zstdDecoder() });
      const threes = texture.mipmaps.every((m, k) => equal(Array.from(m.data), ours.levels[k].flatMap((f) => Array.from(f))));
      loader.dispose();
      renderer.dispose();
      return { scheme: ktx2Scheme(bytes), cubes, irradiance, threes, mipmaps: texture.mipmaps.length };
    }, [plain, packed]);
    assert.deepEqual(same, { scheme: 2, cubes: true, irradiance: true, threes: true, mipmaps: 4 }, packed);
    const options = { kind: 'metal', color: [0.9, 0.9, 0.9], roughness: 0.5, direction: DIRECTIONS[0] };
    assert.deepEqual(centre(await sphere(page, packed, options), SIZE), centre(await sphere(page, plain, options), SIZE));
  }
  // (The first test asks for a missing bake on purpose: its 404s.)
  assert.deepEqual(page.errors.filter((e) => !/404/.test(e)), []);
});

test('a metal sphere at roughness 0, 0.5 and 1 shows three\'s shading of the bake\'s levels', async () => {
  const { page, light, SIZE, EXTENT } = await ready;
  const specular = ref.readCube(path.join(light, 'specular.ktx2'));
  const irradiance = ref.readCube(path.join(light, 'irradiance.ktx2'));
  const color = [0.95, 0.64, 0.54];
  // three adds the normal's change across a pixel to the roughness: 1 / radius in pixels.
  const geometryRoughness = EXTENT / (SIZE / 2);
  for (const direction of DIRECTIONS.slice(0, 3)) {
    for (const roughness of [0, 0.5, 1]) {
      const got = centre(await sphere(page, 'light', { kind: 'metal', color, roughness, direction }), SIZE);
      const want = ref.metalCentre({ color, roughness, geometryRoughness, dir: direction, specular, irradiance });
      got.forEach((g, c) => assert.ok(Math.abs(g - want[c]) <= SHADING_TOLERANCE * want[c] + 1e-4,
        `roughness ${roughness} facing ${direction.map((x) => x.toFixed(2))}: channel ${c} ${g} vs ${want[c]}`));
    }
  }
});

test('scene.background = env.specular shows the map as three shows the equirectangular source', async () => {
  const { page } = await ready;
  const source = '/bakes/directions-input.hdr';
  for (const direction of DIRECTIONS) {
    const cube = await page.evaluate(([d]) => window.orbiseneTest.background('directions', { direction: d }), [direction]);
    const equirect = await page.evaluate(([d, hdr]) => window.orbiseneTest.background('directions', { direction: d, hdr }), [direction, source]);
    cube.forEach((v, c) => {
      assert.ok(Math.abs(v - equirect[c]) <= BACKGROUND_TOLERANCE, `facing ${direction.map((x) => x.toFixed(2))}: channel ${c} ${v} vs ${equirect[c]}`);
      assert.ok(Math.abs(v - (1 + direction[c]) / 2) <= BACKGROUND_TOLERANCE, `facing ${direction}: channel ${c} ${v}`);
    });
  }
});

test('a diffuse sphere under the light probe and under the irradiance cube: the same light', async () => {
  const { page, SIZE, EXTENT } = await ready;
  const albedo = 0.8;
  for (const direction of DIRECTIONS) {
    const options = { kind: 'diffuse', color: [albedo, albedo, albedo], direction };
    const cube = await sphere(page, 'directions', { ...options, light: 'bake' });
    const probe = await sphere(page, 'directions', { ...options, light: 'probe' });
    // The camera looks along -direction with up +y (+x near the poles): the pixel's normal in the world.
    const back = direction;
    const up0 = Math.abs(back[1]) > 0.9 ? [1, 0, 0] : [0, 1, 0];
    const right = norm([up0[1] * back[2] - up0[2] * back[1], up0[2] * back[0] - up0[0] * back[2], up0[0] * back[1] - up0[1] * back[0]]);
    const up = [back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2], back[0] * right[1] - back[1] * right[0]];
    let sumDiff = 0, sum = 0;
    for (let y = 8; y < SIZE; y += 16) {
      for (let x = 8; x < SIZE; x += 16) {
        const u = ((x + 0.5) / (SIZE / 2) - 1) * EXTENT, v = ((y + 0.5) / (SIZE / 2) - 1) * EXTENT;
        if (Math.hypot(u, v) > 0.9) continue; // away from the silhouette
        const w = Math.sqrt(1 - u * u - v * v);
        const n = [0, 1, 2].map((k) => u * right[k] + v * up[k] + w * back[k]);
        for (let c = 0; c < 3; c++) {
          const i = (y * SIZE + x) * 4 + c;
          const exact = albedo * (0.5 + n[c] / 3);
          const where = `facing ${direction.map((t) => t.toFixed(2))} at pixel ${x},${y} channel ${c}`;
          assert.ok(Math.abs(probe[i] - exact) <= PROBE_TOLERANCE * exact, `${where}: probe ${probe[i]} vs exact ${exact}`);
          assert.ok(Math.abs(cube[i] - probe[i]) <= CUBE_POINTWISE_TOLERANCE * probe[i], `${where}: cube ${cube[i]} vs probe ${probe[i]}`);
          sumDiff += Math.abs(cube[i] - probe[i]);
          sum += probe[i];
        }
      }
    }
    assert.ok(sumDiff <= CUBE_MEAN_TOLERANCE * sum, `facing ${direction}: cube and probe differ by ${(100 * sumDiff / sum).toFixed(2)} % on average`);
  }
});
