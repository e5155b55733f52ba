'use strict';
// calcSH9: nine coefficients, three lower-triangular matrices and the map
// rendered back from them, with the refusals that leave buffers alone.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runRaw } = require('../helpers/child');
const { bits } = require('../helpers/raw');

const K0 = 0.28209479177387814;
const K1 = 0.4886025119029199;
const K2 = 1.0925484305920792;
const K20 = 0.31539156525252005;
const K22 = 0.5462742152960396;
const PAIRS = [[0, 0], [1, -1], [1, 0], [1, 1], [2, -2], [2, -1], [2, 0], [2, 1], [2, 2]];
const UPPER = [1, 2, 3, 6, 7, 11]; // (p, q) with q > p, as 4p + q

// Independent double evaluation of the real basis (m = -1 takes cos phi).
function basis(l, m, theta, phi) {
  const s = Math.sin(theta);
  const a = Math.cos(phi) * s;
  const b = Math.sin(phi) * s;
  const c = Math.cos(theta);
  switch (`${l},${m}`) {
    case '0,0': return K0;
    case '1,-1': return K1 * a;
    case '1,0': return K1 * c;
    case '1,1': return K1 * b;
    case '2,-2': return K2 * a * b;
    case '2,-1': return K2 * b * c;
    case '2,0': return K20 * (3 * c * c - 1);
    case '2,1': return K2 * a * c;
    default: return K22 * (a * a - b * b);
  }
}

// The nine-term sum at the image angles of pixel (i, j), azimuth mirrored.
function reconstruct(sh, ch, i, j, width, height) {
  const theta = Math.PI * i / height;
  const phi = 2 * Math.PI * (j / width - 0.5);
  let sum = 0;
  PAIRS.forEach(([l, m], k) => { sum += sh[k * 3 + ch] * basis(l, m, theta, -phi); });
  return sum;
}

const prelude = `
const fs = require('node:fs');
const mark = (name) => fs.writeSync(1, '#' + name + '\\n');
const same = (a, b) => Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.byteLength),
                                      Buffer.from(b.buffer, b.byteOffset, b.byteLength)) === 0;
function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}
function randomMap(width, height, seed, lo = 0, hi = 1) {
  const r = rng(seed);
  return new Float32Array(Math.max(0, width * height * 3)).map(() => lo + (hi - lo) * r());
}
// Runs calcSH9 with fresh 108- and 192-byte records; returns all three buffers.
function run(map, width, height) {
  const sh = new Float32Array(27).fill(-5);
  const mat = new Float32Array(48).fill(-5);
  m.calcSH9(map.buffer, width, height, sh.buffer, mat.buffer);
  return { map, sh, mat };
}
`;

function expectedOutput(cases, line) {
  return cases.map((c) => `#${c.name}\n${line(c)}`).join('');
}

test('the six elements above the diagonal are +0.0 for every map', () => {
  const maps = [
    { name: 'random 16 x 8', width: 16, height: 8, fill: 'random' },
    { name: 'random 5 x 3, signed', width: 5, height: 3, fill: 'signed' },
    { name: 'constant', width: 9, height: 5, fill: 'constant' },
    { name: 'zero', width: 4, height: 4, fill: 'zero' },
    { name: 'with NaN', width: 6, height: 4, fill: 'nan' },
    { name: 'with Infinity', width: 6, height: 4, fill: 'inf' },
    { name: '1 x 1', width: 1, height: 1, fill: 'random' },
    { name: 'height 1', width: 7, height: 1, fill: 'random' },
    { name: 'width 0', width: 0, height: 4, fill: 'random' },
    { name: 'height -2', width: 3, height: -2, fill: 'random' },
    { name: 'both negative', width: -3, height: -2, fill: 'random' },
  ];
  const { stdout, result } = runRaw(prelude + `
    return input.map((c) => {
      const n = Math.max(c.width * c.height, 4);
      let map = c.fill === 'signed' ? randomMap(n, 1, 7, -1, 1) : randomMap(n, 1, 3);
      if (c.fill === 'constant') map.fill(0.625);
      if (c.fill === 'zero') map.fill(0);
      if (c.fill === 'nan') map[17] = NaN;
      if (c.fill === 'inf') map[5] = Infinity;
      return run(map, c.width, c.height).mat;
    });
  `, maps);
  assert.equal(stdout, '');
  result.forEach((mat, k) => {
    const b = bits(mat);
    for (let ch = 0; ch < 3; ch++) {
      for (const e of UPPER) assert.equal(b[16 * ch + e], 0, `${maps[k].name}: channel ${ch} element ${e}`);
    }
  });
});

