'use strict';
// Damaged image files: a fixed-seed fuzz run over the three readers and the
// browser's KTX2 parser, each case bounded in time and memory, and the damaged
// files that once hung or blew up, each with the one line it must give.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { makeCase, describe } = require('../../scripts/fuzz/files/cases');
const { runCases, CASE_MS } = require('../../scripts/fuzz/files/runner');
const { readHdr, writeHdrRgbe } = require('../../lib/formats/hdr.js');
const { readExr, exrReader } = require('../../lib/formats/exr.js');
const { readExr: readExrThree } = require('../../lib/formats/exr-three.js');
const { readKtx2, writeKtx2 } = require('../../lib/formats/ktx2.js');
const { readImage } = require('../../lib/formats/images.js');
const { writeExr } = require('../fixtures/exr-writer.js');
const { ImageError, HdrError, ExrError, Ktx2Error } = require('../../lib/errors.js');

const SEED = 20261221;
const CASES = 3000;
// A run that only proves refusals says little about the decoders: each
// reader must read this share of the files it is given.
const MIN_READ_SHARE = 0.05;

test(`fixed-seed file fuzz: ${CASES} damaged .hdr, .exr and KTX2 files, each under ${CASE_MS} ms`, async () => {
  const res = await runCases({ seed: SEED, count: CASES });
  const shown = res.failures.slice(0, 10).map((f) => `case ${f.index}: ${describe(f.case)}: ${f.problems.join('; ')}`);
  assert.equal(res.failures.length, 0, shown.join('\n'));
  assert.deepEqual(Object.keys(res.readers).sort(), ['parseKtx2Cube', 'readExr', 'readHdr', 'readKtx2', 'threeLoader']);
  for (const [reader, st] of Object.entries(res.readers)) {
    assert.ok(st.read >= st.cases * MIN_READ_SHARE, `${reader} read only ${st.read} of ${st.cases} files`);
  }
});

test('the same seed makes the same damaged files', () => {
  for (const i of [0, 1, 17, 999]) assert.deepEqual(makeCase(5, i).bytes, makeCase(5, i).bytes);
  assert.notDeepEqual(makeCase(5, 3).bytes, makeCase(6, 3).bytes);
});

const image = { width: 7, height: 20, data: Float32Array.from({ length: 7 * 20 * 3 }, (_, i) => (i % 11) / 4) };
const exrFile = writeExr(image, { compression: 'zip' });
// 64 x 32, PIZ, written by ImageMagick through the OpenEXR library.
const pizFile = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'piz-64x32.exr'));

