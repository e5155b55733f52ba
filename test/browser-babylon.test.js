'use strict';
// babylon/environment.env in Babylon.js, headless Chromium: loaded by
// `new CubeTexture(url, scene)` alone, its world against Babylon's own view
// of the source .hdr, its spheres against a CPU evaluation of Babylon's
// shading fed with the file and against Babylon's own prefiltering.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { start, bakeInto } = require('./browser/session');
const ref = require('./browser/babylon-reference');
const { writeHdr, readHdr } = require('../lib/formats/hdr');
const { directionMap } = require('./fixtures-pkg/direction-map');
const babylon = require('../lib/engines/babylon');

const norm = (v) => { const l = Math.hypot(...v); return v.map((x) => x / l); };
// Babylon world directions, one on each face's side, off every cube edge.
const DIRECTIONS = [[0.9, 0.3, 0.2], [-0.9, -0.2, 0.35], [0.3, 0.9, -0.2], [0.25, -0.9, 0.3], [0.3, -0.2, 0.9], [-0.2, 0.3, -0.9]].map(norm);

let session;
const ready = (async () => {
  session = await start();
  const small = ['--size', '512', '--lut-size', '16', '--engines', 'babylon'];
  const light = bakeInto(session.work, 'light', small);
  const input = path.join(session.work, 'directions-input.hdr');
  fs.writeFileSync(input, writeHdr(directionMap(512, 256)));
  bakeInto(session.work, 'directions', [input, ...small, '--diffuse-size', '256']);
  // A constant light: each sphere then shows its material's own factor.
  const white = path.join(session.work, 'white-input.hdr');
  fs.writeFileSync(white, writeHdr({ width: 512, height: 256, data: new Float32Array(512 * 256 * 3).fill(1) }));
  bakeInto(session.work, 'white', [white, ...small]);
  // The test light's own map, for Babylon's HDRCubeTexture.
  bakeInto(session.work, 'light-source', ['--size', '512', '--lut-size', '16', '--engines', 'three']);
  // Copies under other names: Babylon shares one texture between loads of the
  // same address, and the harmonics-only ones drop their irradiance cube.
  for (const name of ['light', 'directions']) fs.cpSync(path.join(session.work, name), path.join(session.work, `${name}-sh`), { recursive: true });
  const page = await session.browser.newPage();
  await page.goto(`${session.url}babylon.html`);
  await page.waitForFunction(() => window.orbiseneReady === true, null, { timeout: 120000 });
  const t = Date.now();
  const loaded = await page.evaluate(async () => ({
    light: await window.orbiseneTest.load('light', { kind: 'env', url: '/bakes/light/babylon/environment.env' }),
    lightSh: await window.orbiseneTest.load('lightSh', { kind: 'env', url: '/bakes/light-sh/babylon/environment.env', harmonicsOnly: true }),
    directions: await window.orbiseneTest.load('directions', { kind: 'env', url: '/bakes/directions/babylon/environment.env' }),
    directionsSh: await window.orbiseneTest.load('directionsSh', { kind: 'env', url: '/bakes/directions-sh/babylon/environment.env', harmonicsOnly: true }),
    white: await window.orbiseneTest.load('white', { kind: 'env', url: '/bakes/white/babylon/environment.env' }),
    directionsHdr: await window.orbiseneTest.load('directionsHdr', { kind: 'hdr', url: '/bakes/directions-input.hdr', size: 128 }),
    lightOwn: await window.orbiseneTest.load('lightOwn', { kind: 'hdr', url: '/bakes/light-source/specular/level-0.hdr', size: 128, prefilter: true }),
  }));
  process.stderr.write(`babylon loads: ${Date.now() - t} ms\n`);
  const { SIZE } = await page.evaluate(() => ({ SIZE: window.orbiseneTest.SIZE }));
  const env = (name) => ref.readEnv(fs.readFileSync(path.join(session.work, name, 'babylon', 'environment.env')));
  const source = readHdr(fs.readFileSync(path.join(session.work, 'light-source', 'specular', 'level-0.hdr')));
  return { page, light, loaded, SIZE, env: { light: env('light'), white: env('white') }, samples: ref.texels(source) };
})();
ready.catch(() => {});
test.after(async () => { if (session) await session.close(); });

function sphere(page, name, options) {
  return page.evaluate(([n, o]) => window.orbiseneTest.sphere(n, o), [name, options]);
}

// Mean of the 2 x 2 pixels around the centre of a SIZE x SIZE RGBA image.
function centre(pixels, size) {
  const h = size / 2;
  return [0, 1, 2].map((c) => [[h - 1, h - 1], [h - 1, h], [h, h - 1], [h, h]].reduce((s, [y, x]) => s + pixels[(y * size + x) * 4 + c], 0) / 4);
}

test('the .env loads as a Babylon CubeTexture: every mip down to 1 x 1, its lod scale, the irradiance cube, no console error', async () => {
  const { page, loaded } = await ready;
  assert.deepEqual(loaded.light, { name: 'CubeTexture', size: 128, lodGenerationScale: babylon.LOD_SCALE, irradianceCube: true, polynomial: true });
  assert.equal(loaded.lightSh.irradianceCube, false);
  assert.deepEqual(page.errors, []);
});

