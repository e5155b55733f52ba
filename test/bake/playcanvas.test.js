'use strict';
// The PlayCanvas engine's files without a browser: the atlas's layout as
// generateAtlas fills it, the RGBP encoding's rounding, the skybox's quarter
// turn, ambientSH as E / pi, and the atlas a bake writes against brute force.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const pcx = require('../../lib/engines/playcanvas');
const sh = require('../../lib/engines/sh');
const { bake } = require('../../lib/bake');
const { writeHdr } = require('../../lib/formats/hdr');
const { decodePng } = require('../../lib/formats/png');
const { directionMap } = require('../fixtures/direction-map');
const truth = require('../browser/helpers/playcanvas-reference');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-playcanvas-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

test('the atlas has generateAtlas\'s slots, at the roughness PlayCanvas reads each at', () => {
  const slots = pcx.atlasSlots().map((s) => [s.kind, s.level, ...s.rect]);
  assert.deepEqual(slots, [
    // Mirror-sharp levels down the diagonal, as reflectionEnv's mapShinyUv reads them.
    ['mirror', 0, 0, 0, 512, 256], ['mirror', 1, 256, 256, 256, 128], ['mirror', 2, 384, 384, 128, 64],
    ['mirror', 3, 448, 448, 64, 32], ['mirror', 4, 480, 480, 32, 16], ['mirror', 5, 496, 496, 16, 8],
    // GGX levels 1-6 below the first, as mapRoughnessUv reads them.
    ['specular', 1, 0, 256, 256, 128], ['specular', 2, 0, 384, 128, 64], ['specular', 3, 0, 448, 64, 32],
    ['specular', 4, 0, 480, 32, 16], ['specular', 5, 0, 496, 16, 8], ['specular', 6, 0, 504, 8, 4],
    ['irradiance', 0, 128, 384, 64, 32],
  ]);
  const roughness = pcx.atlasSlots().filter((s) => s.kind === 'specular').map((s) => s.roughness);
  [2, 4, 6, 8, 10, 11].forEach((n, k) => assert.ok(Math.abs(roughness[k] - n / 11) < 1e-15, `level ${k + 1}: ${roughness[k]}`));
  // One seam texel round each slot: texel 1 of a row starts at u = 0.
  const g = pcx.slotGrid([0, 0, 512, 256]);
  assert.equal(g.u0 + g.du, 0);
  assert.equal(g.v0 + g.dv, 0);
  assert.equal(g.u0 + 511 * g.du, 1);
});

test('RGBP bytes decode within half a step of sqrt, no channel clipped below 64', () => {
  let seed = 3;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  const n = 20000;
  const rgb = new Float32Array(n * 3);
  for (let i = 0; i < rgb.length; i++) rgb[i] = 64 * rnd() ** 3;
  const back = pcx.decodeRgbp(pcx.encodeRgbp(rgb));
  const bytes = pcx.encodeRgbp(rgb);
  for (let t = 0; t < n; t++) {
    const m = 8 - (7 * bytes[t * 4 + 3]) / 255;
    for (let c = 0; c < 3; c++) {
      const x = rgb[t * 3 + c];
      // rgb (8 - 7a) rounds sqrt(x) to a step of m / 255.
      const step = m / 255;
      const bound = step * Math.sqrt(x) + (step * step) / 4 + 1e-6;
      assert.ok(Math.abs(back[t * 3 + c] - x) <= bound, `texel ${t} channel ${c}: ${x} -> ${back[t * 3 + c]}`);
    }
  }
  // Texels of 0, 1 and 64 exactly; above 64 saturates.
  const exact = Float32Array.of(0, 0, 0, 1, 1, 1, 64, 64, 64);
  assert.deepEqual(Array.from(pcx.decodeRgbp(pcx.encodeRgbp(exact))), Array.from(exact));
  assert.deepEqual(Array.from(pcx.decodeRgbp(pcx.encodeRgbp(Float32Array.of(100, 0, 0)))), [64, 0, 0]);
});