// Float32 angles and matrix elements, a float32 quadratic form: each rounds
// relative to the terms' magnitude, a few ulps of a value of order 1.
const renderTolerance = 2e-5;

test('the re-rendered map is the nine-term sum at each pixel, clamped at zero per channel', () => {
  const { stdout, result } = runRaw(prelude + `
    // r: one column of ones, whose reconstruction dips below zero across the
    // sphere; g constant, b a soft gradient: both stay positive.
    const mixed = new Float32Array(16 * 8 * 3);
    for (let i = 0; i < 8; i++) for (let j = 0; j < 16; j++) {
      const p = (i * 16 + j) * 3;
      mixed[p] = j === 8 ? 1 : 0;
      mixed[p + 1] = 2;
      mixed[p + 2] = 1 + j / 32;
    }
    // Values in [1, 2]: the reconstruction stays positive, nothing is clamped.
    return { positive: run(randomMap(24, 12, 99, 1, 2), 24, 12), mixed: run(mixed, 16, 8) };
  `);
  assert.equal(stdout, '');

  const { positive } = result;
  for (let i = 0; i < 12; i++) {
    for (let j = 0; j < 24; j++) {
      for (let ch = 0; ch < 3; ch++) {
        const want = reconstruct(positive.sh, ch, i, j, 24, 12);
        const got = positive.map[(i * 24 + j) * 3 + ch];
        assert.ok(want > 0.5 && Math.abs(got - want) < renderTolerance,
          `pixel (${i}, ${j}) channel ${ch}: ${got}, sum ${want}`);
      }
    }
  }

  const { mixed } = result;
  const mixedBits = bits(mixed.map);
  let clampedR = 0;
  for (let i = 0; i < 8; i++) {
    for (let j = 0; j < 16; j++) {
      for (let ch = 0; ch < 3; ch++) {
        const want = reconstruct(mixed.sh, ch, i, j, 16, 8);
        const p = (i * 16 + j) * 3 + ch;
        const where = `pixel (${i}, ${j}) channel ${ch}: ${mixed.map[p]}, sum ${want}`;
        if (want < -renderTolerance) {
          assert.equal(mixedBits[p], 0, where);
          assert.equal(ch, 0, where);
          clampedR++;
          assert.ok(mixed.map[p + 1] > 1 && mixed.map[p + 2] > 0.5, `g and b kept at ${where}`);
        } else if (want > renderTolerance) {
          assert.ok(Math.abs(mixed.map[p] - want) < renderTolerance, where);
        } else {
          assert.ok(Math.abs(mixed.map[p]) < renderTolerance, where);
        }
      }
    }
  }
  assert.ok(clampedR > 0, 'the fixture must clamp some red pixels');
});

// The projection rounds a double sum to float32 once; the quadrature's own
// band-1 sums cancel to ~1e-16 and the float32 pi shifts them by ~1e-7.
const coefficientTolerance = 1e-6;

test('a constant map v gives (0, 0) = 2 sqrt(pi) v, band 1 = 0 and element (3, 3) = v', () => {
  const cases = [
    { width: 16, height: 8, v: [1, 0.25, 3] },
    { width: 9, height: 5, v: [0.5, 100, 1e-3] },
    { width: 64, height: 32, v: [7, 7, 7] },
  ];
  const { result } = runRaw(prelude + `
    return input.map((c) => {
      const map = new Float32Array(c.width * c.height * 3);
      for (let p = 0; p < c.width * c.height; p++) map.set(c.v, p * 3);
      return run(map, c.width, c.height);
    });
  `, cases);
  result.forEach(({ sh, mat }, k) => {
    const { width, height, v } = cases[k];
    for (let ch = 0; ch < 3; ch++) {
      const where = `${width} x ${height}, channel ${ch}`;
      const want00 = 2 * Math.sqrt(Math.PI) * v[ch];
      assert.ok(Math.abs(sh[ch] - want00) <= coefficientTolerance * want00, `${where}: L00 ${sh[ch]}`);
      for (const kk of [1, 2, 3]) {
        assert.ok(Math.abs(sh[kk * 3 + ch]) <= coefficientTolerance * v[ch], `${where}: band-1 entry ${kk} ${sh[kk * 3 + ch]}`);
      }
      const m33 = mat[16 * ch + 15];
      assert.ok(Math.abs(m33 - v[ch]) <= coefficientTolerance * v[ch], `${where}: M(3,3) ${m33}`);
    }
  });
});

