'use strict';
// "prefilter": argument messages, size checks, progress lines and the values
// that follow from the sampler's algebra. Maps stay tiny: each output pixel
// costs 1024 lookups.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runRaw } = require('../helpers/child');
const util = require('../helpers/raw');
const { bits } = util;
const { MARK, SENTINEL, sentinelBits, mapOf, randomMap, sentinel, assertUntouched } = util;

const f = Math.fround;
const PI = f(3.1415927);
const TWO_PI = f(6.2831855);

const callEach = (calls) => util.callEach('prefilter', calls);

function progress(height, complete = 'complete!\n') {
  let text = '';
  for (let y = 0; y < height; y++) text += `y=${y} ${f(f(y * 100) / height).toFixed(6)}%\n`;
  return text + complete;
}

test('argument messages: the first bad argument is named and nothing runs', () => {
  const inbuff = randomMap(2, 1, 1);
  const cases = [
    [[], 'param 0 error, need ArrayBuffer\n'],
    [[[1, 2, 3], 2, 1, 0.5, sentinel(24)], 'param 0 error, need ArrayBuffer\n'],
    [[{}, 'x', null, 'y', 7], 'param 0 error, need ArrayBuffer\n'],
    [[inbuff], 'param 2 error: width {number}\n'],
    [[inbuff, '2', 1, 0.5, sentinel(24)], 'param 2 error: width {number}\n'],
    [[inbuff, 2, null, 0.5, sentinel(24)], 'param 3 error: height {number}\n'],
    [[inbuff, 2, true, 0.5, sentinel(24)], 'param 3 error: height {number}\n'],
    [[inbuff, 2, 1, '0.5', sentinel(24)], 'param 4 error: roughness {number}\n'],
    [[inbuff, 2, 1, undefined, sentinel(24)], 'param 4 error: roughness {number}\n'],
    [[inbuff, 2, 1, 0.5], 'param 5 error: obuff {ArrayBuffer}\n'],
    [[inbuff, 2, 1, 0.5, [0, 0, 0, 0, 0, 0]], 'param 5 error: obuff {ArrayBuffer}\n'],
    // Extra arguments are ignored.
    [[inbuff, 2, 1, 0.5, sentinel(24), 'extra', {}], progress(1)],
  ];
  const runs = callEach(cases.map(([args]) => args));
  runs.forEach((run, k) => {
    const [args, expected] = cases[k];
    assert.equal(run.stdout, expected, `case ${k}`);
    assert.equal(run.ret, undefined, `case ${k}`);
    if (expected !== progress(1) && args[4] instanceof ArrayBuffer) assertUntouched(run.args[4], 0, `case ${k}`);
  });
});

test('output and input sizes: exact accepted, one byte short refused with both counts', () => {
  const input = randomMap(3, 2, 2);
  const cases = [
    [[input, 3, 2, 0.5, sentinel(72)], progress(2)],
    [[input, 3, 2, 0.5, sentinel(84)], progress(2)],
    [[input, 3, 2, 0.5, sentinel(71)], 'out buffer size [71] too small! should 72 \n'],
    [[input, 3, 2, 0.5, new ArrayBuffer(0)], 'out buffer size [0] too small! should 72 \n'],
    [[input.slice(0, 71), 3, 2, 0.5, sentinel(72)], 'in buffer size [71] too small! should 72 \n'],
    [[new ArrayBuffer(0), 3, 2, 0.5, sentinel(72)], 'in buffer size [0] too small! should 72 \n'],
    // The largest map that fits int32 reaches the output check...
    [[new ArrayBuffer(0), 178956970, 1, 0.5, new ArrayBuffer(0)], 'out buffer size [0] too small! should 2147483640 \n'],
    // ...one column more does not, nor a product that wraps to 0.
    [[new ArrayBuffer(0), 178956971, 1, 0.5, new ArrayBuffer(0)],
      'map size 178956971 x 1 too large! should be at most 2147483647 bytes \n'],
    [[new ArrayBuffer(0), 65536, 65536, 0.5, new ArrayBuffer(0)],
      'map size 65536 x 65536 too large! should be at most 2147483647 bytes \n'],
  ];
  const runs = callEach(cases.map(([args]) => args));
  runs.forEach((run, k) => assert.equal(run.stdout, cases[k][1], `case ${k}`));

  const exact = new Float32Array(runs[0].args[4]);
  assert.ok(bits(exact).every((b) => b !== sentinelBits), 'every pixel written');
  assert.ok(exact.every(Number.isFinite));
  // The longer buffer gets the same pixels and keeps its tail.
  assert.deepEqual(bits(new Float32Array(runs[1].args[4], 0, 18)), bits(exact));
  assertUntouched(runs[1].args[4], 72, 'bytes past the map untouched');
  for (const k of [2, 4, 5]) assertUntouched(runs[k].args[4], 0, `case ${k} wrote`);
});