test('the skybox is the bake\'s level 0 a quarter turn about y: faces moved, not resampled', () => {
  const n = 4;
  // Each face of the bake's cube a constant of its own, its texels numbered.
  const face = (f) => Float32Array.from({ length: n * n * 3 }, (_, i) => f * 100 + Math.floor(i / 3));
  const level0 = { faceSize: n, faces: Array.from({ length: 6 }, (_, f) => face(f)) };
  const sky = pcx.skyboxCube(level0).faces;
  // PlayCanvas's texel at GL direction g shows the map's (g.z, g.y, g.x): its +X face is
  // the bake's +Z face (map +z), its -X the bake's -Z, its +Z the bake's -X, its -Z the bake's +X.
  const faceOf = (face) => Math.floor(face[0] / 100);
  assert.deepEqual(sky.map(faceOf), [4, 5, 2, 3, 1, 0]);
  // Every texel of the bake appears once.
  const seen = new Set(sky.flatMap((face) => Array.from({ length: n * n }, (_, i) => face[i * 3])));
  assert.equal(seen.size, 6 * n * n);
});

test('ambientSH is E / pi at PlayCanvas\'s world normal, the light of the same harmonics', () => {
  let seed = 11;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31) - 0.5;
  const three = Array.from({ length: 27 }, rnd);
  const pc = pcx.ambientSh(three);
  const irradiance = sh.toIrradiance(three);
  for (let k = 0; k < 50; k++) {
    const w = [rnd(), rnd(), rnd()];
    const l = Math.hypot(...w);
    const [x, y, z] = w.map((v) => v / l);
    const basis = [1, x, y, z, x * z, z * y, y * x, 3 * z * z - 1, x * x - y * y];
    const want = sh.evaluate(irradiance, sh.THREE_BASIS, truth.mapOf([x, y, z]));
    for (let c = 0; c < 3; c++) {
      const got = basis.reduce((s, b, i) => s + pc[3 * i + c] * b, 0);
      assert.ok(Math.abs(got - want[c] / Math.PI) < 1e-12, `normal ${[x, y, z]} channel ${c}: ${got} vs ${want[c] / Math.PI}`);
    }
  }
});

test('a bake\'s envAtlas.png holds the map and its filters at the slots\' texels (against brute force)', async () => {
  const input = path.join(work, 'directions.hdr');
  // Twice the atlas's width: each of its sharpest texels covers about 2 x 2 of the map's.
  fs.writeFileSync(input, writeHdr(directionMap(1024, 512)));
  const out = path.join(work, 'bake');
  await bake({ input, out, size: 1024, lutSize: 16, diffuseSize: 32, engines: ['playcanvas'] });
  assert.deepEqual(fs.readdirSync(path.join(out, 'playcanvas')).sort(), ['envAtlas.png', 'skybox']);
  const png = decodePng(fs.readFileSync(path.join(out, 'playcanvas', 'envAtlas.png')));
  assert.deepEqual([png.width, png.height, png.depth], [512, 512, 8]);
  const atlas = pcx.decodeRgbp(png.data);
  const map = require('../../lib/formats/hdr').readHdr(fs.readFileSync(input));
  const slots = pcx.atlasSlots();
  // A few texels of each slot, the seams included, against the brute force.
  for (const slot of slots) {
    const [x0, y0, w, h] = slot.rect;
    const g = pcx.slotGrid(slot.rect);
    // Corners and seams; the mirror slots' patches (the map's mean over them) off the poles' seam rows.
    const texels = slot.kind === 'mirror'
      ? [[0, 1], [1, 1], [Math.floor(w / 3), Math.floor(h / 2)], [w - 1, h - 2]]
      : [[0, 0], [1, 1], [Math.floor(w / 3), Math.floor(h / 2)], [w - 1, h - 2], [w - 2, h - 1]];
    for (const [i, j] of texels) {
      const u = g.u0 + (i + 0.5) * g.du, v = g.v0 + (j + 0.5) * g.dv;
      const d = pcx.mapDirection(u, v);
      let want;
      if (slot.kind === 'specular') want = truth.ggx(map, d, slot.roughness);
      else if (slot.kind === 'irradiance') want = truth.lambert(map, d);
      else want = truth.boxMean(map, u - g.du / 2, u + g.du / 2, v - g.dv / 2, v + g.dv / 2);
      const got = Array.from(atlas.subarray(((y0 + j) * 512 + x0 + i) * 3, ((y0 + j) * 512 + x0 + i) * 3 + 3));
      for (let c = 0; c < 3; c++) {
        // RGBP rounding (half a step of sqrt) plus the filter's 1 % (the core's own targets).
        const tolerance = 0.01 * want[c] + (2 * Math.sqrt(want[c]) * 0.5) / 255 + 1e-4;
        assert.ok(Math.abs(got[c] - want[c]) <= tolerance, `${slot.kind} ${slot.level} texel ${i},${j} channel ${c}: ${got[c]} vs ${want[c]}`);
      }
    }
  }
});