function hdrHead(width, height) {
  return Buffer.from(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`, 'latin1');
}

// A run-length scanline of one colour: 4 + 4 x 2 bytes per 127 pixels.
function constantScanline(width) {
  const out = [2, 2, width >> 8, width & 255];
  for (let c = 0; c < 4; c++) for (let x = 0; x < width; x += 127) out.push(128 + Math.min(127, width - x), c === 3 ? 130 : 200);
  return Buffer.from(out);
}

// Each damaged .exr file and what the line of each reader must say: OpenEXR's
// (where the package was built with it) and three.js's loader behind our
// checks (always tested: a build without the library reads with it). null:
// that reader reads the file.
const DAMAGED_EXR = [
  ['cut inside its header', () => exrFile.subarray(0, 150), /header is cut short/],
  ['cut after 300 bytes', () => exrFile.subarray(0, 300), /header is cut short/],
  ['signature then random bytes', () => Buffer.concat([exrFile.subarray(0, 8), Buffer.from(Array.from({ length: 300 }, (_, i) => (i * 97 + 13) & 255 | 1))]),
    /header is cut short/],
  ['cut in its last chunk', () => exrFile.subarray(0, exrFile.length - 10), /cut short in chunk 1 of 2/],
  ['declaring 100000 x 100000', () => {
    const b = Buffer.from(exrFile);
    const dw = b.indexOf('dataWindow\0box2i\0') + 21;
    b.writeInt32LE(99999, dw + 8); b.writeInt32LE(99999, dw + 12);
    return b;
  }, /100000x100000 exceeds the limit/],
  ['whose zip chunk inflates past its scanlines', () => {
    const b = Buffer.from(exrFile);
    const dw = b.indexOf('dataWindow\0box2i\0') + 21;
    b.writeInt32LE(3, dw + 8); // 4 pixels wide: the stored chunks are now too big for their lines
    return b;
  }, { native: /chunk 0 holds|in rows \d+ to \d+: .*zlib/, three: /chunk 0 (holds|does not decode)/ }],
  ['whose PIZ Huffman stream is damaged (three\'s loader loops for ever)', () => {
    const b = Buffer.from(pizFile);
    b.writeUInt32LE(0xffffffff, 3582);
    return b;
  }, { native: null, three: /PIZ data does not end/ }],
  ['PIZ declaring a million pixels a row', () => {
    const b = Buffer.from(pizFile);
    b.writeInt32LE(999999, b.indexOf('dataWindow\0box2i\0') + 21 + 8);
    return b;
  }, { native: /chunk 0 holds 10788 bytes for 192000000/, three: /chunk 0 does not decode/ }],
];
const EXR_READERS = [['three.js loader', readExrThree, 'three'], ...(exrReader().native ? [[exrReader().name, readExr, 'native']] : [])];

// Each damaged file, the error class of its reader, the read, and what its
// one line must say (the wording of the readers' messages is not a contract).
const DAMAGED = [
  ...DAMAGED_EXR.flatMap(([what, bytes, fact]) => EXR_READERS.flatMap(([name, read, key]) => {
    const want = fact instanceof RegExp ? fact : fact[key];
    return want === null ? [] : [[`.exr ${what} (${name})`, ExrError, () => read(bytes()), want]];
  })),
  ['.hdr declaring 20000 x 20000 in a few lines', HdrError, () => readHdr(Buffer.concat([hdrHead(20000, 20000), ...Array.from({ length: 4 }, () => constantScanline(20000))])),
    /20000x20000 exceeds the limit/],
  ['.hdr whose bytes cannot hold its size, limit raised', HdrError, () => readHdr(Buffer.concat([hdrHead(20000, 20000), constantScanline(20000)]), { maxPixels: 4e8 }),
    /cannot hold 20000x20000/],
  ['.hdr with a 16-digit size', HdrError, () => readHdr(Buffer.from('#?RADIANCE\n\n-Y 4000000000000000 +X 10\n')), /orientation or size/],
  ['empty .hdr', HdrError, () => readHdr(Buffer.alloc(0)), /not terminated/],
  ['KTX2 level past the end', Ktx2Error, () => {
    const k = writeKtx2({ width: 8, height: 8, levels: [Array.from({ length: 6 }, () => new Float32Array(192))] });
    return readKtx2(k.subarray(0, k.length - 1));
  }, /level 0 runs past the end/],
  ...(require('../../lib/formats/zstd').zstdAvailable() ? [
    ['Zstandard KTX2 level whose frame is damaged', Ktx2Error, () => {
      const k = Buffer.from(writeKtx2({ width: 8, height: 8, levels: [Array.from({ length: 6 }, () => new Float32Array(192).fill(0.5))], supercompression: 'zstd' }));
      const at = Number(k.readBigUInt64LE(80));
      k[at + 6] ^= 0xff;
      return readKtx2(k);
    }, /level 0 is not Zstandard data of 3072 bytes/],
    ['Zstandard KTX2 level claiming another size', Ktx2Error, () => {
      const k = Buffer.from(writeKtx2({ width: 8, height: 8, levels: [[new Float32Array(192)]], supercompression: 'zstd' }));
      k.writeBigUInt64LE(1n << 40n, 96);
      return readKtx2(k);
    }, /level 0 decompresses to 1099511627776 bytes, expected 512/],
  ] : []),
  ['KTX2 declaring 2^31 x 2^31', Ktx2Error, () => {
    const k = Buffer.from(writeKtx2({ width: 8, height: 8, levels: [[new Float32Array(192)]] }));
    k.writeUInt32LE(2 ** 31, 20); k.writeUInt32LE(2 ** 31, 24);
    return readKtx2(k);
  }, /2147483648x2147483648.* exceeds the limit/],
];

test('damaged files that hung or blew up are refused in one line, fast', async () => {
  for (const [what, Class, read, fact] of DAMAGED) {
    const t = process.hrtime.bigint();
    await assert.rejects(async () => read(), (err) => {
      assert.ok(err instanceof Class && err.code === Class.code, `${what}: ${err && err.stack}`);
      assert.ok(!err.message.includes('\n'), `${what}: ${err.message}`);
      assert.match(err.message, fact, what);
      return true;
    }, what);
    assert.ok(Number(process.hrtime.bigint() - t) / 1e6 < CASE_MS, `${what} took too long`);
  }
});

test('a PIZ file from another writer reads, and again after a damaged one was stopped', async () => {
  const first = await readExrThree(pizFile);
  assert.deepEqual([first.width, first.height, first.compression], [64, 32, 'PIZ_COMPRESSION']);
  const damaged = Buffer.from(pizFile);
  damaged.writeUInt32LE(0xffffffff, 3582);
  await assert.rejects(readExrThree(damaged), { name: 'ExrError' });
  assert.deepEqual((await readExrThree(pizFile)).data, first.data);
  // OpenEXR reads the same values; the damaged file it decodes, to other
  // values (no check in the format sees that damage), at once.
  if (exrReader().native) {
    assert.deepEqual((await readExr(pizFile)).data, first.data);
    assert.notDeepEqual((await readExr(damaged)).data, first.data);
  }
});

test('a constant 16384-wide .hdr, as densely packed as a file can be, reads', () => {
  const width = 16384;
  const rows = 4;
  const file = Buffer.concat([hdrHead(width, rows), ...Array.from({ length: rows }, () => constantScanline(width))]);
  // Our own writer packs it as tightly.
  const rgbe = new Uint8Array(width * rows * 4).map((_, i) => (i % 4 === 3 ? 130 : 200));
  assert.equal(writeHdrRgbe({ width, height: rows, rgbe }).length, file.length);
  const map = readHdr(file);
  assert.deepEqual([map.width, map.height, map.data[0], map.data[map.data.length - 1]], [width, rows, 200 / 64, 200 / 64]);
});

test('readImage names the file once, in one line, for every way a file can be wrong', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-read-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = (name, bytes) => { const p = path.join(dir, name); fs.writeFileSync(p, bytes); return p; };
  // [file, error class, code, what the line says of it]
  const cases = [
    [path.join(dir, 'missing.hdr'), RangeError, 'ENOENT', /no such file/],
    [dir, ImageError, 'ERR_ORBISENE_NOT_A_FILE', /is a folder/],
    [path.join(file('plain', 'x'), 'inside.hdr'), RangeError, 'ENOTDIR', /not a folder/],
    [file('empty.hdr', ''), ImageError, 'ERR_ORBISENE_IMAGE', /empty file/],
    [file('notes.txt', 'hello'), ImageError, 'ERR_ORBISENE_IMAGE', /not a Radiance \.hdr or OpenEXR \.exr file/],
    [file('cut.exr', exrFile.subarray(0, 200)), ExrError, 'ERR_ORBISENE_EXR', /header is cut short/],
    [file('big.hdr', Buffer.concat([hdrHead(20000, 20000), constantScanline(20000)])), HdrError, 'ERR_ORBISENE_HDR', /20000x20000 exceeds the limit of 134217728 pixels \(maxPixels\)/],
  ];
  const small = file('small.hdr', Buffer.concat([hdrHead(8, 2), constantScanline(8), constantScanline(8)]));
  cases.push([small, HdrError, 'ERR_ORBISENE_HDR', /8x2 exceeds the limit of 15 pixels \(maxPixels\)/, { maxPixels: 15 }]);
  for (const [p, Class, code, fact, options] of cases) {
    await assert.rejects(readImage(p, options), (err) => {
      assert.ok(err instanceof Class && err.code === code, `${p}: ${err.stack}`);
      assert.ok(err.message.startsWith(`${p}: `) && err.message.split(p).length === 2 && !err.message.includes('\n'), err.message);
      assert.match(err.message, fact);
      return true;
    });
  }
  assert.equal((await readImage(small, { maxPixels: 16 })).width, 8);
});
