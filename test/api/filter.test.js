'use strict';
// The bake's exact filtering from JS: bad texels, the cubes' values and
// layout, the Promise form, argument checks. Accuracy against the brute-force
// evaluation is the native tests' (test/native/filter_test.cc) and `npm run
// quality`'s.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const orbisene = require(root);
const { toGlCube } = require(path.join(root, 'lib', 'bake', 'cube.js'));
const { directionMap } = require(path.join(__dirname, '..', 'fixtures', 'direction-map.js'));

// A constant map stays constant within the float sums of the quadrature.
const CONSTANT_TOLERANCE = 1e-4;

test('replaceBadTexels takes NaN, infinities and negative values as 0 and counts the texels', () => {
  const cases = [
    { name: 'clean', values: [0, 1, 2.5, 1e30, 0, 0], bad: 0 },
    { name: 'NaN', values: [NaN, 1, 1, 1, 1, 1], bad: 1 },
    { name: 'both infinities in one texel', values: [Infinity, -Infinity, 1, 2, 2, 2], bad: 1 },
    { name: 'negative and NaN in two texels', values: [-0.5, 1, 1, 1, NaN, 1], bad: 2 },
    { name: 'negative zero is zero', values: [-0, 1, 1, 1, 1, 1], bad: 0 },
  ];
  for (const c of cases) {
    const map = { width: 2, height: 1, data: Float32Array.from(c.values) };
    const before = Float32Array.from(map.data);
    const { map: clean, badTexels } = orbisene.replaceBadTexels(map);
    assert.equal(badTexels, c.bad, c.name);
    assert.deepEqual(Array.from(clean.data), c.values.map((v) => (v >= 0 && v < Infinity ? Math.fround(v) : 0)), c.name);
    assert.deepEqual(map.data, before, `${c.name}: the input is left alone`);
    if (c.bad === 0) assert.equal(clean, map, `${c.name}: no copy`);
  }
});

test('a constant map gives the same constant in every level and in the irradiance (E / pi)', () => {
  const map = orbisene.createMap(128, 64);
  map.data.fill(0.75);
  const plan = { levels: [0, 0.2, 0.5, 1].map((roughness, k) => ({ faceSize: 32 >> k, roughness })), irradianceFaceSize: 8 };
  const r = orbisene.filterCubes(map, plan);
  assert.equal(r.badTexels, 0);
  assert.deepEqual(r.specular.map((l) => [l.faceSize, l.roughness, l.faces.length]), plan.levels.map((l) => [l.faceSize, l.roughness, 6]));
  for (const cube of [...r.specular, r.irradiance]) {
    for (const face of cube.faces) {
      assert.equal(face.length, cube.faceSize * cube.faceSize * 3);
      for (const v of face) assert.ok(Math.abs(v - 0.75) <= 0.75 * CONSTANT_TOLERANCE, `${cube.faceSize}: ${v}`);
    }
  }
});

test('level 0 shows the map where the module\'s GL faces show it, and the irradiance of a linear map is known', () => {
  const map = directionMap(256, 128);
  const n = 32;
  const r = orbisene.filterCubes(map, { levels: [{ faceSize: n, roughness: 0 }], irradianceFaceSize: 8 });
  const module = toGlCube(orbisene.cubeFaces(map, n));
  // The module reads faces at texel corners: half a texel apart at most.
  const halfTexel = 2 / n;
  for (let f = 0; f < 6; f++) {
    let worst = 0;
    for (let i = 0; i < n * n * 3; i++) worst = Math.max(worst, Math.abs(r.specular[0].faces[f][i] - module[f][i]));
    assert.ok(worst < halfTexel, `face ${f}: ${worst}`);
  }
  // E / pi of (1 + d) / 2 is 1/2 + d/3 per channel, d the texel's direction
  // (the fixture's texel corners put it a hair off).
  const face = r.irradiance.faces;
  for (let f = 0; f < 6; f++) {
    for (let j = 0; j < 8; j++) {
      for (let i = 0; i < 8; i++) {
        const s = (2 * i + 1) / 8 - 1, t = (2 * j + 1) / 8 - 1;
        const gl = [[1, -t, -s], [-1, -t, s], [s, 1, t], [s, -1, -t], [s, -t, 1], [-s, -t, -1]][f];
        const len = Math.hypot(...gl);
        const d = [-gl[0] / len, gl[1] / len, gl[2] / len];
        for (let c = 0; c < 3; c++) assert.ok(Math.abs(face[f][(j * 8 + i) * 3 + c] - (0.5 + d[c] / 3)) < 0.01, `face ${f} (${i}, ${j})`);
      }
    }
  }
});

test('the Promise form gives the same bits, reports progress and stops on its signal', async () => {
  const map = directionMap(128, 64);
  const plan = { levels: [{ faceSize: 16, roughness: 0.4 }, { faceSize: 8, roughness: 0.9 }], irradianceFaceSize: 4 };
  const sync = orbisene.filterCubes(map, plan);
  const seen = [];
  const done = await orbisene.filterCubesAsync(map, plan, { onProgress: (f) => seen.push(f) });
  for (let k = 0; k < 2; k++) for (let f = 0; f < 6; f++) assert.deepEqual(done.specular[k].faces[f], sync.specular[k].faces[f]);
  assert.equal(seen[seen.length - 1], 1);
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(orbisene.filterCubesAsync(map, plan, { signal: controller.signal }), { name: 'AbortError' });
});

test('bad plans are TypeErrors and RangeErrors naming the part of the plan', () => {
  const map = directionMap(64, 32);
  const cases = [
    [null, TypeError, 'plan'],
    [{ levels: 'all' }, TypeError, 'plan.levels'],
    [{ levels: [{ faceSize: 0, roughness: 0 }] }, RangeError, 'plan.levels[0].faceSize'],
    [{ levels: [{ faceSize: 24, roughness: 0 }] }, RangeError, 'plan.levels[0].faceSize'],
    [{ levels: [{ faceSize: 8, roughness: 1.5 }] }, RangeError, 'plan.levels[0].roughness'],
    [{ levels: [], irradianceFaceSize: 2048 }, RangeError, 'plan.irradianceFaceSize'],
    [{ levels: [], harmonics: 1 }, TypeError, 'plan.harmonics'],
  ];
  for (const [plan, type, parameter] of cases) {
    assert.throws(
      () => orbisene.filterCubes(map, plan),
      (err) => err instanceof type && err.parameter === parameter,
      String(plan && JSON.stringify(plan)),
    );
  }
  assert.throws(() => orbisene.filterCubes({ width: 1, height: 1, data: new Float32Array(3) }, { levels: [] }), { name: 'RangeError', parameter: 'map.width' });
});

test('cubeToLatLong reads a cube back as the map it shows', () => {
  const map = directionMap(128, 64);
  const r = orbisene.filterCubes(map, { levels: [{ faceSize: 32, roughness: 0 }] });
  const back = orbisene.cubeToLatLong(r.specular[0], 64, 32);
  for (let y = 0; y < 32; y++) {
    const theta = (Math.PI * (y + 0.5)) / 32;
    for (let x = 0; x < 64; x++) {
      const phi = -Math.PI + (2 * Math.PI * (x + 0.5)) / 64;
      const d = [Math.sin(theta) * Math.cos(phi), Math.cos(theta), Math.sin(theta) * Math.sin(phi)];
      for (let c = 0; c < 3; c++) assert.ok(Math.abs(back.data[(y * 64 + x) * 3 + c] - (1 + d[c]) / 2) < 0.05, `(${x}, ${y})`);
    }
  }
});
