'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { runRaw } = require('../helpers/child');
const { bits } = require('../helpers/raw');

const SENTINEL_BITS = 0x7fa5a5a5;
// float32 sin/cos and the float32 angles of each pixel differ from the double
// closed form by a few ulps of values near 1.
const threshold = 1e-5;

// Fills a buffer of (width * height + extra) pixels prefilled with the sentinel.
function fill(sizes, extraPixels = 1) {
  const { stdout, result } = runRaw(`
    return input.sizes.map(([w, h]) => {
      const u = new Uint32Array((Math.max(w, 0) * Math.max(h, 0) + input.extra) * 3).fill(input.sentinel);
      m.test1(new Float32Array(u.buffer), w, h);
      return new Float32Array(u.buffer);
    });
  `, { sizes, extra: extraPixels, sentinel: SENTINEL_BITS });
  return { stdout, maps: result };
}

function closedForm(i, j, w, h) {
  const theta = Math.PI * i / h;
  const phi = 2 * Math.PI * (j / w - 0.5);
  return Math.max(0, 5 * Math.cos(theta) - 4) + Math.max(0, 4 * Math.sin(theta) * Math.cos(phi - 2.5) - 3);
}

test('row 0 is (1, 1, 1) in every column; 1 x 1 is that pixel; bytes past the map stay', () => {
  const sizes = [[1, 1], [2, 1], [3, 2], [7, 5], [8, 4], [64, 3], [1000, 2]];
  const { stdout, maps } = fill(sizes);
  assert.strictEqual(stdout, '');
  sizes.forEach(([w, h], k) => {
    assert.deepStrictEqual(Array.from(maps[k].subarray(0, w * 3)), Array(w * 3).fill(1), `${w}x${h}`);
    assert.deepStrictEqual(bits(maps[k].subarray(w * h * 3)), Array(3).fill(SENTINEL_BITS), `${w}x${h} tail`);
  });
  assert.deepStrictEqual(Array.from(maps[0].subarray(0, 3)), [1, 1, 1]);
});

test('8 x 4: the cap is row 0 only, the lobe reaches column 7 and across the seam column 0', () => {
  const { stdout, maps } = fill([[8, 4]], 0);
  assert.strictEqual(stdout, '');
  const px = (i, j) => Array.from(maps[0].subarray((i * 8 + j) * 3, (i * 8 + j) * 3 + 3));
  const zero = [0, 0, 0];
  for (let j = 0; j < 8; j++) {
    assert.deepStrictEqual(px(1, j), zero, `row 1 column ${j}`);
    assert.deepStrictEqual(px(3, j), zero, `row 3 column ${j}`);
    if (j !== 0 && j !== 7) assert.deepStrictEqual(px(2, j), zero, `row 2 column ${j}`);
  }
  const lobe7 = 4 * Math.cos(3 * Math.PI / 4 - 2.5) - 3; // about 0.96
  const lobe0 = 4 * Math.cos(-Math.PI - 2.5) - 3; // about 0.20
  assert.ok(Math.abs(lobe7 - 0.96) < 0.01 && Math.abs(lobe0 - 0.20) < 0.01);
  for (const [j, want] of [[7, lobe7], [0, lobe0]]) {
    const [r, g, b] = px(2, j);
    assert.ok(Math.abs(r - want) < threshold, `row 2 column ${j}: ${r}, want ${want}`);
    assert.ok(r === g && g === b);
  }
});

test('every pixel is the test light at its own angles, in three equal channels', () => {
  // Sizes that are not powers of two catch a half-pixel offset or a swapped axis.
  const sizes = [[32, 16], [13, 7], [5, 9]];
  const { maps } = fill(sizes, 0);
  sizes.forEach(([w, h], k) => {
    const map = maps[k];
    let worst = 0;
    for (let i = 0; i < h; i++) {
      for (let j = 0; j < w; j++) {
        const p = (i * w + j) * 3;
        assert.ok(Object.is(map[p], map[p + 1]) && Object.is(map[p], map[p + 2]), `${w}x${h} (${i}, ${j})`);
        worst = Math.max(worst, Math.abs(map[p] - closedForm(i, j, w, h)));
      }
    }
    assert.ok(worst < threshold, `${w}x${h}: off by ${worst}`);
  });
  // The lobe must show somewhere, or the comparison above proves little.
  assert.ok(maps[0].some((x, p) => x > 0.5 && p >= 32 * 3));
});

test('argument messages, letter for letter, and nothing written after them', () => {
  const { stdout, result } = runRaw(`
    const u = new Uint32Array(12).fill(${SENTINEL_BITS});
    const px = new Float32Array(u.buffer);
    m.test1();
    m.test1('abc', 2, 2);
    m.test1([0, 0, 0], 1, 1);
    m.test1(px);
    m.test1(px, '2', 2);
    m.test1(px, null, 2);
    m.test1(px, 2);
    m.test1(px, 2, undefined);
    m.test1(px, 2, '2');
    return u;
  `);
  assert.strictEqual(stdout,
    'param 0 error, need ArrayBuffer\n' +
    'param 0 error, need ArrayBuffer\n' +
    'param 0 error, need ArrayBuffer\n' +
    'param 1 error: width {number}\n' +
    'param 1 error: width {number}\n' +
    'param 1 error: width {number}\n' +
    'param 2 error: height {number}\n' +
    'param 2 error: height {number}\n' +
    'param 2 error: height {number}\n');
  assert.deepStrictEqual(Array.from(result), Array(12).fill(SENTINEL_BITS));
});

test('a buffer shorter than the map is refused with both byte counts, nothing written', () => {
  const { stdout, result } = runRaw(`
    return input.map(([w, h, bytes, offset]) => {
      const ab = new ArrayBuffer((Math.ceil((bytes + offset) / 4) + 4) * 4);
      new Uint32Array(ab).fill(${SENTINEL_BITS});
      m.test1(new Uint8Array(ab, offset, bytes), w, h);
      return new Uint8Array(ab);
    });
  `, [[8, 4, 383, 0], [8, 4, 380, 0], [1, 1, 11, 0], [1, 1, 0, 0], [3, 2, 60, 8], [65536, 2736, 0, 0]]);
  assert.strictEqual(stdout,
    'ibuff size [383] too small! should 384 \n' +
    'ibuff size [380] too small! should 384 \n' +
    'ibuff size [11] too small! should 12 \n' +
    'ibuff size [0] too small! should 12 \n' +
    // the view's own 60 bytes count, not the 84 of its buffer
    'ibuff size [60] too small! should 72 \n' +
    'map size 65536 x 2736 too large! should be at most 2147483647 bytes \n');
  for (const bytes of result) {
    const words = new Uint32Array(bytes.slice().buffer);
    assert.ok(words.every((x) => x === SENTINEL_BITS));
  }
});

test('a width or height of 0 or below writes and prints nothing', () => {
  const sizes = [[0, 0], [0, 4], [4, 0], [-1, 4], [4, -1], [-2, -2], [-65536, -2736], [-2147483648, 1]];
  const { stdout, maps } = fill(sizes, 4);
  assert.strictEqual(stdout, '');
  sizes.forEach(([w, h], k) => {
    assert.deepStrictEqual(bits(maps[k]), Array(maps[k].length).fill(SENTINEL_BITS), `${w}x${h}`);
  });
  // An empty buffer is enough for them too.
  const { stdout: out2 } = runRaw(`
    for (const [w, h] of input) m.test1(new ArrayBuffer(0), w, h);
  `, sizes);
  assert.strictEqual(out2, '');
});
