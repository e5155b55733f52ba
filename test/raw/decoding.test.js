'use strict';
// Decoded numbers are seen only through what the module prints: each case picks
// a call whose message shows the value (or a count made from it).
const test = require('node:test');
const assert = require('node:assert');
const { runRaw } = require('../helpers/child');
const { bits } = require('../helpers/raw');

// Runs [name, ...args] calls in one child; 'E' stands for an empty ArrayBuffer.
function printed(calls) {
  const { stdout, result } = runRaw(`
    return input.map(([name, ...args]) => {
      const real = args.map((a) => (a === 'E' ? new ArrayBuffer(0) : a));
      return m[name](...real) === undefined;
    });
  `, calls);
  assert.ok(result.every(Boolean));
  return stdout;
}

const NL_TOO_LARGE = (w, h) => `map size ${w} x ${h} too large, more than 2147483647 bytes\n`;
const PF_TOO_LARGE = (w, h) => `map size ${w} x ${h} too large! should be at most 2147483647 bytes \n`;
const INT_MIN = -2147483648;

test('truncatedIntArg: truncation toward zero, everything outside int32 becomes -2^31', () => {
  // nextlevel(ibuff, width, height, obuff) with empty buffers. Odd widths and
  // heights above 1 are printed as decoded; -3 x -2 asks for 3*(-3)*(-2) = 18
  // bytes; -2^31 with -1 overflows and prints both sizes.
  const cases = [
    [['nextlevel', 'E', 3, 2, 'E'], 'width [3] eror\n'],
    [['nextlevel', 'E', 3.9, 2, 'E'], 'width [3] eror\n'],
    [['nextlevel', 'E', -3.9, -2, 'E'], 'out buffer size [0] too small, should:18\n'],
    [['nextlevel', 'E', 2 ** 31 - 0.5, 2, 'E'], 'width [2147483647] eror\n'],
    [['nextlevel', 'E', 2 ** 31, -1, 'E'], NL_TOO_LARGE(INT_MIN, -1)],
    [['nextlevel', 'E', 2 ** 32 + 1, -1, 'E'], NL_TOO_LARGE(INT_MIN, -1)],
    [['nextlevel', 'E', 1e10, -1, 'E'], NL_TOO_LARGE(INT_MIN, -1)],
    [['nextlevel', 'E', -(2 ** 31) - 1, -1, 'E'], NL_TOO_LARGE(INT_MIN, -1)],
    [['nextlevel', 'E', NaN, -1, 'E'], NL_TOO_LARGE(INT_MIN, -1)],
    [['nextlevel', 'E', Infinity, -1, 'E'], NL_TOO_LARGE(INT_MIN, -1)],
    [['nextlevel', 'E', -Infinity, -1, 'E'], NL_TOO_LARGE(INT_MIN, -1)],
    [['nextlevel', 'E', 2, 3.9, 'E'], 'height [3] error\n'],
    [['nextlevel', 'E', -2, -3.9, 'E'], 'out buffer size [0] too small, should:18\n'],
    [['nextlevel', 'E', 2, 2 ** 31 - 0.5, 'E'], 'height [2147483647] error\n'],
    [['nextlevel', 'E', -1, 2 ** 31, 'E'], NL_TOO_LARGE(-1, INT_MIN)],
    [['nextlevel', 'E', -1, 2 ** 32 + 1, 'E'], NL_TOO_LARGE(-1, INT_MIN)],
    [['nextlevel', 'E', -1, NaN, 'E'], NL_TOO_LARGE(-1, INT_MIN)],
    [['nextlevel', 'E', -1, -Infinity, 'E'], NL_TOO_LARGE(-1, INT_MIN)],
    // test1 decodes the same way: 2^32 + 1 is no map at all, not a 1-wide one.
    [['test1', 'E', 3.9, 1], 'ibuff size [0] too small! should 36 \n'],
    [['test1', 'E', 2 ** 31 - 0.5, 1], PF_TOO_LARGE(2147483647, 1)],
    [['test1', 'E', 2 ** 32 + 1, 1], ''],
    [['test1', 'E', 1, 2 ** 32 + 1], ''],
  ];
  assert.strictEqual(printed(cases.map((c) => c[0])), cases.map((c) => c[1]).join(''));
});

