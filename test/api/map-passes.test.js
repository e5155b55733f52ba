'use strict';
// The bake's passes over its input map on the pool (bad texels, --clamp,
// halving): the bits of the one-pixel JS loops they replace, over maps of
// several bands of rows, and an AbortError when stopped.
const test = require('node:test');
const assert = require('node:assert/strict');

const { replaceBadTexelsInPlaceAsync, clampLuminanceAsync, promises } = require('../../lib/api/functions');
const { replaceBadTexels } = require('../../lib/api/filter');
const { clampLuminance, countAboveLuminance } = require('../../lib/api/maps');

const bytes = (a) => Buffer.from(a.buffer, a.byteOffset, a.byteLength);
const sameBits = (a, b) => a.length === b.length && bytes(a).equals(bytes(b));

// 1024 x 1100 texels: more than one band of rows. Values from a fixed
// generator, with the specials sprinkled in.
function map(specials) {
  const width = 1024, height = 1100;
  const data = new Float32Array(width * height * 3);
  let s = 7;
  for (let i = 0; i < data.length; i++) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    data[i] = (s >>> 8) / 65536 * (i % 7 === 0 ? 40 : 1);
  }
  if (specials) {
    const odd = [NaN, Infinity, -Infinity, -1, -0, 1e-45, -1e-45, 3.4e38];
    for (let k = 0; k < 5000; k++) data[(k * 7919) % data.length] = odd[k % odd.length];
  }
  return { width, height, data };
}

test('bad texels replaced in place: the bits and count of replaceBadTexels', async () => {
  const m = map(true);
  const expected = replaceBadTexels(m);
  const count = await replaceBadTexelsInPlaceAsync(m);
  assert.ok(expected.badTexels > 1000);
  assert.equal(count, expected.badTexels);
  assert.ok(sameBits(m.data, expected.map.data));
});

test('--clamp on the pool: the bits of clampLuminance and the count of countAboveLuminance', async () => {
  const m = map(false);
  for (const limit of [0.5, 3, 1e30]) {
    const { map: clamped, clamped: count } = await clampLuminanceAsync(m, limit);
    assert.equal(count, countAboveLuminance(m, limit), `limit ${limit}`);
    assert.ok(sameBits(clamped.data, clampLuminance(m, limit).data), `limit ${limit}`);
  }
});

test('halving in bands: each texel the mean of its four, as one pass gives it', async () => {
  const m = map(false);
  const half = await promises.downsample(m);
  const w = m.width / 2;
  const expected = new Float32Array(half.data.length);
  const at = (y, x, c) => m.data[(y * m.width + x) * 3 + c];
  const f = Math.fround;
  for (let y = 0; y < m.height / 2; y++) {
    for (let x = 0; x < w; x++) {
      for (let c = 0; c < 3; c++) {
        const sum = f(f(f(at(2 * y, 2 * x, c) + at(2 * y, 2 * x + 1, c)) + at(2 * y + 1, 2 * x, c)) + at(2 * y + 1, 2 * x + 1, c));
        expected[(y * w + x) * 3 + c] = f(sum * 0.25);
      }
    }
  }
  assert.ok(sameBits(half.data, expected));
});

test('each pass stops with an AbortError, leaving nothing half done to the caller', async () => {
  const calls = {
    'bad texels': (signal) => replaceBadTexelsInPlaceAsync(map(true), { signal }),
    clamp: (signal) => clampLuminanceAsync(map(false), 2, { signal }),
    halving: (signal) => promises.downsample(map(false), { signal }),
  };
  for (const [name, call] of Object.entries(calls)) {
    const ac = new AbortController();
    ac.abort();
    await assert.rejects(call(ac.signal), { name: 'AbortError' }, name);
    // Aborted while it runs: it ends as stopped or, when it was quicker, done.
    const running = new AbortController();
    const p = call(running.signal);
    running.abort();
    await p.then(() => {}, (e) => assert.equal(e.name, 'AbortError', name));
  }
});