test('one column or one row of ones gives the band-1 signs of its direction', () => {
  // Entries: 1 = (1,-1) the cos phi term, 2 = (1,0) the polar term, 3 = (1,1) the
  // mirrored sin phi term. Column 8 looks along +x, 4 along -z, 12 along +z, 0 along -x.
  const cases = [
    { name: 'column 8', column: 8, positive: [1], zero: [3] },
    { name: 'column 4', column: 4, positive: [3], zero: [1] },
    { name: 'column 12', column: 12, negative: [3], zero: [1] },
    { name: 'column 0', column: 0, negative: [1], zero: [3] },
    { name: 'row 1', row: 1, positive: [2], zero: [1, 3] },
    { name: 'row 6', row: 6, negative: [2], zero: [1, 3] },
  ];
  const { result } = runRaw(prelude + `
    const shOf = (c) => {
      const map = new Float32Array(16 * 8 * 3);
      for (let i = 0; i < 8; i++) for (let j = 0; j < 16; j++) {
        if (j === c.column || i === c.row) map.fill(1, (i * 16 + j) * 3, (i * 16 + j) * 3 + 3);
      }
      return run(map, 16, 8).sh;
    };
    return { cases: input.map(shOf), row0: shOf({ row: 0 }) };
  `, cases);
  result.cases.forEach((sh, k) => {
    const c = cases[k];
    for (let ch = 0; ch < 3; ch++) {
      const at = (e) => sh[e * 3 + ch];
      for (const e of c.positive || []) assert.ok(at(e) > 0.1, `${c.name}: entry ${e} = ${at(e)}`);
      for (const e of c.negative || []) assert.ok(at(e) < -0.1, `${c.name}: entry ${e} = ${at(e)}`);
      for (const e of c.zero) assert.ok(Math.abs(at(e)) < coefficientTolerance, `${c.name}: entry ${e} = ${at(e)}`);
    }
  });
  // Row 0 lies at theta = 0 and carries no weight.
  assert.ok(Array.from(result.row0).every((x) => x === 0), `row 0: ${Array.from(result.row0)}`);
});

test('a zero map gives zero coefficients, zero matrices and a zero map', () => {
  const { stdout, result } = runRaw(prelude + `
    return [[16, 8], [3, 2], [1, 5]].map(([w, h]) => run(new Float32Array(w * h * 3), w, h));
  `);
  assert.equal(stdout, '');
  for (const { map, sh, mat } of result) {
    // Either sign of zero: (1, 1) is -0 - 0 and the clamp keeps -0.
    for (const [name, arr] of [['sh', sh], ['mat', mat], ['map', map]]) {
      assert.ok(Array.from(arr).every((x) => x === 0), `${name}: ${Array.from(arr)}`);
    }
  }
});

test('maps without weight give NaN coefficients; only a positive size is cleared and rendered', () => {
  const cases = [
    { name: 'height 1', width: 7, height: 1, rendered: true },
    { name: 'width 0', width: 0, height: 4 },
    { name: 'height 0', width: 4, height: 0 },
    { name: 'height -2', width: 3, height: -2 },
    { name: 'both negative', width: -3, height: -2 },
    { name: 'both INT32_MIN', width: NaN, height: -Infinity },
  ];
  const { stdout, result } = runRaw(prelude + `
    return input.map((c) => {
      const map = randomMap(8, 3, 5);
      const before = map.slice();
      const out = run(map, c.width, c.height);
      return { ...out, kept: same(map, before) };
    });
  `, cases);
  assert.equal(stdout, '');
  result.forEach(({ map, sh, mat, kept }, k) => {
    const c = cases[k];
    assert.ok(Array.from(sh).every(Number.isNaN), `${c.name}: coefficients ${Array.from(sh)}`);
    for (let e = 0; e < 48; e++) {
      if (UPPER.includes(e % 16)) assert.equal(bits(mat)[e], 0, `${c.name}: element ${e}`);
      else assert.ok(Number.isNaN(mat[e]), `${c.name}: element ${e} = ${mat[e]}`);
    }
    if (c.rendered) {
      assert.ok(Array.from(map.subarray(0, 21)).every(Number.isNaN), `${c.name}: the row is rewritten as NaN`);
      assert.ok(Array.from(map.subarray(21)).every((x) => !Number.isNaN(x)), `${c.name}: nothing past the row`);
    } else {
      assert.ok(kept, `${c.name}: ibuff keeps its data`);
    }
  });
});