test('wrappedIntArg: ECMAScript ToInt32, wrapping modulo 2^32', () => {
  // prefilter(inbuff, width, height, roughness, obuff) with an empty output
  // prints the byte count width*height*12 it needs, or both sizes when that
  // overflows; a 0-wide map of one row prints its row and completes.
  const cases = [
    [['prefilter', 'E', 3.9, 1, 0.5, 'E'], 'out buffer size [0] too small! should 36 \n'],
    [['prefilter', 'E', -3.9, -1, 0.5, 'E'], 'out buffer size [0] too small! should 36 \n'],
    [['prefilter', 'E', 2 ** 32 + 1, 1, 0.5, 'E'], 'out buffer size [0] too small! should 12 \n'],
    [['prefilter', 'E', 2 ** 31, -1, 0.5, 'E'], PF_TOO_LARGE(INT_MIN, -1)],
    [['prefilter', 'E', -(2 ** 31) - 1, 1, 0.5, 'E'], PF_TOO_LARGE(2147483647, 1)],
    [['prefilter', 'E', 1e10, 1, 0.5, 'E'], PF_TOO_LARGE(1410065408, 1)],
    [['prefilter', 'E', NaN, 1, 0.5, 'E'], 'y=0 0.000000%\ncomplete!\n'],
    [['prefilter', 'E', Infinity, 1, 0.5, 'E'], 'y=0 0.000000%\ncomplete!\n'],
    [['prefilter', 'E', -Infinity, 1, 0.5, 'E'], 'y=0 0.000000%\ncomplete!\n'],
    [['prefilter', 'E', 1, 3.9, 0.5, 'E'], 'out buffer size [0] too small! should 36 \n'],
    [['prefilter', 'E', 1, 2 ** 32 + 1, 0.5, 'E'], 'out buffer size [0] too small! should 12 \n'],
    [['prefilter', 'E', -1, 2 ** 31, 0.5, 'E'], PF_TOO_LARGE(-1, INT_MIN)],
    [['prefilter', 'E', 1, NaN, 0.5, 'E'], 'complete!\n'],
    [['prefilterDiff', 'E', 2 ** 32 + 3.9, 1, 'E'], 'out buffer size [0] too small! should 36 \n'],
    // A negative product keeps its wrapped int32 count (here 0): no rows, no line.
    [['prefilterDiff', 'E', 1, 2 ** 31, 'E'], 'complete! max={0.000000,0.000000,0.000000}\n'],
  ];
  assert.strictEqual(printed(cases.map((c) => c[0])), cases.map((c) => c[1]).join(''));
});

test('floatArg: nearest float32, ties to even, overflow to infinity', () => {
  // prefilterDiff prints its scale with %f before working on a 0 x 0 map.
  const done = 'complete! max={0.000000,0.000000,0.000000}\n';
  const cases = [
    [0.5, '0.500000'],
    [-0, '-0.000000'],
    [2 ** 24 + 1, '16777216.000000'], // tie, down to the even neighbour
    [2 ** 24 + 3, '16777220.000000'], // tie, up to the even neighbour
    [2 ** 128 - 2 ** 103 - 2 ** 75, '340282346638528859811704183484516925440.000000'],
    [2 ** 128 - 2 ** 103, 'inf'], // halfway past the largest float
    [1e39, 'inf'],
    [-1e39, '-inf'],
    [NaN, 'nan'],
  ];
  assert.strictEqual(printed(cases.map(([v]) => ['prefilterDiff', 'E', 0, 0, 'E', v])),
    cases.map(([, s]) => `scale=${s}\n${done}`).join(''));
});

test('prefilterDiff scale: a non-number is the silent default 1.0, a number is a float32', () => {
  const { stdout, result } = runRaw(`
    const px = new Float32Array(24).map((_, i) => 1 + (i % 3));
    return input.map((s) => {
      const o = new Float32Array(24);
      if (s === 'MISSING') m.prefilterDiff(px, 4, 2, o); else m.prefilterDiff(px, 4, 2, o, s);
      return o;
    });
  `, ['MISSING', 1, '2', null, undefined, 2, 0.1]);
  const [missing, one, str, nul, undef, two, tenth] = result;
  for (const same of [one, str, nul, undef]) assert.deepStrictEqual(bits(same), bits(missing));
  // The scale multiplies each float32 result once, so the products are exact
  // to check: by 2 exactly, by 0.1 only after 0.1 became a float32.
  const f = Math.fround;
  assert.deepStrictEqual(bits(two), bits(missing.map((x) => f(x * 2))));
  assert.deepStrictEqual(bits(tenth), bits(missing.map((x) => f(x * f(0.1)))));
  assert.notDeepStrictEqual(bits(tenth), bits(missing.map((x) => f(x * 0.1))));
  const run = (max) => `y=0 0.000000%\ny=1 50.000000%\ncomplete! max={${max}}\n`;
  assert.strictEqual(stdout,
    run('2.000000,4.000000,6.000000') +
    'scale=1.000000\n' + run('2.000000,4.000000,6.000000') +
    run('2.000000,4.000000,6.000000') +
    run('2.000000,4.000000,6.000000') +
    run('2.000000,4.000000,6.000000') +
    'scale=2.000000\n' + run('4.000000,8.000000,12.000000') +
    'scale=0.100000\n' + run('0.200000,0.400000,0.600000'));
});

