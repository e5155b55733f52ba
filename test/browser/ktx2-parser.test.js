'use strict';
// The browser's KTX2 cube-map parser (lib/three/ktx2.mjs, what
// loadEnvironment reads a bake with), run in Node: our writer's cubes read
// back level by level, and damaged files give its own one-line error naming
// the file, never a read past the data or a texture of sizes the file does not
// hold. The file fuzz (test/formats/file-fuzz.test.js) runs it on damaged
// files too.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { writeKtx2, toHalf } = require('../../lib/formats/ktx2');

const parser = import(pathToFileURL(path.join(__dirname, '..', '..', 'lib', 'three', 'ktx2.mjs')).href);

// Six distinct faces of n x n RGB texels for level k.
const faces = (n, k) => Array.from({ length: 6 }, (_, f) => Float32Array.from({ length: n * n * 3 }, (_, i) => f + k / 4 + (i % 7) / 8));
const chain = (size) => Array.from({ length: Math.log2(size) + 1 }, (_, k) => faces(size >> k, k));

const toArrayBuffer = (bytes) => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);

test('a cube of our writer reads back: every level and face, half and float, and its key values', async () => {
  const { parseKtx2Cube } = await parser;
  for (const format of ['rgba16f', 'rgba32f']) {
    const levels = chain(8);
    const cube = parseKtx2Cube(toArrayBuffer(writeKtx2({ width: 8, height: 8, format, levels, keyValues: { note: 'sky' } })), 'sky.ktx2');
    assert.equal(cube.size, 8);
    assert.equal(cube.type, format === 'rgba16f' ? 'half' : 'float');
    assert.deepEqual(cube.keyValues, { KTXorientation: 'rd', KTXwriter: 'orbisene', note: 'sky' });
    assert.equal(cube.levels.length, 4);
    cube.levels.forEach((level, k) => {
      const n = 8 >> k;
      assert.equal(level.length, 6);
      level.forEach((face, f) => {
        // RGB in, RGBA out with alpha 1.
        const want = [];
        for (let i = 0; i < n * n; i++) want.push(...levels[k][f].subarray(i * 3, i * 3 + 3), 1);
        const expected = format === 'rgba16f' ? Uint16Array.from(want, toHalf) : Float32Array.from(want);
        assert.deepEqual(face, expected, `${format} level ${k} face ${f}`);
      });
    });
  }
});

const good = () => Buffer.from(writeKtx2({ width: 8, height: 8, levels: chain(8) }));
// The level index of the good file: level k's offset at 80 + 24k, its length at 88 + 24k.
const withU32 = (fields) => {
  const b = good();
  for (const [at, v] of fields) b.writeUInt32LE(v, at);
  return b;
};
const kvdOffset = good().readUInt32LE(56);

// [what, the file, what its line must say of it after the file's name]
const DAMAGED = [
  ['79 bytes', good().subarray(0, 79), /not a KTX2 file/],
  ['a wrong identifier', withU32([[0, 0]]), /not a KTX2 file/],
  ['another format', withU32([[12, 100]]), /vkFormat 100/],
  ['a 2D texture', withU32([[36, 1]]), /not a cube map/],
  ['a 0 x 0 cube', withU32([[20, 0], [24, 0]]), /not a cube map.*0x0/],
  ['supercompression', withU32([[44, 2]]), /supercompressed/],
  // `width >> k` once made 1 x 1 faces of this one and read it as a cube of that size.
  ['a 2^32-1 cube over 8 x 8 data', withU32([[20, 2 ** 32 - 1], [24, 2 ** 32 - 1]]), /level 0/],
  ['five levels for an 8 x 8 cube', withU32([[40, 5]]), /5 levels/],
  ['a file cut inside its level index', good().subarray(0, 150), /level index/],
  ['a level past the end', good().subarray(0, good().length - 1), /level \d/],
  ['a level shorter than its faces', withU32([[88, 6 * 64 * 8 - 2]]), /level 0/],
  ['key/value data past the end', withU32([[60, 1 << 20]]), /key\/value data/],
  ['a key/value entry past its data', withU32([[kvdOffset, 1 << 30]]), /key\/value entry/],
];

test('damaged cube files: the parser\'s own error, one line naming the file', async () => {
  const { parseKtx2Cube } = await parser;
  for (const [what, bytes, message] of DAMAGED) {
    assert.throws(() => parseKtx2Cube(toArrayBuffer(bytes), 'sky.ktx2'), (err) => {
      assert.equal(err.constructor, Error, `${what}: ${err.stack}`);
      assert.ok(err.message.startsWith('sky.ktx2: '), `${what}: ${err.message}`);
      assert.match(err.message.slice('sky.ktx2: '.length), message, what);
      return true;
    }, what);
  }
});
