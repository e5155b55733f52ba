'use strict';
// The six functions on the pool against the same calls pinned to one
// processor: identical bits and identical standard output (progress, maxima),
// and where one buffer is both input and output (or views of it) the
// one-thread order. Nothing here depends on the number of processors: with one
// the two runs are simply the same.
const test = require('node:test');
const assert = require('node:assert/strict');
const { canPin, runPinned, isNaNBits } = require('../helpers/raw');

// Each call of `input` ({ fn, w, h, seed, wild, arg, face, size, same }) runs
// in one child; the child returns the bits of every buffer the call wrote.
// `same` puts the output in the input: 'buffer' (one buffer), 'views' (two
// views of it), or any other word for the one way the function allows.
const body = `
  const fs = require('node:fs');
  function map(w, h, seed, wild) {
    let s = seed >>> 0;
    const next = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296);
    const px = new Float32Array(w * h * 3);
    for (let k = 0; k < px.length; k++) {
      const p = next();
      px[k] = p < 0.01 ? 5e4 * next() : (p < 0.04 ? -0.5 * next() : 2 * next());
    }
    if (wild) [NaN, Infinity, -Infinity, 3e38, -3e38, -0].forEach((v, i) => { px[(i * 7919 + seed) % px.length] = v; });
    return px;
  }
  const fresh = (floats) => new Float32Array(floats).fill(-7);
  const results = [];
  for (const c of input) {
    fs.writeSync(1, '--- ' + c.fn + ' ' + c.w + 'x' + c.h + ' ' + (c.same || '') + '\\n');
    const src = map(c.w, c.h, c.seed, c.wild);
    let outs;
    if (c.fn === 'prefilter' || c.fn === 'prefilterDiff') {
      // prefilter(in, w, h, roughness, out); prefilterDiff(in, w, h, out, scale)
      const call = (i, o) => (c.fn === 'prefilter' ? m.prefilter(i, c.w, c.h, c.arg, o) : m.prefilterDiff(i, c.w, c.h, o, c.arg));
      const out = c.same ? src : fresh(src.length);
      if (c.same === 'views') call(new Float32Array(src.buffer), new Uint8Array(src.buffer));
      else call(src.buffer, out.buffer);
      outs = [out];
    } else if (c.fn === 'calcSH9') {
      const sh = c.same ? src.buffer : new ArrayBuffer(108);
      const mat = new ArrayBuffer(192);
      m.calcSH9(src.buffer, c.w, c.h, sh, mat);
      outs = [src, new Float32Array(sh, 0, 27), new Float32Array(mat)];
    } else if (c.fn === 'test1') {
      m.test1(src.buffer, c.w, c.h);
      outs = [src];
    } else if (c.fn === 'getCubmap') {
      const face = c.same ? src : fresh(c.size * c.size * 3);
      m.getCubmap(src.buffer, c.w, c.h, c.face, face.buffer);
      outs = [face];
    } else {
      const pixels = c.w === 1 && c.h === 1 ? 1 : (c.w === 1 || c.h === 1 ? (c.w * c.h) >> 1 : (c.w >> 1) * (c.h >> 1));
      const out = c.same ? src : fresh(pixels * 3);
      m.nextlevel(src.buffer, c.w, c.h, out.buffer);
      outs = [out];
    }
    results.push(outs.map((f) => new Uint32Array(f.buffer.slice(f.byteOffset, f.byteOffset + f.byteLength))));
  }
  return results;`;

// Both runs of `calls`; fails at the first float whose bits differ (any NaN
// equals any NaN) or at any difference of the printed lines. Returns the
// pinned run's { stdout, outputs }.
function assertSameRuns(calls) {
  const one = runPinned(body, calls, true);
  const pool = runPinned(body, calls, false);
  assert.equal(pool.stdout, one.stdout);
  calls.forEach((c, k) => {
    one.outputs[k].forEach((a, n) => {
      const b = pool.outputs[k][n];
      assert.equal(b.length, a.length);
      for (let i = 0; i < a.length; i++) {
        if (a[i] !== b[i] && !(isNaNBits(a[i]) && isNaNBits(b[i]))) {
          assert.fail(`${c.fn} ${c.w}x${c.h} ${c.same || ''} buffer ${n} float ${i}: ${b[i].toString(16)}, one thread ${a[i].toString(16)}`);
        }
      }
    });
  });
  return one;
}

