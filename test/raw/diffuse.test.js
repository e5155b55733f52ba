'use strict';
// "prefilterDiff": argument messages, the optional scale, size checks, progress
// and maxima lines, and the values at the degenerate heights. Each call costs
// (width * height)^2 steps, so the maps are small.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runRaw } = require('../helpers/child');
const util = require('../helpers/raw');
const { bits } = util;
const { MARK, SENTINEL, sentinelBits, mapOf, randomMap, sentinel, assertUntouched } = util;

const f = Math.fround;

const callEach = (calls) => util.callEach('prefilterDiff', calls);

const fixed = (x) => x.toFixed(6);

function progress(height) {
  let text = '';
  for (let y = 0; y < height; y++) text += `y=${y} ${fixed(f(f(y * 100) / height))}%\n`;
  return text;
}

// The final line as the worker prints it for these results.
function completion(out) {
  const max = [0, 0, 0];
  out.forEach((value, k) => {
    if (value > max[k % 3]) max[k % 3] = value;
  });
  return `complete! max={${max.map(fixed).join(',')}}\n`;
}

const ZERO_MAX = 'complete! max={0.000000,0.000000,0.000000}\n';

test('argument messages: the first bad required argument is named and nothing runs', () => {
  const inbuff = randomMap(2, 3, 1);
  const cases = [
    [[], 'param 1 error:inbuff {ArrayBuffer}\n'],
    [['abc', 2, 3, sentinel(72)], 'param 1 error:inbuff {ArrayBuffer}\n'],
    [[inbuff], 'param 2 error: width {number}\n'],
    [[inbuff, '2', 3, sentinel(72)], 'param 2 error: width {number}\n'],
    [[inbuff, 2, undefined, sentinel(72)], 'param 3 error: height {number}\n'],
    [[inbuff, 2, '3', sentinel(72), 2], 'param 3 error: height {number}\n'],
    [[inbuff, 2, 3], 'param 4 error: obuff {ArrayBuffer}\n'],
    // The scale is looked at only after the required four.
    [[inbuff, 2, 3, null, 2], 'param 4 error: obuff {ArrayBuffer}\n'],
  ];
  const runs = callEach(cases.map(([args]) => args));
  runs.forEach((run, k) => {
    assert.equal(run.stdout, cases[k][1], `case ${k}`);
    assert.equal(run.ret, undefined, `case ${k}`);
    if (run.args[3] instanceof ArrayBuffer) assertUntouched(run.args[3], 0, `case ${k} wrote`);
  });
});

test('the scale: printed when a number, otherwise 1 without a line', () => {
  const w = 4;
  const h = 3;
  const input = randomMap(w, h, 2);
  const call = (...scale) => [input, w, h, new ArrayBuffer(w * h * 12), ...scale];
  const runs = callEach([call(), call(2), call(1), call(0.1), call(0), call('2'), call(true), call(null),
    call(undefined), call(-0.5, 'extra')]);
  const plain = new Float32Array(runs[0].args[3]);
  assert.ok(plain.every(Number.isFinite));
  assert.equal(runs[0].stdout, progress(h) + completion(plain));

  const scaled = [[1, 2, 'scale=2.000000\n'], [2, 1, 'scale=1.000000\n'], [3, f(0.1), 'scale=0.100000\n'],
    [4, 0, 'scale=0.000000\n'], [9, -0.5, 'scale=-0.500000\n']];
  for (const [k, scale, line] of scaled) {
    const out = new Float32Array(runs[k].args[3]);
    assert.equal(runs[k].stdout, line + progress(h) + completion(out), `scale ${scale}`);
    // The scale multiplies the finished float32 quotient once.
    assert.deepEqual(bits(out), bits(plain.map((v) => f(v * scale))), `scale ${scale}`);
  }
  assert.ok(new Float32Array(runs[4].args[3]).every((v) => v === 0), 'scale 0 gives zeros');
  for (const k of [5, 6, 7, 8]) {
    assert.equal(runs[k].stdout, runs[0].stdout, `case ${k}`);
    assert.deepEqual(bits(new Float32Array(runs[k].args[3])), bits(plain), `case ${k}`);
  }
});

