'use strict';
// "prefilter" and "prefilterDiff" on the pool against the same calls pinned to
// one processor: identical bits, identical standard output (progress, maxima),
// and in place (input and output the same buffer, or views on it) the
// one-thread order. Nothing here depends on the number of processors: with one
// the two runs are simply the same.
const test = require('node:test');
const assert = require('node:assert/strict');
const { canPin, runPinned, isNaNBits } = require('../helpers/raw');

// Runs each call of `calls` ({ fn, w, h, arg, seed, wild, inPlace }) in one
// child and returns its stdout and the bits of every output.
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
    if (wild) [NaN, Infinity, -Infinity, 3e38, -3e38].forEach((v, i) => { px[(i * 7919 + seed) % px.length] = v; });
    return px;
  }
  // prefilter(in, w, h, roughness, out); prefilterDiff(in, w, h, out, scale)
  const call = (c, i, o) => (c.fn === 'prefilter' ? m.prefilter(i, c.w, c.h, c.arg, o) : m.prefilterDiff(i, c.w, c.h, o, c.arg));
  const results = [];
  for (const c of input) {
    fs.writeSync(1, '--- ' + c.fn + ' ' + c.w + 'x' + c.h + '\\n');
    const src = map(c.w, c.h, c.seed, c.wild);
    let out;
    if (c.inPlace === 'buffer') {
      out = src.buffer;
      call(c, out, out);
    } else if (c.inPlace === 'views') {
      out = src.buffer;
      call(c, new Float32Array(out), new Uint8Array(out));
    } else {
      out = new ArrayBuffer(src.byteLength);
      new Float32Array(out).fill(-7);
      call(c, src.buffer, out);
    }
    results.push(new Uint32Array(out));
  }
  return results;`;

const run = (calls, pinned) => runPinned(body, calls, pinned);

function assertSameBits(a, b, what) {
  assert.equal(a.length, b.length, what);
  for (let k = 0; k < a.length; k++) {
    if (isNaNBits(a[k]) && isNaNBits(b[k])) continue;
    if (a[k] !== b[k]) assert.fail(`${what}: float ${k} has bits ${a[k].toString(16)}, one thread ${b[k].toString(16)}`);
  }
}

function compare(calls) {
  const one = run(calls, true);
  const pool = run(calls, false);
  assert.equal(pool.stdout, one.stdout);
  calls.forEach((c, i) => assertSameBits(pool.outputs[i], one.outputs[i], `${c.fn} ${c.w}x${c.h} ${c.inPlace || ''}`));
  return one;
}

test('prefilter: the pool gives the one-thread bits and lines', { skip: !canPin && 'taskset not available' }, () => {
  compare([
    { fn: 'prefilter', w: 30, h: 14, arg: 0.5, seed: 1 },
    { fn: 'prefilter', w: 24, h: 12, arg: 0.05, seed: 2 },
    { fn: 'prefilter', w: 17, h: 9, arg: 1, seed: 3, wild: true },
    { fn: 'prefilter', w: 64, h: 32, arg: 0.5, seed: 4 },
    { fn: 'prefilter', w: 16, h: 8, arg: 0, seed: 5 },
  ]);
});

test('prefilterDiff: the pool gives the one-thread bits, lines and maxima', { skip: !canPin && 'taskset not available' }, () => {
  const one = compare([
    { fn: 'prefilterDiff', w: 64, h: 32, arg: 1, seed: 6 },
    { fn: 'prefilterDiff', w: 30, h: 14, arg: 0.5, seed: 7 },
    { fn: 'prefilterDiff', w: 17, h: 9, arg: 2, seed: 8, wild: true },
    { fn: 'prefilterDiff', w: 128, h: 64, arg: 1, seed: 9 },
  ]);
  assert.equal((one.stdout.match(/complete! max=/g) || []).length, 4);
});

test('in place, on one buffer or views of it, the pool keeps the one-thread order', { skip: !canPin && 'taskset not available' }, () => {
  const calls = [
    { fn: 'prefilter', w: 30, h: 14, arg: 0.5, seed: 10, inPlace: 'buffer' },
    { fn: 'prefilter', w: 17, h: 9, arg: 1, seed: 11, inPlace: 'views' },
    { fn: 'prefilterDiff', w: 64, h: 32, arg: 1, seed: 12, inPlace: 'buffer' },
    { fn: 'prefilterDiff', w: 30, h: 14, arg: 1, seed: 13, inPlace: 'views', wild: true },
    // The same maps into a separate buffer: in place must differ from it, or
    // the calls above would not show the order.
    { fn: 'prefilter', w: 30, h: 14, arg: 0.5, seed: 10 },
    { fn: 'prefilterDiff', w: 64, h: 32, arg: 1, seed: 12 },
  ];
  const one = compare(calls);
  assert.notDeepEqual(Array.from(one.outputs[0]), Array.from(one.outputs[4]));
  assert.notDeepEqual(Array.from(one.outputs[2]), Array.from(one.outputs[5]));
});