test('a negative size keeps its wrapped int32 byte count: it selects no pixel', () => {
  // -200000000 x 1 x 12 wraps to 1894967296: the output check fails on that
  // literal count, and nothing is written either way.
  const [run] = callEach([[new ArrayBuffer(0), -200000000, 1, 0.5, sentinel(12)]]);
  assert.equal(run.stdout, 'out buffer size [12] too small! should 1894967296 \n');
  assertUntouched(run.args[4]);
});

test('height 0, width 0 and negative sizes: lines only, nothing written', () => {
  const cases = [
    [[new ArrayBuffer(0), 5, 0, 0.5, sentinel(24)], 'complete!\n'],
    [[new ArrayBuffer(0), 0, 0, 0.5, sentinel(24)], 'complete!\n'],
    [[new ArrayBuffer(0), 2, -3, 0.5, sentinel(24)], 'complete!\n'],
    [[new ArrayBuffer(0), 0, 3, 0.5, sentinel(24)], 'y=0 0.000000%\ny=1 33.333332%\ny=2 66.666664%\ncomplete!\n'],
    [[new ArrayBuffer(0), -2, 2, 0.5, sentinel(24)], 'y=0 0.000000%\ny=1 50.000000%\ncomplete!\n'],
    [[randomMap(1, 4, 3), 1, 4, 0.5, sentinel(48)],
      'y=0 0.000000%\ny=1 25.000000%\ny=2 50.000000%\ny=3 75.000000%\ncomplete!\n'],
  ];
  const runs = callEach(cases.map(([args]) => args));
  runs.forEach((run, k) => {
    assert.equal(run.stdout, cases[k][1], `case ${k}`);
    if (k < 5) assertUntouched(run.args[4], 0, `case ${k} wrote`);
  });
});

test('roughness r and -r give the same bits', () => {
  const input = randomMap(6, 5, 4);
  const roughness = [0.3, 0.75, 1, 1.6, 0];
  const runs = callEach(roughness.flatMap((r) => [[input, 6, 5, r, new ArrayBuffer(360)],
    [input, 6, 5, -r, new ArrayBuffer(360)]]));
  roughness.forEach((r, k) => {
    const plus = new Float32Array(runs[2 * k].args[4]);
    const minus = new Float32Array(runs[2 * k + 1].args[4]);
    assert.ok(plus.every(Number.isFinite), `roughness ${r}`);
    assert.deepEqual(bits(minus), bits(plus), `roughness ${r}`);
  });
  // Different roughness does change the result, or the comparison proves nothing.
  assert.notDeepEqual(bits(new Float32Array(runs[0].args[4])), bits(new Float32Array(runs[2].args[4])));
});

// The image lookup along (x, y, z), as the source does it, in float32 steps.
function lookup(px, width, height, x, y, z) {
  const yc = Math.min(1, Math.max(-1, y));
  const v = f(f(Math.acos(yc)) / PI);
  const u = f(f(f(Math.atan2(z, x)) / TWO_PI) + 0.5);
  const xf = f((width - 1) * u);
  const yf = f((height - 1) * v);
  const x0 = Math.trunc(xf);
  const y0 = Math.trunc(yf);
  const x1 = Math.min(x0 + 1, width - 1);
  const y1 = Math.min(y0 + 1, height - 1);
  const fx = f(xf - x0);
  const fy = f(yf - y0);
  const at = (i, j, c) => px[(i * width + j) * 3 + c];
  return [0, 1, 2].map((c) => {
    const top = f(f(f(at(y0, x1, c) - at(y0, x0, c)) * fx) + at(y0, x0, c));
    const bottom = f(f(f(at(y1, x1, c) - at(y1, x0, c)) * fx) + at(y1, x0, c));
    return f(f(f(bottom - top) * fy) + top);
  });
}

// Pixel directions from running float32 sums of 1/width and 1/height.
function pixelDirections(width, height) {
  const du = f(1 / width);
  const dv = f(1 / height);
  const dirs = [];
  let v = 0;
  for (let y = 0; y < height; y++) {
    const theta = f(v * PI);
    const s = f(Math.sin(theta));
    const c = f(Math.cos(theta));
    let u = 0;
    for (let x = 0; x < width; x++) {
      const phi = f(f(f(u - 0.5) * 2) * PI);
      dirs.push([f(f(Math.cos(phi)) * s), c, f(f(Math.sin(phi)) * s)]);
      u = f(u + du);
    }
    v = f(v + dv);
  }
  return dirs;
}