test('shbuff and matbuff lengths: messages, and which buffers change', () => {
  const cases = [
    { name: 'shbuff 107', sh: 107, mat: 192, line: 'error buffer too small! 107:108\n' },
    { name: 'shbuff 0', sh: 0, mat: 192, line: 'error buffer too small! 0:108\n' },
    { name: 'matbuff 191', sh: 108, mat: 191, line: 'buffer too small :191:192\n' },
    { name: 'matbuff 0, shbuff long', sh: 400, mat: 0, line: 'buffer too small :0:192\n' },
    { name: 'exact', sh: 108, mat: 192, line: '' },
    { name: 'longer', sh: 120, mat: 200, line: '' },
  ];
  const { stdout, result } = runRaw(prelude + `
    const fresh = () => randomMap(12, 6, 21, 0, 4);
    const ref = run(fresh(), 12, 6);
    const bytes = (a) => new Uint8Array(a.buffer, a.byteOffset, a.byteLength);
    return input.map((c) => {
      const map = fresh();
      const sh = new Uint8Array(c.sh).fill(0xa5);
      const mat = new Uint8Array(c.mat).fill(0x5a);
      mark(c.name);
      m.calcSH9(map.buffer, 12, 6, sh.buffer, mat.buffer);
      const untouched = (b, v, from = 0) => b.subarray(from).every((x) => x === v);
      return {
        mapRendered: same(map, ref.map),
        mapKept: same(map, fresh()),
        shWritten: c.sh >= 108 && Buffer.compare(sh.subarray(0, 108), bytes(ref.sh)) === 0,
        shTailKept: untouched(sh, 0xa5, Math.min(108, c.sh)),
        shKept: untouched(sh, 0xa5),
        matWritten: c.mat >= 192 && Buffer.compare(mat.subarray(0, 192), bytes(ref.mat)) === 0,
        matTailKept: untouched(mat, 0x5a, Math.min(192, c.mat)),
        matKept: untouched(mat, 0x5a),
      };
    });
  `, cases);
  assert.equal(stdout, expectedOutput(cases, (c) => c.line));
  const expected = {
    'shbuff 107': { sh: 'kept', mat: 'kept', map: 'kept' },
    'shbuff 0': { sh: 'kept', mat: 'kept', map: 'kept' },
    'matbuff 191': { sh: 'written', mat: 'kept', map: 'kept' },
    'matbuff 0, shbuff long': { sh: 'written', mat: 'kept', map: 'kept' },
    exact: { sh: 'written', mat: 'written', map: 'rendered' },
    longer: { sh: 'written', mat: 'written', map: 'rendered' },
  };
  result.forEach((r, k) => {
    const c = cases[k];
    const want = expected[c.name];
    assert.ok(want.sh === 'kept' ? r.shKept : r.shWritten && r.shTailKept, `${c.name}: shbuff ${want.sh}`);
    assert.ok(want.mat === 'kept' ? r.matKept : r.matWritten && r.matTailKept, `${c.name}: matbuff ${want.mat}`);
    assert.ok(want.map === 'kept' ? r.mapKept : r.mapRendered, `${c.name}: ibuff ${want.map}`);
  });
});

