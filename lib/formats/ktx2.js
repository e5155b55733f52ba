'use strict';
// KTX2 writer for uncompressed float textures (2D or cube, with mip levels),
// laid out as the KTX 2.0 container requires so that KTX2 readers (ktx-parse,
// glTF viewers, Babylon.js) load it: no supercompression or, on request,
// Zstandard (scheme 2, each level one frame, as three's KTX2Loader reads it),
// a basic data format descriptor, and level data stored smallest level first
// while the level index lists level 0 first.

const { maxPixelsOf } = require('./limits');
const { Ktx2Error } = require('../errors');
const checks = require('../checks');
const { loadCore } = require('../native/load');
const { zstdAvailable, zstdCompress, zstdDecompress, MISSING } = require('./zstd');

const IDENTIFIER = Buffer.from([0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a]);

const FORMATS = {
  rgba16f: { vkFormat: 97, channels: 4, bytes: 2 },  // VK_FORMAT_R16G16B16A16_SFLOAT
  rgba32f: { vkFormat: 109, channels: 4, bytes: 4 }, // VK_FORMAT_R32G32B32A32_SFLOAT
  rg16f: { vkFormat: 83, channels: 2, bytes: 2 },    // VK_FORMAT_R16G16_SFLOAT
  rg32f: { vkFormat: 103, channels: 2, bytes: 4 },   // VK_FORMAT_R32G32_SFLOAT
};

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);

/** IEEE half bits of a number, rounded to nearest even; NaN becomes 0 and overflow the largest half. */
function toHalf(v) {
  if (Number.isNaN(v)) return 0;
  f32[0] = v;
  return halfOfBits(u32[0]);
}

// toHalf of the float32 with bits x.
function halfOfBits(x) {
  const sign = (x >>> 16) & 0x8000;
  const e = (x >>> 23) & 0xff;
  const m = x & 0x7fffff;
  if (e === 0xff) return m ? 0 : sign | 0x7bff;
  const he = e - 127 + 15;
  if (he >= 0x1f) return sign | 0x7bff;
  if (he <= 0) {
    if (he < -10) return sign;
    const mm = m | 0x800000;
    const shift = 14 - he;
    let h = mm >>> shift;
    const rem = mm & ((1 << shift) - 1);
    const half = 1 << (shift - 1);
    if (rem > half || (rem === half && (h & 1))) h++;
    return sign | h;
  }
  let h = (he << 10) | (m >>> 13);
  const rem = m & 0x1fff;
  if (rem > 0x1000 || (rem === 0x1000 && (h & 1))) h++;
  if ((h & 0x7fff) >= 0x7c00) return sign | 0x7bff;
  return sign | h;
}

function fromHalf(h) {
  const s = h & 0x8000 ? -1 : 1;
  const e = (h >> 10) & 0x1f;
  const m = h & 0x3ff;
  if (e === 0) return s * m * 2 ** -24;
  if (e === 31) return m ? NaN : s * Infinity;
  return s * (1 + m / 1024) * 2 ** (e - 15);
}

// Basic data format descriptor: RGBSDA model, BT.709 primaries, linear transfer.
function buildDfd(fmt, supercompressed = false) {
  const samples = fmt.channels;
  const blockSize = 24 + 16 * samples;
  const dfd = Buffer.alloc(4 + blockSize);
  dfd.writeUInt32LE(4 + blockSize, 0);
  dfd.writeUInt32LE(0, 4); // vendorId 0 (Khronos), descriptorType 0 (basic)
  dfd.writeUInt16LE(2, 8); // versionNumber
  dfd.writeUInt16LE(blockSize, 10);
  dfd[12] = 1; // colorModel KHR_DF_MODEL_RGBSDA
  dfd[13] = 1; // colorPrimaries BT709
  dfd[14] = 1; // transferFunction LINEAR
  dfd[15] = 0; // flags: straight alpha
  // texelBlockDimension 0..3 stay 0 (1x1x1x1)
  dfd[20] = supercompressed ? 0 : fmt.channels * fmt.bytes; // bytesPlane0
  const ids = [0, 1, 2, 15];
  for (let s = 0; s < samples; s++) {
    const o = 28 + 16 * s;
    dfd.writeUInt16LE(s * fmt.bytes * 8, o); // bitOffset
    dfd[o + 2] = fmt.bytes * 8 - 1; // bitLength - 1
    dfd[o + 3] = ids[s] | 0x80 | 0x40; // channel id, float and signed qualifiers
    // samplePosition 0..3 stay 0
    dfd.writeUInt32LE(0xbf800000, o + 8); // sampleLower -1.0f
    dfd.writeUInt32LE(0x3f800000, o + 12); // sampleUpper 1.0f
  }
  return dfd;
}