test('roughness 0 gives the source lookup along each pixel direction', () => {
  // Continuous across the seam (first column = last) and constant on the pole
  // rows, so the rounding of the light directions cannot jump between texels.
  const smooth = (width, height) => mapOf(width, height, (i, j) => {
    const a = Math.sin((Math.PI * i) / (height - 1));
    const b = (2 * Math.PI * j) / (width - 1);
    return [1 + 0.5 * a * Math.cos(b), 2 + i / (height - 1), 0.5 + 0.25 * a * Math.sin(b)];
  });
  // The average of 1024 nearly equal float32 terms, each rounded, over a sum of
  // weights rounded the same way: a few hundred ulps of slack at most.
  const threshold = 2e-5;
  const sizes = [[8, 4], [7, 5], [12, 9]];
  const inputs = sizes.map(([w, h]) => smooth(w, h));
  const runs = callEach(sizes.map(([w, h], k) => [inputs[k], w, h, 0, new ArrayBuffer(w * h * 12)]));
  sizes.forEach(([w, h], k) => {
    const px = new Float32Array(inputs[k]);
    const out = new Float32Array(runs[k].args[4]);
    pixelDirections(w, h).forEach(([x, y, z], p) => {
      const want = lookup(px, w, h, x, y, z);
      for (let c = 0; c < 3; c++) {
        const got = out[p * 3 + c];
        assert.ok(Math.abs(got - want[c]) <= threshold * Math.abs(want[c]),
          `${w}x${h} pixel ${p} channel ${c}: ${got} vs ${want[c]}`);
      }
    });
  });
});

test('a constant map stays constant, also where light directions round past a pole', () => {
  // Power-of-two channels make every product and partial sum scale exactly, so
  // the quotient is the constant to the bit; the third channel rounds.
  const constant = [0.5, 4, 1.7];
  // 1024 rounded additions in the sum and in the weight: 1024 * 2^-24 relative.
  const threshold = 1024 * 2 ** -24;
  // Without the clamp 16x78 at 0.05 and 37x29 at 1 give NaN pixels (shown natively).
  const cases = [[16, 78, 0.05], [37, 29, 1], [16, 78, 0], [37, 29, 0.01], [37, 29, 0.05], [16, 78, 1]];
  const runs = callEach(cases.map(([w, h, r]) => [mapOf(w, h, () => constant), w, h, r, new ArrayBuffer(w * h * 12)]));
  cases.forEach(([w, h, r], k) => {
    const out = new Float32Array(runs[k].args[4]);
    for (let p = 0; p < w * h; p++) {
      const where = `${w}x${h} roughness ${r} pixel ${p}`;
      assert.equal(out[p * 3], 0.5, where);
      assert.equal(out[p * 3 + 1], 4, where);
      assert.ok(Math.abs(out[p * 3 + 2] - 1.7) <= threshold * 1.7, `${where}: ${out[p * 3 + 2]}`);
    }
  });
});

test('a view means exactly its own bytes, for the map read and the map written', () => {
  const { result, stdout } = runRaw(`
    const fs = require('node:fs');
    const w = 3, h = 2, n = w * h * 3;
    const plainOut = new ArrayBuffer(n * 4);
    m.prefilter(input.map, w, h, 0.4, plainOut);
    // The map sits 3 floats into a buffer padded with NaN on both sides.
    const inBuf = new ArrayBuffer((n + 6) * 4);
    new Float32Array(inBuf).fill(NaN);
    const inView = new Float32Array(inBuf, 12, n);
    inView.set(new Float32Array(input.map));
    const outBuf = new ArrayBuffer((n + 5) * 4);
    new Float32Array(outBuf).fill(${SENTINEL});
    fs.writeSync(1, '${MARK.trim()}\\n');
    m.prefilter(inView, w, h, 0.4, new Float32Array(outBuf, 8, n));
    fs.writeSync(1, '${MARK.trim()}\\n');
    m.prefilter(new DataView(inBuf, 12, n * 4), w, h, 0.4, new DataView(outBuf, 8, n * 4 - 4));
    fs.writeSync(1, '${MARK.trim()}\\n');
    m.prefilter(new Uint8Array(inBuf, 12, n * 4 - 1), w, h, 0.4, new Float32Array(outBuf, 8, n));
    return { plainOut, outBuf };
  `, { map: randomMap(3, 2, 5) });
  assert.deepEqual(stdout.split(MARK), [
    progress(2),
    progress(2),
    'out buffer size [68] too small! should 72 \n',
    'in buffer size [71] too small! should 72 \n',
  ]);
  const plain = new Float32Array(result.plainOut);
  const all = new Float32Array(result.outBuf);
  assert.ok(plain.every(Number.isFinite), 'the NaN padding was never read');
  assert.deepEqual(bits(all.subarray(2, 2 + 18)), bits(plain));
  assert.deepEqual(bits(all.subarray(0, 2)), [sentinelBits, sentinelBits]);
  assert.deepEqual(bits(all.subarray(20)), [sentinelBits, sentinelBits, sentinelBits]);
});