test('values that are not numbers fail every number rule, and later arguments are not examined', () => {
  const notNumbers = ['12', '', null, undefined, true, 12n, Object(12), [12]];
  const calls = [];
  const expected = [];
  for (const v of notNumbers) {
    calls.push(['nextlevel', 'E', v, 'not read', 'E']); expected.push('param 1 error: width {number}\n');
    calls.push(['nextlevel', 'E', 2, v, 'E']); expected.push('param 2 error: height {number}\n');
    calls.push(['test1', 'E', v, 'not read']); expected.push('param 1 error: width {number}\n');
    calls.push(['test1', 'E', 1, v]); expected.push('param 2 error: height {number}\n');
    calls.push(['prefilter', 'E', v, 'x', 'x', 'x']); expected.push('param 2 error: width {number}\n');
    calls.push(['prefilter', 'E', 1, v, 'x', 'x']); expected.push('param 3 error: height {number}\n');
    calls.push(['prefilter', 'E', 1, 1, v, 'x']); expected.push('param 4 error: roughness {number}\n');
    calls.push(['prefilterDiff', 'E', v, 'x', 'x']); expected.push('param 2 error: width {number}\n');
    calls.push(['prefilterDiff', 'E', 1, v, 'x']); expected.push('param 3 error: height {number}\n');
  }
  const notBuffers = ['abc', [1, 2, 3], null, 12, { byteLength: 12 }];
  for (const v of notBuffers) {
    calls.push(['nextlevel', v, 'x', 'x', 'x']); expected.push('param 0 error: ibuff {ArrayBuffer}\n');
    calls.push(['nextlevel', 'E', 1, 1, v]); expected.push('param 5 error: obuff {ArrayBuffer}\n');
    calls.push(['test1', v, 'x', 'x']); expected.push('param 0 error, need ArrayBuffer\n');
    calls.push(['prefilter', 'E', 1, 1, 0.5, v]); expected.push('param 5 error: obuff {ArrayBuffer}\n');
    calls.push(['prefilterDiff', v, 'x']); expected.push('param 1 error:inbuff {ArrayBuffer}\n');
    calls.push(['prefilterDiff', 'E', 1, 1, v]); expected.push('param 4 error: obuff {ArrayBuffer}\n');
  }
  assert.strictEqual(printed(calls), expected.join(''));
});

test('missing arguments fail at the first missing one; extra arguments are ignored', () => {
  const { stdout, result } = runRaw(`
    const px = new Float32Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    const out = new Float32Array(3);
    m.nextlevel(px);
    m.nextlevel(px, 2);
    m.nextlevel(px, 2, 2);
    m.prefilter(px);
    m.prefilter(px, 1);
    m.prefilter(px, 1, 1);
    m.prefilter(px, 1, 1, 0.5);
    m.prefilterDiff(px);
    m.prefilterDiff(px, 0);
    m.prefilterDiff(px, 0, 0);
    m.prefilterDiff(px, 0, 0, out);
    m.test1(px);
    m.test1(px, 1);
    m.nextlevel(px, 2, 2, out, 'extra', {}, 7);
    const filled = new Float32Array(3);
    m.test1(filled, 1, 1, 'extra', 9);
    return { out, filled };
  `);
  assert.strictEqual(stdout,
    'param 1 error: width {number}\n' +
    'param 2 error: height {number}\n' +
    'param 5 error: obuff {ArrayBuffer}\n' +
    'param 2 error: width {number}\n' +
    'param 3 error: height {number}\n' +
    'param 4 error: roughness {number}\n' +
    'param 5 error: obuff {ArrayBuffer}\n' +
    'param 2 error: width {number}\n' +
    'param 3 error: height {number}\n' +
    'param 4 error: obuff {ArrayBuffer}\n' +
    'complete! max={0.000000,0.000000,0.000000}\n' +
    'param 1 error: width {number}\n' +
    'param 2 error: height {number}\n');
  assert.deepStrictEqual(Array.from(result.out), [5.5, 6.5, 7.5]);
  assert.deepStrictEqual(Array.from(result.filled), [1, 1, 1]);
});

