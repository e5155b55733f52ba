'use strict';
// nextlevel through the raw module: known answers (the copy of 1 x 1, the
// float32 order of the sums, block means of exact values), the exact output
// size and every refusal with its line, in place. Bit-exactness on noisy maps,
// specials included, is the native tests' (test/native/nextlevel_test.cc,
// against the straightforward copy in test/native/reference).
const test = require('node:test');
const assert = require('node:assert');
const { runRaw } = require('../helpers/child');
const { bits } = require('../helpers/raw');

const TWO24 = 2 ** 24;
const FLT_MAX = Math.fround(3.4028234663852886e38);
// Marks bytes that must survive: a NaN payload no arithmetic produces.
const SENTINEL_BITS = 0x7fa5a5a5;

// Deterministic floats over forty binary orders of magnitude, both signs, so
// that the order of the additions shows in the low bits.
function noise(count, seed) {
  const out = new Float32Array(count);
  let s = seed >>> 0;
  const next = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
  for (let k = 0; k < count; k++) out[k] = (next() - 0.5) * 2 ** Math.floor(next() * 40 - 20);
  return out;
}

// Runs nextlevel on each case with separate buffers; the output is an
// ArrayBuffer of `outBytes` bytes prefilled with the sentinel. Returns the
// outputs as bytes and the whole stdout.
function runCases(cases) {
  const { stdout, result } = runRaw(`
    return input.cases.map(({ w, h, px, outBytes, inBytes }) => {
      const src = new ArrayBuffer(inBytes === undefined ? px.byteLength : inBytes);
      new Uint8Array(src).set(new Uint8Array(px.buffer, px.byteOffset, Math.min(px.byteLength, src.byteLength)));
      const out = new ArrayBuffer(outBytes);
      new Uint8Array(out).set(input.fill.subarray(0, outBytes));
      m.nextlevel(src, w, h, out);
      return new Uint8Array(out);
    });
  `, { cases, fill: sentinelBytes(Math.max(...cases.map((c) => c.outBytes))) });
  return { stdout, outputs: result };
}

function sentinelBytes(n) {
  const words = new Uint32Array(Math.ceil(n / 4)).fill(SENTINEL_BITS);
  return new Uint8Array(words.buffer, 0, n).slice();
}

// What the output buffer holds afterwards: the result, then the untouched rest.
function expectedBytes(result, outBytes) {
  const out = sentinelBytes(outBytes);
  out.set(new Uint8Array(result.buffer, result.byteOffset, result.byteLength));
  return out;
}

// A w x h map whose texel (y, x), channel c, is 100 y + 10 x + c: every mean
// of two or four of them is exact, 2 x 2 block (i, j) giving 200 i + 20 j + c + 55.
function ladder(w, h) {
  return Float32Array.from({ length: w * h * 3 }, (_, k) => 100 * Math.floor(k / 3 / w) + 10 * (Math.floor(k / 3) % w) + (k % 3));
}

