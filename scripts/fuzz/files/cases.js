'use strict';
// Damaged image files for the readers: truncations, bit flips, inflated sizes,
// random bytes and spliced stretches of small valid .hdr, .exr and KTX2
// files. A case is plain data made from (seed, index), so any one can be
// replayed.
const fs = require('node:fs');
const path = require('node:path');
const { mulberry32, caseSeed } = require('../random');

const root = path.join(__dirname, '..', '..', '..');

function smallMap(width, height, seed) {
  const r = mulberry32(seed);
  const data = new Float32Array(width * height * 3);
  for (let i = 0; i < data.length; i++) data[i] = r() < 0.3 ? data[Math.max(0, i - 3)] : r() * 8;
  return { width, height, data };
}

let fixtureCache = null;
// Small valid files of every kind the readers take, with where their sizes sit.
function fixtures() {
  if (fixtureCache) return fixtureCache;
  const { writeHdr } = require(path.join(root, 'lib', 'formats', 'hdr'));
  const { writeKtx2 } = require(path.join(root, 'lib', 'formats', 'ktx2'));
  const { writeExr } = require(path.join(root, 'test', 'fixtures', 'exr-writer'));
  const list = [
    { name: 'hdr-rle', kind: 'hdr', bytes: writeHdr(smallMap(16, 6, 1)) },
    { name: 'hdr-flat', kind: 'hdr', bytes: writeHdr(smallMap(5, 4, 2)) },
  ];
  for (const [type, compression] of [['half', 'none'], ['half', 'rle'], ['float', 'zips'], ['half', 'zip'], ['float', 'zip']]) {
    list.push({ name: `exr-${type}-${compression}`, kind: 'exr', bytes: writeExr(smallMap(7, 20, 3), { type, compression }) });
  }
  // Written by ImageMagick through the OpenEXR library: PIZ, which our writer does not make.
  list.push({ name: 'exr-piz', kind: 'exr', bytes: fs.readFileSync(path.join(root, 'test', 'fixtures', 'piz-64x32.exr')) });
  const faces = (n) => Array.from({ length: 6 }, (_, f) => smallMap(n, n, 10 + f + n).data);
  list.push({ name: 'ktx2-cube', kind: 'ktx2', bytes: writeKtx2({ width: 8, height: 8, levels: [faces(8), faces(4), faces(2)] }) });
  list.push({ name: 'ktx2-2d', kind: 'ktx2', bytes: writeKtx2({ width: 8, height: 4, format: 'rgba32f', levels: [[smallMap(8, 4, 5).data]] }) });
  fixtureCache = list;
  return list;
}

// Byte offsets of declared sizes: what an "inflated size" case overwrites.
function sizeFields(fx) {
  const b = fx.bytes;
  if (fx.kind === 'hdr') {
    const i = b.indexOf('-Y ');
    return [{ at: i, hdrLine: true }];
  }
  if (fx.kind === 'exr') {
    const dw = b.indexOf('dataWindow\0box2i\0') + 'dataWindow\0box2i\0'.length + 4;
    const table = b.indexOf('\0', b.indexOf('screenWindowWidth')) + 1 + 'float'.length + 1 + 4 + 4 + 1;
    return [{ at: dw + 8, int32: true }, { at: dw + 12, int32: true }, { at: dw, int32: true }, { at: b.indexOf('channels\0chlist\0') + 16, int32: true },
      { at: table, u64: true }, { at: table + 12, int32: true }];
  }
  return [20, 24, 28, 32, 36, 40, 48, 52, 56, 60, 80, 88, 96, 104].map((at) => ({ at, u32: true }));
}

const HUGE = [0, 1, 2, 7, 8, 255, 256, 32767, 32768, 65535, 65536, 16384, 8192, 16385, 1e6, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1];

// ---------------------------------------------------------------- cases

/** The file bytes of case (seed, index) and what was done to them. */
function makeCase(seed, index) {
  const r = mulberry32(caseSeed(seed, index));
  const int = (lo, hi) => lo + Math.floor(r() * (hi - lo + 1));
  const pick = (a) => a[Math.floor(r() * a.length)];
  const list = fixtures();
  const fx = list[index % list.length];
  let bytes = Buffer.from(fx.bytes);
  const kinds = ['truncate', 'truncate', 'flip', 'flip', 'size', 'size', 'random-tail', 'random', 'splice'];
  const kind = pick(kinds);
  let what;
  if (kind === 'truncate') {
    // Cuts inside the header are the most telling, so half of them land there.
    const cut = r() < 0.5 ? int(0, Math.min(bytes.length - 1, 400)) : int(0, bytes.length - 1);
    bytes = bytes.subarray(0, cut);
    what = `cut to ${cut} bytes`;
  } else if (kind === 'flip') {
    const n = int(1, 8);
    const at = [];
    for (let k = 0; k < n; k++) {
      const i = r() < 0.5 ? int(0, Math.min(bytes.length - 1, 400)) : int(0, bytes.length - 1);
      const bit = int(0, 7);
      bytes[i] ^= 1 << bit;
      at.push(`${i}.${bit}`);
    }
    what = `bits flipped at ${at.join(' ')}`;
  } else if (kind === 'size') {
    const field = pick(sizeFields(fx));
    const v = pick(HUGE);
    if (field.hdrLine) {
      const end = bytes.indexOf(0x0a, field.at);
      const line = `-Y ${r() < 0.5 ? v : 6} +X ${r() < 0.5 ? v : 16}`;
      bytes = Buffer.concat([bytes.subarray(0, field.at), Buffer.from(line), bytes.subarray(end)]);
      what = `size line "${line}"`;
    } else if (field.u64) {
      bytes.writeBigUInt64LE(BigInt(v) * BigInt(int(1, 3)), field.at);
      what = `u64 at ${field.at} = ${v}`;
    } else if (field.int32) {
      bytes.writeInt32LE(v | 0, field.at);
      what = `int32 at ${field.at} = ${v | 0}`;
    } else {
      bytes.writeUInt32LE(v >>> 0, field.at);
      what = `u32 at ${field.at} = ${v >>> 0}`;
    }
  } else if (kind === 'random-tail') {
    const keep = int(2, Math.min(bytes.length, 24));
    const tail = Buffer.from(Array.from({ length: int(0, 600) }, () => int(0, 255)));
    bytes = Buffer.concat([bytes.subarray(0, keep), tail]);
    what = `first ${keep} bytes, then ${tail.length} random`;
  } else if (kind === 'random') {
    bytes = Buffer.from(Array.from({ length: int(0, 300) }, () => int(0, 255)));
    what = `${bytes.length} random bytes`;
  } else {
    // A stretch of the file repeated or dropped: chunk tables that point astray.
    const a = int(0, bytes.length - 1);
    const b = int(a, Math.min(bytes.length, a + 64));
    bytes = r() < 0.5 ? Buffer.concat([bytes.subarray(0, b), bytes.subarray(a)]) : Buffer.concat([bytes.subarray(0, a), bytes.subarray(b)]);
    what = `bytes ${a}..${b} spliced`;
  }
  return { seed, index, fixture: fx.name, kind: fx.kind, what, bytes };
}

function describe(c) {
  return `${c.fixture}: ${c.what}`;
}

module.exports = { makeCase, describe, fixtures };
