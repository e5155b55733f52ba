'use strict';
// getCubmap: face size from the output length, its refusals, face numbers and
// the direction each face pixel samples.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runRaw } = require('../helpers/child');

const notMultipleOf12 = (n) => `out buffer size error，${n}, 应该是12的倍数把最起码。\n`;
const badFaceSize = (n) => `cubmap的宽度不能超过 1024， 不能小于8,要求的是 ${n}\n`;

// Shared by every child: a marker line between cases so one process can run a
// whole table and each case's output is still asserted exactly.
const prelude = `
const fs = require('node:fs');
const mark = (name) => fs.writeSync(1, '#' + name + '\\n');
const sameBytes = (a, b) => Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.byteLength),
                                          Buffer.from(b.buffer, b.byteOffset, b.byteLength)) === 0;
// Pixel (i, j) holds (j, i, 0): a bilinear sample reads back its own column
// and row position, so r / (width - 1) is u and g / (height - 1) is v.
function positionMap(width, height) {
  const px = new Float32Array(width * height * 3);
  for (let i = 0; i < height; i++) for (let j = 0; j < width; j++) {
    px[(i * width + j) * 3] = j;
    px[(i * width + j) * 3 + 1] = i;
  }
  return px;
}
function patterned(bytes) {
  const b = new Uint8Array(bytes);
  for (let k = 0; k < bytes; k++) b[k] = (k * 37 + 11) & 255;
  return b;
}
`;

function expectedOutput(cases, line) {
  return cases.map((c) => `#${c.name}\n${line(c)}`).join('');
}

test('face size follows the output length alone, and a constant map gives exactly that constant', () => {
  const sizes = [8, 16, 32, 64, 128, 256, 512, 1024];
  const maps = [[1, 1], [5, 3], [2, 7], [16, 8], [1, 9], [9, 1], [3, 3], [64, 32]];
  const { stdout, result } = runRaw(prelude + `
    const colour = [Math.fround(0.1), 7.25, -2.5];
    const out = [];
    input.sizes.forEach((size, k) => {
      const [width, height] = input.maps[k];
      const map = new Float32Array(width * height * 3);
      for (let p = 0; p < width * height; p++) map.set(colour, p * 3);
      // Faces at the small sizes all six; one each at the large ones.
      const faces = size <= 16 ? [0, 1, 2, 3, 4, 5] : [k % 6];
      for (const dir of faces) {
        const face = new Float32Array(size * size * 3).fill(NaN);
        m.getCubmap(map.buffer, width, height, dir, face.buffer);
        let wrong = 0;
        for (let p = 0; p < size * size; p++) {
          for (let c = 0; c < 3; c++) if (!Object.is(face[p * 3 + c], colour[c])) wrong++;
        }
        out.push({ size, dir, wrong });
      }
    });
    return out;
  `, { sizes, maps });
  assert.equal(stdout, '');
  assert.equal(result.length, 12 + 6);
  for (const r of result) assert.equal(r.wrong, 0, `face ${r.dir} at size ${r.size}`);
});

test('refused output lengths print their message and leave obuff untouched', () => {
  const cases = [
    { name: '100 bytes', bytes: 100, line: notMultipleOf12(100) },
    { name: '769 bytes', bytes: 769, line: notMultipleOf12(769) },
    { name: '1200 bytes (100 pixels)', bytes: 1200, line: badFaceSize(10) },
    { name: '1536 bytes (128 pixels)', bytes: 1536, line: badFaceSize(11) },
    { name: '0 bytes', bytes: 0, line: badFaceSize(0) },
    { name: 'one pixel', bytes: 12, line: badFaceSize(1) },
    { name: '4 x 4 face', bytes: 4 * 4 * 12, line: badFaceSize(4) },
    { name: '2048 x 2048 face', bytes: 2048 * 2048 * 12, line: badFaceSize(2048) },
    // The size is judged before the face number and before the map.
    { name: 'bad size, bad dir', bytes: 100, dir: 9, line: notMultipleOf12(100) },
    { name: 'bad size, empty map', bytes: 1200, width: 0, line: badFaceSize(10) },
  ];
  const { stdout, result } = runRaw(prelude + `
    const map = positionMap(4, 2);
    return input.map((c) => {
      const obuff = patterned(c.bytes);
      const before = obuff.slice();
      mark(c.name);
      m.getCubmap(map.buffer, c.width ?? 4, 2, c.dir ?? 0, obuff.buffer);
      return sameBytes(obuff, before);
    });
  `, cases);
  assert.equal(stdout, expectedOutput(cases, (c) => c.line));
  result.forEach((untouched, k) => assert.ok(untouched, cases[k].name));
});