const sizes = [[30, 14], [24, 12], [17, 9], [1, 33], [33, 1], [203, 101], [256, 128], [512, 256]];
const equalBits = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// [what the pool must keep, the calls, a check of the pinned run's outputs and lines]
const TABLE = [
  ['prefilter: the pool gives the one-thread bits and lines', [
    { fn: 'prefilter', w: 30, h: 14, arg: 0.5, seed: 1 },
    { fn: 'prefilter', w: 24, h: 12, arg: 0.05, seed: 2 },
    { fn: 'prefilter', w: 17, h: 9, arg: 1, seed: 3, wild: true },
    { fn: 'prefilter', w: 64, h: 32, arg: 0.5, seed: 4 },
    { fn: 'prefilter', w: 16, h: 8, arg: 0, seed: 5 },
  ]],
  ['prefilterDiff: the pool gives the one-thread bits, lines and maxima', [
    { fn: 'prefilterDiff', w: 64, h: 32, arg: 1, seed: 6 },
    { fn: 'prefilterDiff', w: 30, h: 14, arg: 0.5, seed: 7 },
    { fn: 'prefilterDiff', w: 17, h: 9, arg: 2, seed: 8, wild: true },
    { fn: 'prefilterDiff', w: 128, h: 64, arg: 1, seed: 9 },
  ], (outputs, stdout) => assert.equal((stdout.match(/complete! max=/g) || []).length, 4)],
  ['prefilter and prefilterDiff in place, on one buffer or views of it, keep the one-thread order', [
    { fn: 'prefilter', w: 30, h: 14, arg: 0.5, seed: 10, same: 'buffer' },
    { fn: 'prefilter', w: 17, h: 9, arg: 1, seed: 11, same: 'views' },
    { fn: 'prefilterDiff', w: 64, h: 32, arg: 1, seed: 12, same: 'buffer' },
    { fn: 'prefilterDiff', w: 30, h: 14, arg: 1, seed: 13, same: 'views', wild: true },
    // The same maps into a separate buffer: in place must differ from it, or
    // the calls above would not show the order.
    { fn: 'prefilter', w: 30, h: 14, arg: 0.5, seed: 10 },
    { fn: 'prefilterDiff', w: 64, h: 32, arg: 1, seed: 12 },
  ], (outputs) => {
    assert.ok(!equalBits(outputs[0][0], outputs[4][0]), 'prefilter in place differs from a separate buffer');
    assert.ok(!equalBits(outputs[2][0], outputs[5][0]), 'prefilterDiff in place differs from a separate buffer');
  }],
  ['calcSH9: pool and one processor give the same coefficients, matrices and map',
    sizes.flatMap(([w, h], k) => [{ fn: 'calcSH9', w, h, seed: 11 + k }, { fn: 'calcSH9', w, h, seed: 31 + k, wild: true }])],
  ['calcSH9: coefficients written into the map itself keep the one-thread order',
    [[30, 14], [256, 128]].map(([w, h], k) => ({ fn: 'calcSH9', w, h, seed: 5 + k, same: 'sh in map' }))],
  ['test1: pool and one processor fill the same map', sizes.concat([[2048, 1024]]).map(([w, h]) => ({ fn: 'test1', w, h, seed: 1 }))],
  ['getCubmap: pool and one processor render the same faces',
    [[30, 14], [203, 101], [256, 128]].flatMap(([w, h]) => [0, 1, 2, 3, 4, 5].flatMap((face) => [8, 64, 512].map((size) => (
      { fn: 'getCubmap', w, h, face, size, seed: face + size, wild: size === 64 }))))],
  ['getCubmap: a face written over its own map keeps the pixel order', [
    // 128 x 128 pixels: the map's buffer is exactly a 128-pixel face.
    ...[0, 1, 4].map((face) => ({ fn: 'getCubmap', w: 256, h: 64, face, size: 128, seed: 3, same: 'face in map' })),
    // Into a separate buffer the face must differ, or the calls above would not show the order.
    { fn: 'getCubmap', w: 256, h: 64, face: 0, size: 128, seed: 3 },
  ], (outputs) => assert.ok(!equalBits(outputs[0][0], outputs[3][0]), 'a face over its map differs from one in a separate buffer')],
  ['nextlevel: separate and in place, pool and one processor agree',
    [[30, 14], [24, 12], [2, 2], [1, 64], [64, 1], [4096, 2048]].flatMap(([w, h]) => [
      { fn: 'nextlevel', w, h, seed: 9, wild: true }, { fn: 'nextlevel', w, h, seed: 9, wild: true, same: 'in place' }]),
    (outputs) => {
      // In place leaves the reduced map at the start of the buffer, equal to the separate output.
      for (let k = 0; k < outputs.length; k += 2) {
        const sep = outputs[k][0];
        assert.deepEqual(Array.from(outputs[k + 1][0].subarray(0, sep.length)), Array.from(sep), `call ${k}`);
      }
    }],
];

for (const [what, calls, check] of TABLE) {
  test(what, { skip: !canPin && 'taskset not available' }, () => {
    const one = assertSameRuns(calls);
    if (check) check(one.outputs, one.stdout);
  });
}