// A 2 x 2 map whose 2 x 2 mean is exact: (5.5, 6.5, 7.5).
const MAP = Array.from({ length: 12 }, (_, i) => i + 1);
const MEAN = [5.5, 6.5, 7.5];

test('ArrayBuffer, typed arrays, DataView and Node Buffer all decode to their bytes', () => {
  const { stdout, result } = runRaw(`
    const kinds = {
      ArrayBuffer: (ab) => ab,
      Float32Array: (ab) => new Float32Array(ab),
      DataView: (ab) => new DataView(ab),
      Uint8Array: (ab) => new Uint8Array(ab),
      Float64Array: (ab) => new Float64Array(ab),
      Buffer: (ab) => Buffer.from(ab),
    };
    const res = {};
    for (const [inName, inKind] of Object.entries(kinds)) {
      for (const [outName, outKind] of Object.entries(kinds)) {
        const src = new Float32Array(input.map);
        const dst = new ArrayBuffer(24); // 12 bytes more, for Float64Array
        m.nextlevel(inKind(src.buffer), 2, 2, outKind(dst));
        res[inName + ' -> ' + outName] = Array.from(new Float32Array(dst));
      }
    }
    return res;
  `, { map: MAP });
  assert.strictEqual(stdout, '');
  const names = ['ArrayBuffer', 'Float32Array', 'DataView', 'Uint8Array', 'Float64Array', 'Buffer'];
  const expected = {};
  for (const a of names) for (const b of names) expected[`${a} -> ${b}`] = [...MEAN, 0, 0, 0];
  assert.deepStrictEqual(result, expected);
});

test('a view over part of a buffer is read and written only within its own bytes', () => {
  const { stdout, result } = runRaw(`
    const SENTINEL = -7.25;
    const big = new Float32Array(64).fill(SENTINEL);
    big.set(input.map, 4);
    const views = [
      // [label, ibuff, obuff] over the same underlying memory
      ['subarray', big.subarray(4, 16), big.subarray(40, 43)],
      ['Float32Array at offset', new Float32Array(big.buffer, 16, 12), new Float32Array(big.buffer, 200, 3)],
      ['DataView at offset', new DataView(big.buffer, 16, 48), new DataView(big.buffer, 228, 12)],
      ['Uint8Array at offset', new Uint8Array(big.buffer, 16, 48), new Uint8Array(big.buffer, 120, 12)],
    ];
    const res = {};
    for (const [label, ib, ob] of views) {
      const copy = new Float32Array(big.buffer, 0, 64).slice();
      m.nextlevel(ib, 2, 2, ob);
      const after = big.slice();
      const changed = [];
      for (let k = 0; k < 64; k++) if (!Object.is(after[k], copy[k])) changed.push([k, after[k]]);
      res[label] = changed;
    }
    // Pooled Buffers share one ArrayBuffer; a neighbour must survive.
    const a = Buffer.allocUnsafe(48);
    const b = Buffer.allocUnsafe(12).fill(0xab);
    const pooled = a.buffer === b.buffer;
    Buffer.from(new Float32Array(input.map).buffer).copy(a);
    m.nextlevel(a, 2, 2, a.subarray(0, 12));
    return { res, pooled, a: Array.from(new Float32Array(a.buffer, a.byteOffset, 3)),
             b: Array.from(b), bOffset: b.byteOffset };
  `, { map: MAP });
  assert.strictEqual(stdout, '');
  assert.deepStrictEqual(result.res, {
    subarray: [[40, 5.5], [41, 6.5], [42, 7.5]],
    'Float32Array at offset': [[50, 5.5], [51, 6.5], [52, 7.5]],
    'DataView at offset': [[57, 5.5], [58, 6.5], [59, 7.5]],
    'Uint8Array at offset': [[30, 5.5], [31, 6.5], [32, 7.5]],
  });
  assert.strictEqual(result.pooled, true, 'small Buffers are expected to share the pool');
  assert.deepStrictEqual(result.a, MEAN);
  assert.deepStrictEqual(result.b, Array(12).fill(0xab));
});