function buildKvd(entries) {
  const keys = Object.keys(entries).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  const parts = [];
  for (const key of keys) {
    const value = Buffer.concat([Buffer.from(String(entries[key]), 'utf8'), Buffer.from([0])]);
    const kv = Buffer.concat([Buffer.from(key, 'utf8'), Buffer.from([0]), value]);
    const len = Buffer.alloc(4);
    len.writeUInt32LE(kv.length, 0);
    parts.push(len, kv, Buffer.alloc((4 - (kv.length % 4)) % 4));
  }
  return Buffer.concat(parts);
}

function align(n, a) {
  return Math.ceil(n / a) * a;
}

/**
 * A KTX2 file laid out: { out, jobs, finish }, out the whole file with every
 * byte but the texels written, jobs the native work that converts each face
 * into its place in out (the bake hands them to one call with its other
 * files), finish() the file's bytes once the jobs ran: out itself, or with
 * supercompression 'zstd' the file whose levels are out's, each one
 * Zstandard frame. options as writeKtx2 takes them.
 */
function ktx2Plan(options) {
  if (!checks.is.object(options)) throw checks.invalid('options', 'an object { width, height, levels }', options, TypeError);
  const { width, height, format = 'rgba16f', levels, inputChannels = 3, keyValues = {}, writer = 'orbisene', supercompression = 'none' } = options;
  checks.oneOf(supercompression, 'supercompression', ['none', 'zstd']);
  if (supercompression === 'zstd' && !zstdAvailable()) throw checks.refused('supercompression', `supercompression 'zstd': ${MISSING}`);
  checks.integer(width, 'width', 1, 65536);
  checks.integer(height, 'height', 1, 65536);
  checks.integer(inputChannels, 'inputChannels', 1, 4);
  checks.oneOf(format, 'format', Object.keys(FORMATS));
  const fmt = FORMATS[format];
  if (!Array.isArray(levels) || !levels.every(Array.isArray)) throw checks.invalid('levels', 'an array of levels, each an array of faces', levels, TypeError);
  if (levels.length === 0) throw checks.refused('levels', 'KTX2 needs at least one level');
  const faceCount = levels[0].length;
  if (faceCount !== 1 && faceCount !== 6) throw checks.refused('levels', 'KTX2 needs 1 or 6 faces a level');
  if (faceCount === 6 && width !== height) throw checks.refused('height', 'cube faces must be square');
  const maxLevels = Math.floor(Math.log2(Math.max(width, height))) + 1;
  if (levels.length > maxLevels) throw checks.refused('levels', `at most ${maxLevels} levels for ${width}x${height}`);
  const texel = fmt.channels * fmt.bytes;

  const levelBytes = levels.map((faces, k) => {
    if (faces.length !== faceCount) throw checks.refused('levels', `level ${k} has ${faces.length} faces, expected ${faceCount}`);
    const w = Math.max(1, width >> k);
    const h = Math.max(1, height >> k);
    faces.forEach((face, f) => checks.array(face, `levels[${k}][${f}]`, [Float32Array], w * h * inputChannels));
    return w * h * texel * faceCount;
  });

  const dfd = buildDfd(fmt);
  const kvd = buildKvd({ KTXorientation: 'rd', KTXwriter: writer, ...keyValues });
  const head = { fmt, width, height, faceCount, levelCount: levels.length, kvd };
  const headerSize = 12 + 9 * 4 + 4 * 4 + 2 * 8;
  const levelIndexSize = levels.length * 24;
  const dfdOffset = headerSize + levelIndexSize;
  const kvdOffset = dfdOffset + dfd.length;
  // Level data must start on a multiple of lcm(texel size, 4).
  const lcm = texel % 4 === 0 ? texel : texel * 2;
  let offset = align(kvdOffset + kvd.length, lcm);
  const offsets = new Array(levels.length);
  for (let k = levels.length - 1; k >= 0; k--) {
    offsets[k] = offset;
    offset = align(offset + levelBytes[k], lcm);
  }
  const total = offsets[0] + levelBytes[0];
  const out = Buffer.alloc(total);
  IDENTIFIER.copy(out, 0);
  let p = 12;
  for (const v of [fmt.vkFormat, fmt.bytes, width, height, 0, 0, faceCount, levels.length, 0]) { out.writeUInt32LE(v, p); p += 4; }
  for (const v of [dfdOffset, dfd.length, kvdOffset, kvd.length]) { out.writeUInt32LE(v, p); p += 4; }
  out.writeBigUInt64LE(0n, p); out.writeBigUInt64LE(0n, p + 8); p += 16;
  for (let k = 0; k < levels.length; k++) {
    out.writeBigUInt64LE(BigInt(offsets[k]), p);
    out.writeBigUInt64LE(BigInt(levelBytes[k]), p + 8);
    out.writeBigUInt64LE(BigInt(levelBytes[k]), p + 16);
    p += 24;
  }
  dfd.copy(out, dfdOffset);
  kvd.copy(out, kvdOffset);
  // Halves from the float bits (rounded to nearest even, NaN as 0, overflow
  // the largest half), float32 as they are; missing channels 1.
  const jobs = [];
  levels.forEach((faces, k) => {
    const texels = Math.max(1, width >> k) * Math.max(1, height >> k);
    faces.forEach((face, f) => {
      jobs.push({ kind: 'texels', data: face, texels, inputChannels, channels: fmt.channels, bytes: fmt.bytes, out, offset: offsets[k] + f * texels * texel });
    });
  });
  const finish = supercompression === 'zstd'
    ? () => zstdFile(head, levelBytes.map((n, k) => zstdCompress(out.subarray(offsets[k], offsets[k] + n))), levelBytes)
    : () => out;
  return { out, jobs, finish };
}