test('a map that is empty, too large to address or longer than ibuff is refused before the face number', () => {
  const atLeast1 = (w, h) => `map size ${w} x ${h} error: width and height must be at least 1\n`;
  const tooLarge = (w, h) => `map size ${w} x ${h} too large! should be at most 2147483647 bytes \n`;
  const short = (have, need) => `ibuff size [${have}] too small! should ${need} \n`;
  // dir 6 would print "not implement!" if any of these got through.
  const cases = [
    { name: 'width 0', width: 0, height: 4, line: atLeast1(0, 4) },
    { name: 'height 0', width: 4, height: 0, line: atLeast1(4, 0) },
    { name: 'width -3', width: -3, height: 2, line: atLeast1(-3, 2) },
    { name: 'both negative', width: -4, height: -2, line: atLeast1(-4, -2) },
    { name: 'width NaN', width: NaN, height: 2, line: atLeast1(-2147483648, 2) },
    { name: 'overflow', width: 65536, height: 4096, line: tooLarge(65536, 4096) },
    { name: 'one past int32', width: 178956971, height: 1, line: tooLarge(178956971, 1) },
    { name: 'largest map, short buffer', width: 178956970, height: 1, line: short(96, 2147483640) },
    { name: 'four bytes short', width: 4, height: 2, ibuffBytes: 92, line: short(92, 96) },
    // A view counts with its own length, not its buffer's.
    { name: 'short view of a long buffer', width: 4, height: 3, view: true, line: short(96, 144) },
  ];
  const { stdout, result } = runRaw(prelude + `
    return input.map((c) => {
      let ibuff = new Float32Array((c.ibuffBytes ?? 96) / 4).fill(1);
      if (c.view) ibuff = new Float32Array(1000).fill(1).subarray(8, 32);
      const obuff = patterned(768);
      const before = obuff.slice();
      mark(c.name);
      m.getCubmap(c.view ? ibuff : ibuff.buffer, c.width, c.height, 6, obuff.buffer);
      return sameBytes(obuff, before);
    });
  `, cases);
  assert.equal(stdout, expectedOutput(cases, (c) => c.line));
  result.forEach((untouched, k) => assert.ok(untouched, cases[k].name));
});

test('dir outside 0..5 prints "not implement!" and others truncate toward zero', () => {
  const refused = [6, -1, NaN, 2 ** 31, -Infinity, 7.5, 1e10];
  const truncated = [[2.9, 2], [-0.5, 0], [-0.999, 0], [0.5, 0], [5.999, 5], [3.2, 3]];
  const cases = refused.map((dir) => ({ name: `dir ${dir}`, dir }));
  const { stdout, result } = runRaw(prelude + `
    // A random map tells the faces apart.
    let s = 12345;
    const map = new Float32Array(13 * 7 * 3).map(() => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const render = (dir) => {
      const face = new Float32Array(8 * 8 * 3).fill(-7);
      m.getCubmap(map.buffer, 13, 7, dir, face.buffer);
      return face;
    };
    const untouched = input.refused.map((dir, k) => {
      mark(input.cases[k].name);
      return render(dir).every((v) => v === -7);
    });
    mark('faces');
    const faces = [0, 1, 2, 3, 4, 5].map(render);
    const truncated = input.truncated.map(([dir, face]) => sameBytes(render(dir), faces[face]));
    const distinct = faces.every((f, a) => faces.every((g, b) => a === b || !sameBytes(f, g)));
    return { untouched, truncated, distinct };
  `, { refused, truncated, cases });
  assert.equal(stdout, expectedOutput(cases, () => 'not implement!\n') + '#faces\n');
  result.untouched.forEach((ok, k) => assert.ok(ok, cases[k].name));
  assert.ok(result.distinct, 'the six faces differ on a random map');
  result.truncated.forEach((ok, k) => assert.ok(ok, `dir ${truncated[k][0]} renders face ${truncated[k][1]}`));
});