test('each case writes its known float32 means and leaves later bytes alone', () => {
  const u = (arr) => new Float32Array(new Uint32Array(arr).buffer);
  const blocks = (rows, cols) => Float32Array.from({ length: rows * cols * 3 }, (_, k) => {
    const [i, j, c] = [Math.floor(k / 3 / cols), Math.floor(k / 3) % cols, k % 3];
    return 200 * i + 20 * j + c + 55;
  });
  const cases = [
    // copy: the 12 bytes as they are, NaN payloads and -0 included
    { name: '1x1', w: 1, h: 1, px: u([0x7fc00001, 0x80000000, 0x7f800001]), want: u([0x7fc00001, 0x80000000, 0x7f800001]) },
    // pairs: add in float32, then halve: FLT_MAX + FLT_MAX overflows, 2^24 + 1 rounds first
    { name: '2x1', w: 2, h: 1, px: new Float32Array([FLT_MAX, 1, 3, FLT_MAX, TWO24, -0]), want: new Float32Array([Infinity, 2 ** 23, 1.5]) },
    { name: '1x2', w: 1, h: 2, px: new Float32Array([FLT_MAX, 1, 3, FLT_MAX, TWO24, -0]), want: new Float32Array([Infinity, 2 ** 23, 1.5]) },
    // one row or column: the pairs in order, 5 of them from 10 texels
    { name: '10x1', w: 10, h: 1, px: ladder(10, 1), want: Float32Array.from({ length: 15 }, (_, k) => 20 * Math.floor(k / 3) + 5 + (k % 3)) },
    { name: '1x10', w: 1, h: 10, px: ladder(10, 1), want: Float32Array.from({ length: 15 }, (_, k) => 20 * Math.floor(k / 3) + 5 + (k % 3)) },
    // blocks: top left, top right, bottom left, bottom right; any other order
    // of these two blocks gives another value than (0.25, 0)
    { name: '4x2 order', w: 4, h: 2,
      px: new Float32Array([TWO24, 0, 0, 1, 0, 0, 1, 0, 0, TWO24, 0, 0,
        -TWO24, 0, 0, 1, 0, 0, 1, 0, 0, -TWO24, 0, 0]), want: new Float32Array([0.25, 0, 0, 0, 0, 0]) },
    { name: '6x4', w: 6, h: 4, px: ladder(6, 4), want: blocks(2, 3) },
    { name: '2x8', w: 2, h: 8, px: ladder(2, 8), want: blocks(4, 1) },
    { name: '512x256', w: 512, h: 256, px: ladder(512, 256), want: blocks(128, 256) },
  ];
  for (const c of cases) c.outBytes = c.want.byteLength + 12;
  const { stdout, outputs } = runCases(cases);
  assert.strictEqual(stdout, '');
  cases.forEach((c, k) => assert.deepStrictEqual(outputs[k], expectedBytes(c.want, c.outBytes), c.name));
});

test('output sizes: exactly the bytes written suffice, one byte less is refused', () => {
  const sizes = [[1, 1, 12], [2, 1, 12], [1, 2, 12], [8, 1, 48], [4, 2, 24], [2, 4, 24], [512, 256, 393216]];
  const cases = [];
  for (const [w, h, need] of sizes) {
    // A constant map: every mean is the constant.
    const px = new Float32Array(w * h * 3).fill(0.75);
    cases.push({ w, h, px, outBytes: need });
    cases.push({ w, h, px, outBytes: need - 1 });
  }
  const { stdout, outputs } = runCases(cases);
  const expectedOut = [];
  sizes.forEach(([w, h, need], k) => {
    assert.deepStrictEqual(outputs[2 * k], expectedBytes(new Float32Array(need / 4).fill(0.75), need), `${w}x${h}`);
    assert.deepStrictEqual(outputs[2 * k + 1], sentinelBytes(need - 1), `${w}x${h} short`);
    expectedOut.push(`out buffer size [${need - 1}] too small, should:${need}\n`);
  });
  assert.strictEqual(stdout, expectedOut.join(''));
});

test('refusals print one line each, in the order of the tests, and write nothing', () => {
  const cases = [
    // [w, h, inBytes, outBytes, message]
    [3, 2, 72, 96, 'width [3] eror\n'],
    [2, 3, 72, 96, 'height [3] error\n'],
    [3, 3, 108, 96, 'width [3] eror\n'],
    [3, 1, 36, 96, 'width [3] eror\n'],
    [1, 5, 60, 96, 'height [5] error\n'],
    // odd sizes are tested before the size of the map
    [65537, 65536, 0, 0, 'width [65537] eror\n'],
    [65536, 65535, 0, 0, 'height [65535] error\n'],
    // 2 x 89478484 x 12 = 2147483616 is the largest map of width 2; the next even height is not
    [2, 89478486, 0, 0, 'map size 2 x 89478486 too large, more than 2147483647 bytes\n'],
    [2, 89478484, 0, 0, 'out buffer size [0] too small, should:536870904\n'],
    [178956970, 1, 0, 0, 'out buffer size [0] too small, should:1073741820\n'],
    [65536, 2736, 0, 0, 'map size 65536 x 2736 too large, more than 2147483647 bytes\n'],
    [-65536, -2736, 0, 0, 'map size -65536 x -2736 too large, more than 2147483647 bytes\n'],
    // the map size before the output, the output before the input
    [65536, 2736, 0, 96, 'map size 65536 x 2736 too large, more than 2147483647 bytes\n'],
    [4, 2, 0, 0, 'out buffer size [0] too small, should:24\n'],
    [4, 2, 95, 24, 'in buffer size [95] too small, should:96\n'],
    [1, 2, 23, 12, 'in buffer size [23] too small, should:24\n'],
    [8, 1, 92, 96, 'in buffer size [92] too small, should:96\n'],
    [1, 1, 8, 12, 'in buffer size [8] too small, should:12\n'],
    // two negative sizes ask for 3 x width x height bytes and read nothing
    [-2, -2, 0, 8, 'out buffer size [8] too small, should:12\n'],
  ];
  const { stdout, outputs } = runCases(cases.map(([w, h, inBytes, outBytes]) => ({
    w, h, inBytes, outBytes, px: noise(Math.ceil(inBytes / 4), 9),
  })));
  assert.strictEqual(stdout, cases.map((c) => c[4]).join(''));
  cases.forEach((c, k) => assert.deepStrictEqual(outputs[k], sentinelBytes(c[3]), `${c[0]}x${c[1]}`));
});

