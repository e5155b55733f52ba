'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { runRaw } = require('../helpers/child');
const { bits } = require('../helpers/raw');

const f = Math.fround;
const TWO24 = 2 ** 24;
const FLT_MAX = f(3.4028234663852886e38);
// Marks bytes that must survive: a NaN payload no arithmetic produces.
const SENTINEL_BITS = 0x7fa5a5a5;

// The per-pixel rule, float32 at every step (a double sum of two float32
// values rounds to the float32 sum).
function reference(w, h, px) {
  if (w === 1 && h === 1) return px.slice(0, 3);
  if (w === 1 || h === 1) {
    const n = Math.trunc((w * h) / 2);
    const out = new Float32Array(Math.max(n, 0) * 3);
    for (let k = 0; k < n; k++) {
      for (let c = 0; c < 3; c++) out[k * 3 + c] = f(f(px[6 * k + c] + px[6 * k + 3 + c]) * 0.5);
    }
    return out;
  }
  const rows = Math.trunc(h / 2);
  const cols = Math.trunc(w / 2);
  const out = new Float32Array(Math.max(rows * cols, 0) * 3);
  const P = (y, x, c) => px[(y * w + x) * 3 + c];
  for (let i = 0; i < rows; i++) {
    for (let j = 0; j < cols; j++) {
      for (let c = 0; c < 3; c++) {
        const s = f(f(f(P(2 * i, 2 * j, c) + P(2 * i, 2 * j + 1, c)) + P(2 * i + 1, 2 * j, c)) + P(2 * i + 1, 2 * j + 1, c));
        out[(i * cols + j) * 3 + c] = f(s * 0.25);
      }
    }
  }
  return out;
}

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

test('each case writes the float32 mean in the stated order and leaves later bytes alone', () => {
  const u = (arr) => new Float32Array(new Uint32Array(arr).buffer);
  const cases = [
    // copy: the 12 bytes as they are, NaN payloads and -0 included
    { name: '1x1', w: 1, h: 1, px: u([0x7fc00001, 0x80000000, 0x7f800001]), writes: 12 },
    // pairs: add, then halve: FLT_MAX + FLT_MAX overflows, 2^24 + 1 rounds first
    { name: '2x1', w: 2, h: 1, px: new Float32Array([FLT_MAX, 1, 3, FLT_MAX, TWO24, -0]), writes: 12 },
    { name: '1x2', w: 1, h: 2, px: new Float32Array([FLT_MAX, 1, 3, FLT_MAX, TWO24, -0]), writes: 12 },
    { name: '8x1', w: 8, h: 1, px: noise(24, 1), writes: 48 },
    { name: '1x8', w: 1, h: 8, px: noise(24, 2), writes: 48 },
    // blocks: top left, top right, bottom left, bottom right; any other order
    // of these two blocks gives another value than (0.25, 0)
    { name: '4x2 order', w: 4, h: 2,
      px: new Float32Array([TWO24, 0, 0, 1, 0, 0, 1, 0, 0, TWO24, 0, 0,
        -TWO24, 0, 0, 1, 0, 0, 1, 0, 0, -TWO24, 0, 0]), writes: 24 },
    { name: '4x2', w: 4, h: 2, px: noise(24, 3), writes: 24 },
    { name: '2x4', w: 2, h: 4, px: noise(24, 4), writes: 24 },
    { name: '6x4', w: 6, h: 4, px: noise(72, 5), writes: 72 },
    { name: '512x256', w: 512, h: 256, px: noise(512 * 256 * 3, 6), writes: 3 * 512 * 256 },
  ];
  for (const c of cases) c.outBytes = c.writes + 12;
  const { stdout, outputs } = runCases(cases);
  assert.strictEqual(stdout, '');
  cases.forEach((c, k) => assert.deepStrictEqual(outputs[k], expectedBytes(reference(c.w, c.h, c.px), c.outBytes), c.name));
  // The fixtures above are only worth their name with these values.
  assert.deepStrictEqual(Array.from(reference(2, 1, cases[1].px)), [Infinity, 2 ** 23, 1.5]);
  assert.deepStrictEqual(Array.from(reference(4, 2, cases[5].px)), [0.25, 0, 0, 0, 0, 0]);
});

test('output sizes: exactly the bytes written suffice, one byte less is refused', () => {
  const sizes = [[1, 1, 12], [2, 1, 12], [1, 2, 12], [8, 1, 48], [4, 2, 24], [2, 4, 24], [512, 256, 393216]];
  const cases = [];
  for (const [w, h, need] of sizes) {
    const px = noise(w * h * 3, w + h);
    cases.push({ w, h, px, outBytes: need });
    cases.push({ w, h, px, outBytes: need - 1 });
  }
  const { stdout, outputs } = runCases(cases);
  const expectedOut = [];
  sizes.forEach(([w, h, need], k) => {
    assert.deepStrictEqual(outputs[2 * k], expectedBytes(reference(w, h, cases[2 * k].px), need), `${w}x${h}`);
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
      const buf = px.slice();
      m.nextlevel(buf, w, h, buf);
      return buf;
    });
  `, cases.map(([w, h], k) => ({ w, h, px: noise(w * h * 3, 100 + k) })));
  assert.strictEqual(stdout, '');
  cases.forEach(([w, h], k) => {
    const px = noise(w * h * 3, 100 + k);
    const ref = reference(w, h, px);
    // Past the result the buffer still holds the input's own later pixels.
    const expected = px.slice();
    expected.set(ref);
    assert.deepStrictEqual(bits(result[k]), bits(expected), `${w}x${h}`);
  });
});

test('in place through two views of one buffer', () => {
  // The output view starts inside the input: pixel k is stored at or below
  // every pixel still to be read, so the in-place argument still holds.
  const { stdout, result } = runRaw(`
    const all = input.slice();
    m.nextlevel(all.subarray(3), 4, 2, all.subarray(3, 9));
    return all;
  `, noise(27, 7));
  assert.strictEqual(stdout, '');
  const px = noise(27, 7);
  const expected = px.slice();
  expected.set(reference(4, 2, px.subarray(3)), 3);
  assert.deepStrictEqual(bits(result), bits(expected));
});