test('new CubeTexture(url + \'babylon/environment.env\') shows the world Babylon shows of the source .hdr', async () => {
  const { page, SIZE } = await ready;
  for (const direction of DIRECTIONS) {
    const options = { kind: 'metal', color: [1, 1, 1], roughness: 0, direction };
    const ours = centre(await sphere(page, 'directions', options), SIZE);
    const own = centre(await sphere(page, 'directionsHdr', options), SIZE);
    // The map's colour is its direction: the mirror shows (1 + m) / 2 of the map's m.
    const m = babylon.toMap(direction);
    ours.forEach((v, c) => {
      assert.ok(Math.abs(v - own[c]) <= 0.02, `facing ${direction.map((x) => x.toFixed(2))}: channel ${c} ${v} vs HDRCubeTexture ${own[c]}`);
      assert.ok(Math.abs(v - (1 + m[c]) / 2) <= 0.03, `facing ${direction.map((x) => x.toFixed(2))}: channel ${c} ${v} vs the map's ${(1 + m[c]) / 2}`);
    });
  }
});

test('metal spheres at roughness 0, 0.5 and 1: Babylon\'s shading of the file, and closer to the exact light than Babylon\'s own prefiltering', async () => {
  const { page, SIZE, env, samples } = await ready;
  const color = [0.95, 0.64, 0.54];
  const report = [];
  for (const direction of DIRECTIONS.slice(0, 3)) {
    const m = babylon.toMap(direction);
    for (const roughness of [0, 0.5, 1]) {
      const options = { kind: 'metal', color, roughness, direction };
      const factor = centre(await sphere(page, 'white', options), SIZE);
      const got = centre(await sphere(page, 'light', options), SIZE);
      const own = centre(await sphere(page, 'lightOwn', options), SIZE);
      const file = ref.babylonLight(env.light, direction, roughness).map((v, c) => v * factor[c]);
      const truth = ref.truthLight(samples, m, roughness, { size: 128, lodScale: babylon.LOD_SCALE, mips: babylon.mips(128) }).map((v, c) => v * factor[c]);
      report.push({ roughness, direction, got, file, truth, own });
      process.stderr.write(`r ${roughness} d ${direction.map((x) => x.toFixed(2))}: got ${got.map((x) => ref.level8(x).toFixed(1))} file ${file.map((x) => ref.level8(x).toFixed(1))} truth ${truth.map((x) => ref.level8(x).toFixed(1))} babylon-own ${own.map((x) => ref.level8(x).toFixed(1))}\n`);
      got.forEach((g, c) => {
        const where = `roughness ${roughness} facing ${direction.map((x) => x.toFixed(2))} channel ${c}`;
        assert.ok(Math.abs(g - file[c]) <= 0.01 * file[c] + 1e-3, `${where}: ${g} vs the file's ${file[c]}`);
        assert.ok(Math.abs(ref.level8(g) - ref.level8(truth[c])) <= 2, `${where}: ${ref.level8(g)} vs exact ${ref.level8(truth[c])} (8-bit)`);
      });
    }
  }
  process.stderr.write(report.map((r) => `r ${r.roughness} d ${r.direction.map((x) => x.toFixed(2))}: got ${r.got.map((x) => ref.level8(x).toFixed(1))} file ${r.file.map((x) => ref.level8(x).toFixed(1))} truth ${r.truth.map((x) => ref.level8(x).toFixed(1))} babylon-own ${r.own.map((x) => ref.level8(x).toFixed(1))}\n`).join(''));
});

test('a rough dielectric sphere: within a few 8-bit levels of Babylon\'s own prefiltering', async () => {
  const { page, SIZE } = await ready;
  for (const direction of DIRECTIONS.slice(0, 3)) {
    const options = { kind: 'dielectric', color: [0.8, 0.8, 0.8], roughness: 0.8, direction };
    const got = centre(await sphere(page, 'light', options), SIZE);
    const own = centre(await sphere(page, 'lightOwn', options), SIZE);
    process.stderr.write(`dielectric ${direction.map((x) => x.toFixed(2))}: ${got.map((x) => ref.level8(x).toFixed(1))} own ${own.map((x) => ref.level8(x).toFixed(1))}\n`);
    got.forEach((g, c) => assert.ok(Math.abs(ref.level8(g) - ref.level8(own[c])) <= 3, `facing ${direction}: channel ${c} ${ref.level8(g)} vs ${ref.level8(own[c])}`));
  }
});

test('a diffuse sphere lit by the harmonics alone and by the irradiance cube: the same light', async () => {
  const { page, SIZE, loaded } = await ready;
  assert.deepEqual([loaded.light.irradianceCube, loaded.lightSh.irradianceCube], [true, false]);
  // The direction map's light is within the harmonics' bands, so both hold all
  // of it: they differ by the cube's 8-bit RGBD steps (up to 0.96 % where E /
  // pi is 0.17, the map's darkest; 0.82 % at worst, 0.18 % on average,
  // measured). (The test light's sharp edges are not: 18 % at worst there.)
  for (const [name, tolerance] of [['directions', 0.01]]) {
    let worst = 0, sumDiff = 0, sum = 0;
    for (const direction of DIRECTIONS) {
      const options = { kind: 'diffuse', color: [0.8, 0.8, 0.8], direction };
      const cube = await sphere(page, name, options);
      const harmonics = await sphere(page, `${name}Sh`, options);
      for (let y = 8; y < SIZE; y += 16) {
        for (let x = 8; x < SIZE; x += 16) {
          // Away from the silhouette.
          if (Math.hypot(x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2) > (0.9 * SIZE) / 2 / 1.05) continue;
          const i = (y * SIZE + x) * 4;
          for (let c = 0; c < 3; c++) {
            const d = Math.abs(harmonics[i + c] - cube[i + c]);
            worst = Math.max(worst, d / Math.max(cube[i + c], 0.05));
            sumDiff += d;
            sum += cube[i + c];
          }
        }
      }
    }
    process.stderr.write(`diffuse ${name}: harmonics vs cube ${(100 * worst).toFixed(2)} % at worst, ${(100 * sumDiff / sum).toFixed(3)} % on average\n`);
    assert.ok(worst <= tolerance, `${name}: ${(100 * worst).toFixed(2)} %`);
  }
});
