'use strict';
// The raw functions at the corners of their contract, through the module
// itself (argument decoding included): nextlevel's output size for sizes of
// any sign, and calcSH9 with matbuff over the map's own memory.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runRaw } = require('../helpers/child.js');

// nextlevel's required output is int32 arithmetic on the sizes: 12 bytes per
// pair of a map one pixel wide or high, so a negative size may need a
// positive count. Such a call is refused like any other whose output is
// short; one that passes has no pixels to read or write.
test('nextlevel checks the output of sizes of any sign, and reads and writes nothing without pixels', () => {
  const cases = [
    // [width, height, output view, printed line]
    [1, -2147483647, 'Int16Array(0)', 'out buffer size [0] too small, should:12\n'],
    [1, -2147483647, 'Float32Array(3)', ''],
    [-2147483647, 1, 'Uint8Array(11)', 'out buffer size [11] too small, should:12\n'],
    // A pair count of -1073741822 (24 bytes); read as 1 pair it averaged two
    // pixels of an empty input.
    [1, -2147483645, 'Float32Array(3)', 'out buffer size [12] too small, should:24\n'],
    [1, -2147483645, 'Float32Array(6)', ''],
    [-1431655765, 1, 'Int32Array(1)', 'out buffer size [4] too small, should:8\n'],
    [1, -357913942, 'Float32Array(0)', 'out buffer size [0] too small, should:2147483644\n'],
    [1, -357913940, 'Int16Array(0)', ''],
    [1, -(2 ** 31), 'Int16Array(0)', ''],
    [-4, -4, 'Float32Array(11)', 'out buffer size [44] too small, should:48\n'],
  ];
  const { stdout, result } = runRaw(`
    const fs = require('node:fs');
    return input.map(([w, h, view]) => {
      const [, kind, n] = /^(\\w+)\\((\\d+)\\)$/.exec(view);
      const out = new globalThis[kind](Number(n)).fill(7);
      const empty = new Float32Array(0);
      fs.writeSync(1, '#\\n');
      m.nextlevel(empty, w, h, out);
      return Array.from(out).every((v) => v === 7);
    });
  `, cases);
  assert.deepEqual(stdout.split('#\n').slice(1), cases.map((c) => c[3]));
  assert.deepEqual(result, cases.map(() => true), 'no output byte written');
});

// matbuff over part of the map: the floats of it that lie past the map's
// pixels are neither cleared nor rendered over, so they keep the matrices;
// inside, the map is rendered from the matrices as the pixels before left
// them, which differs from a render of the matrices alone.
test('calcSH9 with matbuff running past the map keeps the matrices there and renders from what it reads', () => {
  const { result } = runRaw(`
    const w = 8, h = 4, floats = w * h * 3;
    const fill = (a) => { for (let i = 0; i < a.length; i++) a[i] = 0.5 + ((i * 7) % 11) * 0.125; return a; };
    const apart = { map: fill(new Float32Array(floats)), sh: new Float32Array(27), mat: new Float32Array(48) };
    m.calcSH9(apart.map, w, h, apart.sh, apart.mat);
    const buf = new Float32Array(floats + 16);
    fill(buf.subarray(0, floats));
    const map = buf.subarray(0, floats);
    const mat = buf.subarray(floats - 32, floats + 16);
    const sh = new Float32Array(27);
    m.calcSH9(map, w, h, sh, mat);
    return { apart, sh, past: Array.from(buf.subarray(floats)), map: Array.from(map) };
  `);
  assert.deepEqual(Array.from(result.sh), Array.from(result.apart.sh), 'the projection reads the map before the matrices are written');
  assert.deepEqual(result.past, Array.from(result.apart.mat.subarray(32)), 'matrix floats past the map');
  assert.notDeepEqual(result.map, Array.from(result.apart.map), 'cleared and partly rendered-over matrices give another map');
});