test('argument messages and the map measure change no buffer', () => {
  const tooLarge = (w, h) => `map size ${w} x ${h} too large! should be at most 2147483647 bytes \n`;
  const cases = [
    { name: 'no arguments', args: 'return []', line: 'param 0 error, need ArrayBuffer\n' },
    { name: 'ibuff a string', args: 'return ["map", 4, 2, sh, mat]', line: 'param 0 error, need ArrayBuffer\n' },
    { name: 'width a string', args: 'return [map, "4", 2, sh, mat]', line: 'param ##arg## error: width {number}\n' },
    { name: 'height a string', args: 'return [map, 4, "2", sh, mat]', line: 'param ##arg## error: width {number}\n' },
    { name: 'height missing', args: 'return [map, 4]', line: 'param ##arg## error: width {number}\n' },
    { name: 'shbuff an array', args: 'return [map, 4, 2, [0], mat]', line: 'param 3 error, need ArrayBuffer\n' },
    { name: 'four arguments', args: 'return [map, 4, 2, sh]', line: 'param 4 error, need ArrayBuffer\n' },
    { name: 'matbuff null', args: 'return [map, 4, 2, sh, null]', line: 'param 4 error, need ArrayBuffer\n' },
    { name: 'ibuff four bytes short', args: 'return [map.subarray(0, 23), 4, 2, sh, mat]', line: 'ibuff size [92] too small! should 96 \n' },
    { name: 'ibuff one row short', args: 'return [map, 4, 3, sh, mat]', line: 'ibuff size [96] too small! should 144 \n' },
    // The map is measured before the records.
    { name: 'short ibuff and short shbuff', args: 'return [map, 4, 3, new Float32Array(26), mat]', line: 'ibuff size [96] too small! should 144 \n' },
    { name: 'map too large', args: 'return [map, 65536, 4096, sh, mat]', line: tooLarge(65536, 4096) },
  ];
  const { stdout, result } = runRaw(prelude + `
    return input.map((c) => {
      const map = randomMap(4, 2, 1);
      const sh = new Float32Array(27).fill(-5);
      const mat = new Float32Array(48).fill(-5);
      const before = map.slice();
      const args = new Function('map', 'sh', 'mat', c.args)(map, sh, mat);
      mark(c.name);
      const ret = m.calcSH9(...args);
      return ret === undefined && same(map, before) && sh.every((x) => x === -5) && mat.every((x) => x === -5);
    });
  `, cases);
  assert.equal(stdout, expectedOutput(cases, (c) => c.line));
  result.forEach((ok, k) => assert.ok(ok, cases[k].name));
});

test('a view over part of a buffer is projected and rendered on its own bytes only', () => {
  const { stdout, result } = runRaw(prelude + `
    const own = randomMap(10, 5, 77, 0, 3);
    const alone = run(own.slice(), 10, 5);
    const whole = new Float32Array(own.length + 40).fill(NaN);
    const view = whole.subarray(16, 16 + own.length);
    view.set(own);
    const sh = new Float32Array(27), mat = new Float32Array(48);
    m.calcSH9(view, 10, 5, sh, mat);
    const outside = [...whole.subarray(0, 16), ...whole.subarray(16 + own.length)];
    return { sameSh: same(sh, alone.sh), sameMat: same(mat, alone.mat), sameMap: same(view, alone.map),
             outsideKept: outside.every(Number.isNaN) };
  `);
  assert.equal(stdout, '');
  assert.deepEqual(result, { sameSh: true, sameMat: true, sameMap: true, outsideKept: true });
});

test('matrices written inside the map are cleared with it before the map is rendered back', () => {
  // The map is cleared before the matrices are read back for rendering, so a
  // matbuff inside ibuff renders from zero matrices; beside it, from the real ones.
  const { result } = runRaw(`
    const w = 8, h = 4;
    const fill = (a) => { for (let i = 0; i < a.length; i++) a[i] = 1 + (i % 7) * 0.25; return a; };
    const inside = fill(new Float32Array(w * h * 3));
    m.calcSH9(inside, w, h, new Float32Array(27), inside.subarray(12, 12 + 48));
    const apart = fill(new Float32Array(w * h * 3));
    const mat = new Float32Array(48);
    m.calcSH9(apart, w, h, new Float32Array(27), mat);
    return { inside, apart, mat };
  `);
  assert.ok(result.inside.every((v) => Object.is(v, 0)), 'rendered from zero matrices');
  assert.ok(result.apart.some((v) => v > 0), 'rendered from the real matrices');
  assert.ok(result.mat[15] > 0);
});

test('a matbuff that runs into the map is read as the pixels overwrite it', () => {
  // The r matrix lies before the map, g and b in its first 32 floats, which the
  // clear zeroes. On the pole row (a = b = 0, c = 1) a pixel's g is then
  // M_g(2,2) + M_g(2,3) + M_g(3,2) + M_g(3,3): the floats of pixels 3, 4 and 5
  // once they are rendered, so pixel 6 reads pixel 5's r. A copy of the
  // matrices taken before the first pixel would give 0 there.
  const { result } = runRaw(`
    const w = 8, h = 4;
    const buf = new Float32Array(16 + w * h * 3);
    const map = buf.subarray(16);
    map.fill(1);
    m.calcSH9(map, w, h, new Float32Array(27), buf.subarray(0, 48));
    return Array.from(map.subarray(0, 8 * 3));
  `);
  const px = (p, c) => result[p * 3 + c];
  assert.ok(px(5, 0) > 0, `pixel 5 r ${px(5, 0)}`);
  assert.ok(Object.is(px(6, 1), px(5, 0)), `pixel 6 g ${px(6, 1)} reads pixel 5 r ${px(5, 0)}`);
});