test('a view is measured by its own length, and a misaligned view is refused', () => {
  const { stdout, result } = runRaw(`
    const ab = new ArrayBuffer(256);
    const all = new Float32Array(ab);
    all.fill(-1);
    all.set(input.map, 0);
    const before = new Uint8Array(ab).slice();
    // obuff: 8 bytes of a 256-byte buffer; ibuff: 44 of the 48 bytes a 2 x 2 map needs.
    m.nextlevel(new Float32Array(ab, 0, 12), 2, 2, new Float32Array(ab, 128, 2));
    m.nextlevel(new Float32Array(ab, 0, 11), 2, 2, new Float32Array(ab, 128, 3));
    // Byte offsets 1, 2, 3 can hold no float32 pixel.
    m.nextlevel(new Uint8Array(ab, 2, 48), 2, 2, new Float32Array(ab, 128, 3));
    m.nextlevel(new Float32Array(ab, 0, 12), 2, 2, new DataView(ab, 129, 12));
    m.nextlevel(new Float32Array(ab, 0, 12), 2, 2, Buffer.from(ab, 131, 12));
    m.test1(new Uint8Array(ab, 1, 12), 1, 1);
    m.prefilter(new DataView(ab, 3), 1, 1, 0.5, new Float32Array(ab, 128, 3));
    m.prefilter(new Float32Array(ab, 0, 3), 1, 1, 0.5, new Uint8Array(ab, 130, 12));
    m.prefilterDiff(new Float32Array(ab, 0, 3), 1, 1, new Uint8Array(ab, 130, 12));
    m.getCubmap(new Uint8Array(ab, 2), 1, 1, 0, new Float32Array(192));
    m.calcSH9(new Float32Array(ab, 0, 3), 1, 1, new Uint8Array(ab, 6), new ArrayBuffer(192));
    m.calcSH9(new Float32Array(ab, 0, 3), 1, 1, new ArrayBuffer(108), new Uint8Array(ab, 7));
    const after = new Uint8Array(ab);
    return before.every((x, k) => x === after[k]);
  `, { map: MAP });
  assert.strictEqual(result, true, 'nothing written');
  const misaligned = (i, name) => `param ${i} error: ${name} view starts at a byte offset that is not a multiple of 4\n`;
  assert.strictEqual(stdout,
    'out buffer size [8] too small, should:12\n' +
    'in buffer size [44] too small, should:48\n' +
    misaligned(0, 'ibuff') +
    misaligned(3, 'obuff') +
    misaligned(3, 'obuff') +
    misaligned(0, 'ibuff') +
    misaligned(0, 'inbuff') +
    misaligned(4, 'obuff') +
    misaligned(3, 'obuff') +
    misaligned(0, 'ibuff') +
    misaligned(3, 'shbuff') +
    misaligned(4, 'matbuff'));
});

test('empty buffers decode with length 0', () => {
  const { stdout, result } = runRaw(`
    m.nextlevel(new ArrayBuffer(0), 0, 0, new ArrayBuffer(0));
    m.nextlevel(new Float32Array(0), 1, 1, new Float32Array(3));
    m.nextlevel(new Float32Array(3), 1, 1, new Float32Array(0));
    m.nextlevel(new Float32Array(3), 1, 1, new DataView(new ArrayBuffer(0)));
    m.nextlevel(new Float32Array(3), 1, 1, new Float32Array(new ArrayBuffer(64), 16, 0));
    return null;
  `);
  assert.strictEqual(result, null);
  assert.strictEqual(stdout,
    'in buffer size [0] too small, should:12\n' +
    'out buffer size [0] too small, should:12\n' +
    'out buffer size [0] too small, should:12\n' +
    'out buffer size [0] too small, should:12\n');
});

test('a buffer of 2^31 bytes is refused; a view of 2^31 - 4 bytes on it is not', () => {
  // 2 GiB of untouched zero pages: the refusal must come before any access.
  const { stdout, result } = runRaw(`
    const big = new ArrayBuffer(2 ** 31);
    const px = new Float32Array([1.5, -2, 3]);
    m.nextlevel(px, 1, 1, big);
    m.nextlevel(big, 1, 1, new Float32Array(3));
    m.test1(new Float32Array(big), 1, 1);
    m.nextlevel(px, 1, 1, new Uint8Array(big, 4));
    return Array.from(new Float32Array(big, 0, 5));
  `);
  assert.strictEqual(stdout,
    'param 3 error: obuff holds 2147483648 bytes, more than 2147483647\n' +
    'param 0 error: ibuff holds 2147483648 bytes, more than 2147483647\n' +
    'param 0 error: ibuff holds 2147483648 bytes, more than 2147483647\n');
  assert.deepStrictEqual(result, [0, 1.5, -2, 3, 0]);
});