// The file of Zstandard frames `frames` (one a level, `sizes` their
// uncompressed bytes): scheme 2, levels on no alignment, bytesPlane0 0 as for
// any supercompressed file.
function zstdFile({ fmt, width, height, faceCount, levelCount, kvd }, frames, sizes) {
  const dfd = buildDfd(fmt, true);
  const dfdOffset = 12 + 9 * 4 + 4 * 4 + 2 * 8 + levelCount * 24;
  const kvdOffset = dfdOffset + dfd.length;
  let offset = kvdOffset + kvd.length;
  const offsets = new Array(levelCount);
  for (let k = levelCount - 1; k >= 0; k--) {
    offsets[k] = offset;
    offset += frames[k].length;
  }
  const out = Buffer.alloc(offsets[0] + frames[0].length);
  IDENTIFIER.copy(out, 0);
  let p = 12;
  for (const v of [fmt.vkFormat, fmt.bytes, width, height, 0, 0, faceCount, levelCount, 2]) { out.writeUInt32LE(v, p); p += 4; }
  for (const v of [dfdOffset, dfd.length, kvdOffset, kvd.length]) { out.writeUInt32LE(v, p); p += 4; }
  out.writeBigUInt64LE(0n, p); out.writeBigUInt64LE(0n, p + 8); p += 16;
  for (let k = 0; k < levelCount; k++) {
    out.writeBigUInt64LE(BigInt(offsets[k]), p);
    out.writeBigUInt64LE(BigInt(frames[k].length), p + 8);
    out.writeBigUInt64LE(BigInt(sizes[k]), p + 16);
    p += 24;
  }
  dfd.copy(out, dfdOffset);
  kvd.copy(out, kvdOffset);
  for (let k = 0; k < levelCount; k++) frames[k].copy(out, offsets[k]);
  return out;
}

/**
 * KTX2 bytes.
 * options: { width, height, format: 'rgba16f' | 'rgba32f' | 'rg16f' | 'rg32f',
 *   levels: [ [face images of level 0], [level 1], ... ] } where every face
 *   image is a Float32Array with `inputChannels` values a texel (3 by default;
 *   RGB input gets alpha 1), row 0 first; 1 face for a 2D texture, 6 for a cube
 *   (order +X, -X, +Y, -Y, +Z, -Z); level k is max(1, width >> k) wide.
 *   keyValues: extra key/value pairs; supercompression: 'none' (default) or
 *   'zstd' (KTX2 scheme 2, each level one Zstandard frame; needs a build
 *   with libzstd).
 */
function writeKtx2(options) {
  const { jobs, finish } = ktx2Plan(options);
  loadCore().encodeFilesSync(jobs, []);
  return finish();
}


const BY_VK_FORMAT = new Map(Object.values(FORMATS).map((f) => [f.vkFormat, f]));

/**
 * Reads back what writeKtx2 writes: header fields, key/values and each level's
 * raw bytes (views of `bytes`). Every offset and length is checked against the
 * file first; options.maxPixels bounds the texels of level 0 over all faces
 * and layers (default 16384 x 8192).
 */