test('the centre pixel of each face samples where the face axis points', () => {
  // On a 9 x 5 map u = 0.25, 0.5, 0.75, 1 land on columns 2, 4, 6, 8 and
  // v = 0, 0.5, 1 on rows 0, 2, 4, all exactly.
  const expected = [
    [4, 2], // +x: u = v = 0.5
    [6, 2], // +z: u = 0.75
    [8, 2], // -x: u = 1, the last column (z is +0)
    [2, 2], // -z: u = 0.25
    [4, 0], // +y: row 0
    [4, 4], // -y: the last row
  ];
  const { stdout, result } = runRaw(prelude + `
    const map = positionMap(9, 5);
    const out = [];
    for (const size of [8, 64, 1024]) {
      for (let dir = 0; dir < 6; dir++) {
        const face = new Float32Array(size * size * 3);
        m.getCubmap(map.buffer, 9, 5, dir, face.buffer);
        const h = size / 2;
        const p = (h * size + h) * 3;
        out.push({ size, dir, col: face[p], row: face[p + 1] });
      }
    }
    return out;
  `);
  assert.equal(stdout, '');
  for (const r of result) {
    assert.deepEqual([r.col, r.row], expected[r.dir], `face ${r.dir} at size ${r.size}`);
  }
});

// Float32 normalisation, acos, atan2 and the interpolated read-back each round
// once; a mirrored or swapped axis is off by far more.
const angleTolerance = 4e-6;

test('pixel (0, 0) of face 0 at size 8 looks along (1, 1, -1)/sqrt(3)', () => {
  const { result } = runRaw(prelude + `
    const map = positionMap(1025, 513);
    const face = new Float32Array(8 * 8 * 3);
    m.getCubmap(map.buffer, 1025, 513, 0, face.buffer);
    return [face[0] / 1024, face[1] / 512];
  `);
  const [u, v] = result;
  assert.equal(u, 3 / 8);
  assert.ok(Math.abs(v - Math.acos(1 / Math.sqrt(3)) / Math.PI) < angleTolerance, `v = ${v}`);
});

test('every pixel of every face samples along its face vector', () => {
  const size = 8;
  const h = size / 2;
  const vector = [
    (i, j) => [h, h - i, j - h],
    (i, j) => [h - j, h - i, h],
    (i, j) => [-h, h - i, h - j],
    (i, j) => [j - h, h - i, -h],
    (i, j) => [i - h, h, j - h],
    (i, j) => [h - i, -h, j - h],
  ];
  const { result } = runRaw(prelude + `
    const map = positionMap(1025, 513);
    return [0, 1, 2, 3, 4, 5].map((dir) => {
      const face = new Float32Array(8 * 8 * 3);
      m.getCubmap(map.buffer, 1025, 513, dir, face.buffer);
      return face;
    });
  `);
  for (let dir = 0; dir < 6; dir++) {
    const face = result[dir];
    for (let i = 0; i < size; i++) {
      for (let j = 0; j < size; j++) {
        const [x, y, z] = vector[dir](i, j);
        const len = Math.hypot(x, y, z);
        const u = Math.atan2(z, x) / (2 * Math.PI) + 0.5;
        const v = Math.acos(y / len) / Math.PI;
        const p = (i * size + j) * 3;
        const gotU = face[p] / 1024;
        const gotV = face[p + 1] / 512;
        assert.ok(Math.abs(gotU - u) < angleTolerance && Math.abs(gotV - v) < angleTolerance,
          `face ${dir} pixel (${i}, ${j}): u ${gotU} v ${gotV}, want ${u} ${v}`);
      }
    }
  }
});