test('a width or height of 0 or below writes and prints nothing', () => {
  const sizes = [[0, 0], [0, 4], [4, 0], [0, 1], [1, 0], [-2, 4], [4, -2], [-4, 1], [1, -4], [1, -3], [-3, 1],
    [-2, -2], [-2147483648, 0]];
  const { stdout, outputs } = runCases(sizes.map(([w, h]) => ({ w, h, px: new Float32Array(0), outBytes: 48 })));
  assert.strictEqual(stdout, '');
  sizes.forEach(([w, h], k) => assert.deepStrictEqual(outputs[k], sentinelBytes(48), `${w}x${h}`));
});

test('in place: the same buffer in and out gives the separate-buffer result', () => {
  const cases = [[1, 1], [2, 1], [8, 1], [1, 8], [2, 2], [4, 2], [8, 4], [6, 6], [64, 32]];
  const { stdout, result } = runRaw(`
    return input.map(({ w, h, px }) => {
      const separate = new Float32Array(px.length);
      m.nextlevel(px, w, h, separate);
      const buf = px.slice();
      m.nextlevel(buf, w, h, buf);
      return { separate, buf };
    });
  `, cases.map(([w, h], k) => ({ w, h, px: noise(w * h * 3, 100 + k) })));
  assert.strictEqual(stdout, '');
  cases.forEach(([w, h], k) => {
    const px = noise(w * h * 3, 100 + k);
    const pixels = w === 1 && h === 1 ? 1 : w === 1 || h === 1 ? (w * h) / 2 : (w * h) / 4;
    // The result, then the input's own later pixels.
    const expected = px.slice();
    expected.set(result[k].separate.subarray(0, pixels * 3));
    assert.deepStrictEqual(bits(result[k].buf), bits(expected), `${w}x${h}`);
  });
  // Known at one size: the ladder's block means.
  const { result: ladderInPlace } = runRaw('const buf = input.slice(); m.nextlevel(buf, 6, 4, buf); return buf;', ladder(6, 4));
  const means = [55, 56, 57, 75, 76, 77, 95, 96, 97, 255, 256, 257, 275, 276, 277, 295, 296, 297];
  assert.deepStrictEqual(Array.from(ladderInPlace.subarray(0, 18)), means);
});

test('in place through two views of one buffer', () => {
  // The output view starts inside the input: pixel k is stored at or below
  // every pixel still to be read, so the in-place argument still holds.
  const { stdout, result } = runRaw(`
    const separate = new Float32Array(6);
    m.nextlevel(input.subarray(3), 4, 2, separate);
    const all = input.slice();
    m.nextlevel(all.subarray(3), 4, 2, all.subarray(3, 9));
    return { separate, all };
  `, noise(27, 7));
  assert.strictEqual(stdout, '');
  const expected = noise(27, 7);
  expected.set(result.separate, 3);
  assert.deepStrictEqual(bits(result.all), bits(expected));
});
