'use strict';
// "calcSH9", "test1", "getCubmap" and "nextlevel" on the pool against the same
// calls pinned to one processor: identical bits and identical standard output,
// also when one buffer is both input and output. Nothing here depends on the
// number of processors: with one the two runs are simply the same.
const test = require('node:test');
const assert = require('node:assert/strict');
const { canPin, runPinned, isNaNBits } = require('../helpers/raw');

// Each call of `input` ({ fn, w, h, seed, wild, face, size, same }) runs in
// one child; the child returns the bits of every buffer the call wrote.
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
    if (wild) [NaN, Infinity, -Infinity, 3e38, -0].forEach((v, i) => { px[(i * 7919 + seed) % px.length] = v; });
    return px;
  }
  const results = [];
  for (const c of input) {
    fs.writeSync(1, '--- ' + c.fn + ' ' + c.w + 'x' + c.h + ' ' + (c.same || '') + '\\n');
    const src = map(c.w, c.h, c.seed, c.wild);
    const outs = [];
    if (c.fn === 'calcSH9') {
      const sh = c.same ? src.buffer : new ArrayBuffer(108);
      const mat = new ArrayBuffer(192);
      m.calcSH9(src.buffer, c.w, c.h, sh, mat);
      outs.push(src, new Float32Array(sh, 0, 27), new Float32Array(mat));
    } else if (c.fn === 'test1') {
      m.test1(src.buffer, c.w, c.h);
      outs.push(src);
    } else if (c.fn === 'getCubmap') {
      const face = c.same ? src : new Float32Array(c.size * c.size * 3).fill(-7);
      m.getCubmap(src.buffer, c.w, c.h, c.face, face.buffer);
      outs.push(face);
    } else {
      const pixels = c.w === 1 && c.h === 1 ? 1 : (c.w === 1 || c.h === 1 ? (c.w * c.h) >> 1 : (c.w >> 1) * (c.h >> 1));
      const out = c.same ? src : new Float32Array(pixels * 3).fill(-7);
      m.nextlevel(src.buffer, c.w, c.h, out.buffer);
      outs.push(out);
    }
    results.push(outs.map((f) => new Uint32Array(f.buffer.slice(f.byteOffset, f.byteOffset + f.byteLength))));
  }
  return results;`;

const run = (calls, pinned) => runPinned(body, calls, pinned);

function assertSameRuns(calls) {
  const one = run(calls, true);
  const pool = run(calls, false);
  assert.equal(pool.stdout, one.stdout);
  calls.forEach((c, k) => {
    one.outputs[k].forEach((a, n) => {
      const b = pool.outputs[k][n];
      assert.equal(b.length, a.length);
      for (let i = 0; i < a.length; i++) {
        if (a[i] !== b[i] && !(isNaNBits(a[i]) && isNaNBits(b[i]))) {
          assert.fail(`${c.fn} ${c.w}x${c.h} ${c.same || ''} buffer ${n} float ${i}: ${a[i].toString(16)} vs ${b[i].toString(16)}`);
        }
      }
    });
  });
  return one;
}

const sizes = [[30, 14], [24, 12], [17, 9], [1, 33], [33, 1], [203, 101], [256, 128], [512, 256]];

test('calcSH9: pool and one processor give the same coefficients, matrices and map', { skip: !canPin }, () => {
  const calls = [];
  sizes.forEach(([w, h], k) => {
    calls.push({ fn: 'calcSH9', w, h, seed: 11 + k, wild: false });
    calls.push({ fn: 'calcSH9', w, h, seed: 31 + k, wild: true });
  });
  assertSameRuns(calls);
});

test('calcSH9: coefficients written into the map itself keep the one-thread order', { skip: !canPin }, () => {
  const calls = [[30, 14], [256, 128]].map(([w, h], k) => ({ fn: 'calcSH9', w, h, seed: 5 + k, same: 'sh in map' }));
  assertSameRuns(calls);
});

test('test1: pool and one processor fill the same map', { skip: !canPin }, () => {
  assertSameRuns(sizes.concat([[2048, 1024]]).map(([w, h]) => ({ fn: 'test1', w, h, seed: 1 })));
});

test('getCubmap: pool and one processor render the same faces', { skip: !canPin }, () => {
  const calls = [];
  for (const [w, h] of [[30, 14], [203, 101], [256, 128]]) {
    for (let face = 0; face < 6; face++) {
      for (const size of [8, 64, 512]) calls.push({ fn: 'getCubmap', w, h, face, size, seed: face + size, wild: size === 64 });
    }
  }
  assertSameRuns(calls);
});

test('getCubmap: a face written over its own map keeps the pixel order', { skip: !canPin }, () => {
  // 128 x 128 pixels: the map's buffer is exactly a 128-pixel face.
  const calls = [0, 1, 4].map((face) => ({ fn: 'getCubmap', w: 256, h: 64, face, size: 128, seed: 3, same: 'face in map' }));
  const { outputs } = assertSameRuns(calls);
  // The face must differ from rendering into a separate buffer, or the test
  // would not see the order at all.
  const separate = run([{ fn: 'getCubmap', w: 256, h: 64, face: 0, size: 128, seed: 3 }], true).outputs[0][0];
  assert.notDeepEqual(Array.from(outputs[0][0]), Array.from(separate));
});

test('nextlevel: separate and in place, pool and one processor agree', { skip: !canPin }, () => {
  const calls = [];
  for (const [w, h] of [[30, 14], [24, 12], [2, 2], [1, 64], [64, 1], [4096, 2048]]) {
    calls.push({ fn: 'nextlevel', w, h, seed: 9, wild: true });
    calls.push({ fn: 'nextlevel', w, h, seed: 9, wild: true, same: 'in place' });
  }
  const { outputs } = assertSameRuns(calls);
  // In place leaves the reduced map at the start of the buffer, equal to the
  // separate output.
  for (let k = 0; k < calls.length; k += 2) {
    const sep = outputs[k][0];
    assert.deepEqual(Array.from(outputs[k + 1][0].subarray(0, sep.length)), Array.from(sep), `${calls[k].w}x${calls[k].h}`);
  }
});