test('views: only the bytes of the ibuff and obuff views are read and written', () => {
  const { stdout, result } = runRaw(prelude + `
    const colour = [0.75, -1.5, 3];
    const out = [];
    for (const [width, height] of [[1, 1], [1, 5], [6, 1], [3, 2], [7, 4]]) {
      // The map sits inside NaN: any read past either end shows up in the face.
      const whole = new Float32Array(width * height * 3 + 64).fill(NaN);
      const map = whole.subarray(32, 32 + width * height * 3);
      for (let p = 0; p < width * height; p++) map.set(colour, p * 3);
      for (let dir = 0; dir < 6; dir++) {
        const outer = new Float32Array(16 * 16 * 3 + 20).fill(-9);
        const face = outer.subarray(8, 8 + 16 * 16 * 3);
        m.getCubmap(map, width, height, dir, face);
        let wrong = 0;
        for (let p = 0; p < 16 * 16; p++) for (let c = 0; c < 3; c++) if (face[p * 3 + c] !== colour[c]) wrong++;
        const outside = [...outer.subarray(0, 8), ...outer.subarray(8 + 16 * 16 * 3)];
        out.push({ width, height, dir, wrong, outsideKept: outside.every((v) => v === -9) });
      }
    }
    return out;
  `);
  assert.equal(stdout, '');
  for (const r of result) {
    const where = `${r.width} x ${r.height} map, face ${r.dir}`;
    assert.equal(r.wrong, 0, where);
    assert.ok(r.outsideKept, where);
  }
});

test('argument messages, first bad argument only', () => {
  const cases = [
    { name: 'no arguments', args: 'return []', line: 'param 0 error: ibuff {ArrayBuffer}\n' },
    { name: 'ibuff a plain array', args: 'return [[1, 2, 3], 1, 1, 0, face]', line: 'param 0 error: ibuff {ArrayBuffer}\n' },
    { name: 'width a string', args: 'return [map, "1", 1, 0, face]', line: 'param 1 error: width {number}\n' },
    { name: 'height null', args: 'return [map, 1, null, 0, face]', line: 'param 2 error: height {number}\n' },
    { name: 'dir missing', args: 'return [map, 1, 1]', line: 'param 3 error: dir{number}\n' },
    { name: 'dir undefined, obuff bad too', args: 'return [map, 1, 1, undefined, 5]', line: 'param 3 error: dir{number}\n' },
    { name: 'obuff missing', args: 'return [map, 1, 1, 0]', line: 'param 5 error: obuff {ArrayBuffer}\n' },
    { name: 'obuff a number', args: 'return [map, 1, 1, 0, 768]', line: 'param 5 error: obuff {ArrayBuffer}\n' },
  ];
  const { stdout, result } = runRaw(prelude + `
    return input.map((c) => {
      const map = new Float32Array([1, 2, 3]);
      const face = new Float32Array(64 * 3).fill(-1);
      const args = new Function('map', 'face', c.args)(map, face);
      mark(c.name);
      const ret = m.getCubmap(...args);
      return ret === undefined && face.every((v) => v === -1) && map[0] === 1;
    });
  `, cases);
  assert.equal(stdout, expectedOutput(cases, (c) => c.line));
  result.forEach((ok, k) => assert.ok(ok, cases[k].name));
});