test('output and input sizes: exact accepted, one byte short refused with no other line', () => {
  const input = randomMap(3, 3, 3);
  const cases = [
    [input, 3, 3, sentinel(108)],
    [input, 3, 3, sentinel(120)],
    [input, 3, 3, sentinel(107)],
    [input, 3, 3, sentinel(107), 2],
    [input.slice(0, 107), 3, 3, sentinel(108)],
    [new ArrayBuffer(0), 3, 3, sentinel(108)],
    [new ArrayBuffer(0), 178956970, 1, new ArrayBuffer(0)],
    [new ArrayBuffer(0), 178956971, 1, new ArrayBuffer(0)],
    [new ArrayBuffer(0), 65536, 65536, new ArrayBuffer(0)],
  ];
  const runs = callEach(cases);
  const exact = new Float32Array(runs[0].args[3]);
  assert.ok(exact.every(Number.isFinite), 'every pixel written');
  const expected = [
    progress(3) + completion(exact),
    progress(3) + completion(exact),
    'out buffer size [107] too small! should 108 \n',
    'scale=2.000000\nout buffer size [107] too small! should 108 \n',
    'in buffer size [107] too small! should 108 \n',
    'in buffer size [0] too small! should 108 \n',
    'out buffer size [0] too small! should 2147483640 \n',
    'map size 178956971 x 1 too large! should be at most 2147483647 bytes \n',
    'map size 65536 x 65536 too large! should be at most 2147483647 bytes \n',
  ];
  runs.forEach((run, k) => assert.equal(run.stdout, expected[k], `case ${k}`));
  assert.deepEqual(bits(new Float32Array(runs[1].args[3], 0, 27)), bits(exact));
  assertUntouched(runs[1].args[3], 108, 'bytes past the map untouched');
  for (const k of [2, 3, 4, 5]) assertUntouched(runs[k].args[3], 0, `case ${k} wrote`);
});

test('a negative size keeps its wrapped int32 byte count: it selects no pixel', () => {
  // 3 x -100000000 x 12 wraps to 694967296: the output check fails on that
  // literal count, and nothing is written either way.
  const [run] = callEach([[new ArrayBuffer(0), 3, -100000000, sentinel(12)]]);
  assert.equal(run.stdout, 'out buffer size [12] too small! should 694967296 \n');
  assertUntouched(run.args[3]);
});

test('degenerate sizes: no rows, no columns, a single row, two rows', () => {
  const cases = [
    [new ArrayBuffer(0), 4, 0, sentinel(48)],
    [new ArrayBuffer(0), 0, 2, sentinel(48)],
    [new ArrayBuffer(0), -3, 2, sentinel(48)],
    [randomMap(4, 1, 4), 4, 1, sentinel(48)],
    [randomMap(4, 2, 5), 4, 2, sentinel(96)],
  ];
  const runs = callEach(cases);
  assert.equal(runs[0].stdout, ZERO_MAX);
  assert.equal(runs[1].stdout, progress(2) + ZERO_MAX);
  assert.equal(runs[2].stdout, progress(2) + ZERO_MAX);
  for (const k of [0, 1, 2]) assertUntouched(runs[k].args[3], 0, `case ${k} wrote`);

  // Height 1: the only row lies on the pole with weight 0, so 0 / 0 everywhere.
  const one = new Float32Array(runs[3].args[3]);
  assert.ok(one.every(Number.isNaN), 'height 1 is NaN');
  assert.equal(runs[3].stdout, progress(1) + ZERO_MAX);

  // Height 2: the top row sees only the equator row, whose cosine rounds below 0.
  const two = new Float32Array(runs[4].args[3]);
  assert.ok(two.subarray(0, 12).every(Number.isNaN), 'top row NaN');
  assert.ok(two.subarray(12).every(Number.isFinite), 'bottom row finite');
  assert.equal(runs[4].stdout, progress(2) + completion(two.subarray(12)));
  assert.notEqual(runs[4].stdout, progress(2) + ZERO_MAX);
});