function readKtx2(bytes, options) {
  const maxPixels = maxPixelsOf(options, 'readKtx2');
  const buf = checks.bytes(bytes, 'bytes');
  if (buf.length < 12 || !buf.subarray(0, 12).equals(IDENTIFIER)) throw new Ktx2Error('not a KTX2 file: bad identifier');
  if (buf.length < 80) throw new Ktx2Error('corrupt KTX2 file: cut short in its header');
  const u = (o) => buf.readUInt32LE(o);
  const header = {
    vkFormat: u(12), typeSize: u(16), pixelWidth: u(20), pixelHeight: u(24), pixelDepth: u(28),
    layerCount: u(32), faceCount: u(36), levelCount: u(40), supercompressionScheme: u(44),
    dfdByteOffset: u(48), dfdByteLength: u(52), kvdByteOffset: u(56), kvdByteLength: u(60),
  };
  const { pixelWidth: w, pixelHeight: h, faceCount, levelCount } = header;
  if (w < 1 || faceCount < 1 || faceCount > 6 || (faceCount !== 1 && faceCount !== 6)) throw new Ktx2Error(`corrupt KTX2 file: ${w}x${h} with ${faceCount} faces`);
  const maxLevels = Math.floor(Math.log2(Math.max(w, h, header.pixelDepth, 1))) + 1;
  if (levelCount > maxLevels) throw new Ktx2Error(`corrupt KTX2 file: ${levelCount} levels for ${w}x${h}`);
  const texels = w * Math.max(1, h) * Math.max(1, header.pixelDepth) * faceCount * Math.max(1, header.layerCount);
  if (texels > maxPixels) {
    throw checks.about('maxPixels', (name) => `KTX2 texture of ${w}x${h}, ${faceCount} faces exceeds the limit of ${maxPixels} pixels (${name})`, Ktx2Error);
  }
  const levels = [];
  const n = Math.max(1, levelCount);
  if (80 + 24 * n > buf.length) throw new Ktx2Error('corrupt KTX2 file: cut short in its level index');
  const scheme = header.supercompressionScheme;
  if (scheme !== 0 && scheme !== 2) throw new Ktx2Error(`KTX2 file supercompressed with scheme ${scheme}: only none (0) and Zstandard (2) are read`);
  if (scheme === 2 && !zstdAvailable()) throw new Ktx2Error(`KTX2 file supercompressed with Zstandard: ${MISSING}`);
  const fmt = BY_VK_FORMAT.get(header.vkFormat);
  for (let k = 0; k < n; k++) {
    const o = 80 + 24 * k;
    const byteOffset = Number(buf.readBigUInt64LE(o));
    const byteLength = Number(buf.readBigUInt64LE(o + 8));
    const uncompressed = Number(buf.readBigUInt64LE(o + 16));
    if (byteOffset + byteLength > buf.length) throw new Ktx2Error(`corrupt KTX2 file: level ${k} runs past the end of the file`);
    const expected =
      fmt &&
      Math.max(1, w >> k) *
        Math.max(1, h >> k) *
        Math.max(1, header.pixelDepth >> k) *
        faceCount *
        Math.max(1, header.layerCount) *
        fmt.channels *
        fmt.bytes;
    const stored = buf.subarray(byteOffset, byteOffset + byteLength);
    if (scheme === 0) {
      if (fmt && byteLength !== expected) throw new Ktx2Error(`corrupt KTX2 file: level ${k} holds ${byteLength} bytes, expected ${expected}`);
      levels.push({ byteOffset, byteLength, data: stored });
      continue;
    }
    // Zstandard: the level's size comes from the format and the header
    // (bounded by maxPixels above), never from the frame alone.
    if (!fmt) throw new Ktx2Error(`KTX2 file of vkFormat ${header.vkFormat} supercompressed with Zstandard: only the float formats this package writes are read`);
    if (uncompressed !== expected) throw new Ktx2Error(`corrupt KTX2 file: level ${k} decompresses to ${uncompressed} bytes, expected ${expected}`);
    let data;
    try {
      data = zstdDecompress(stored, expected);
    } catch {
      throw new Ktx2Error(`corrupt KTX2 file: level ${k} is not Zstandard data of ${expected} bytes`);
    }
    levels.push({ byteOffset, byteLength, data });
  }
  for (const [what, offset, length] of [['data format descriptor', header.dfdByteOffset, header.dfdByteLength], ['key/value data', header.kvdByteOffset, header.kvdByteLength]]) {
    if (offset + length > buf.length || (length > 0 && offset < 80 + 24 * n)) throw new Ktx2Error(`corrupt KTX2 file: its ${what} lies outside the file`);
  }
  const keyValues = {};
  let p = header.kvdByteOffset;
  const end = p + header.kvdByteLength;
  while (p < end) {
    if (p + 4 > end) throw new Ktx2Error('corrupt KTX2 file: key/value data cut short');
    const len = u(p);
    if (p + 4 + len > end) throw new Ktx2Error('corrupt KTX2 file: a key/value entry runs past its data');
    const kv = buf.subarray(p + 4, p + 4 + len);
    const z = kv.indexOf(0);
    if (z < 0) throw new Ktx2Error('corrupt KTX2 file: a key without its terminating zero');
    keyValues[kv.toString('utf8', 0, z)] = kv.toString('utf8', z + 1, kv[len - 1] === 0 ? len - 1 : len);
    p += 4 + align(len, 4);
  }
  return { header, levels, keyValues };
}

module.exports = { writeKtx2, ktx2Plan, readKtx2, toHalf, fromHalf, FORMATS };