test('a constant map comes out near the constant times the scale', () => {
  const constant = [0.5, 2, 3.25];
  const scale = 1.5;
  // The sums stand in for hemisphere integrals on a 64 x 32 grid; the coarse
  // rows next to the poles miss by almost 5 per cent.
  const threshold = 0.05;
  const [run] = callEach([[mapOf(64, 32, () => constant), 64, 32, new ArrayBuffer(64 * 32 * 12), scale]]);
  const out = new Float32Array(run.args[3]);
  let worst = 0;
  out.forEach((v, k) => {
    worst = Math.max(worst, Math.abs(v / (constant[k % 3] * scale) - 1));
  });
  assert.ok(worst <= threshold, `worst relative deviation ${worst}`);
  assert.equal(run.stdout, 'scale=1.500000\n' + progress(32) + completion(out));
});

test('negative source values enter the sums unclamped', () => {
  const w = 5;
  const h = 4;
  const input = randomMap(w, h, 6);
  const negated = new Float32Array(input).map((v) => -v).buffer;
  const mixed = new Float32Array(input).map((v, k) => (k % 2 ? -v : v)).buffer;
  const runs = callEach([input, negated, mixed].map((map) => [map, w, h, new ArrayBuffer(w * h * 12)]));
  const plain = new Float32Array(runs[0].args[3]);
  const neg = new Float32Array(runs[1].args[3]);
  assert.ok(plain.every((v) => v > 0));
  // Every term changes sign exactly, so the whole result does.
  assert.deepEqual(bits(neg), bits(plain.map((v) => -v)));
  assert.equal(runs[1].stdout, progress(h) + ZERO_MAX, 'maxima start at 0');
  const mix = new Float32Array(runs[2].args[3]);
  assert.ok(mix.some((v) => v < 0) && mix.some((v) => v > 0));
  assert.equal(runs[2].stdout, progress(h) + completion(mix));
});

test('a view means exactly its own bytes, for the map read and the map written', () => {
  const { result, stdout } = runRaw(`
    const fs = require('node:fs');
    const w = 3, h = 3, n = w * h * 3;
    const plainOut = new ArrayBuffer(n * 4);
    m.prefilterDiff(input.map, w, h, plainOut);
    const inBuf = new ArrayBuffer((n + 6) * 4);
    new Float32Array(inBuf).fill(NaN);
    const inView = new Float32Array(inBuf, 12, n);
    inView.set(new Float32Array(input.map));
    const outBuf = new ArrayBuffer((n + 5) * 4);
    new Float32Array(outBuf).fill(${SENTINEL});
    fs.writeSync(1, '${MARK.trim()}\\n');
    m.prefilterDiff(inView, w, h, new Float32Array(outBuf, 8, n));
    fs.writeSync(1, '${MARK.trim()}\\n');
    m.prefilterDiff(new DataView(inBuf, 12, n * 4), w, h, new DataView(outBuf, 8, n * 4 - 4));
    fs.writeSync(1, '${MARK.trim()}\\n');
    m.prefilterDiff(new Uint8Array(inBuf, 12, n * 4 - 1), w, h, new Float32Array(outBuf, 8, n));
    return { plainOut, outBuf };
  `, { map: randomMap(3, 3, 7) });
  const plain = new Float32Array(result.plainOut);
  assert.ok(plain.every(Number.isFinite), 'the NaN padding was never read');
  const ok = progress(3) + completion(plain);
  assert.deepEqual(stdout.split(MARK), [ok, ok, 'out buffer size [104] too small! should 108 \n',
    'in buffer size [107] too small! should 108 \n']);
  const all = new Float32Array(result.outBuf);
  assert.deepEqual(bits(all.subarray(2, 2 + 27)), bits(plain));
  assert.deepEqual(bits(all.subarray(0, 2)), [sentinelBits, sentinelBits]);
  assert.deepEqual(bits(all.subarray(29)), [sentinelBits, sentinelBits, sentinelBits]);
});
