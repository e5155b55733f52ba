'use strict';
// PNG output: tone-mapped 8-bit previews and 16-bit data images. Encoded here
// with node:zlib's synchronous deflate, which frees its memory before it
// returns, so a long synchronous loop of previews stays flat (pngjs's encoder
// holds memory until the event loop runs). pngjs still decodes.
const zlib = require('node:zlib');
const { PNG } = require('pngjs');
const checks = require('../checks');

const OPERATORS = {
  // Narkowicz's fit of the ACES filmic curve.
  aces: (x) => (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14),
  reinhard: (x) => x / (1 + x),
  linear: (x) => x,
};

function srgbEncode(x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 1;
  return x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
}

// An image in memory is addressed in int32 bytes.
const checkSize = (width, height) => checks.dimensions(width, height, 'image', { bytesPerPixel: 3, maxBytes: 2 ** 31 - 1 });

/**
 * 8-bit sRGB RGB bytes of a float RGB image: scaled by 2^exposure, through the
 * operator ('aces', 'reinhard' or 'linear'), then sRGB encoded.
 */
function toneMap(image, options) {
  const { exposure = 0, operator = 'aces' } = checks.options(options, 'toneMap options');
  checks.oneOf(operator, 'operator', Object.keys(OPERATORS));
  const op = OPERATORS[operator];
  checks.finite(exposure, 'exposure');
  if (!checks.is.object(image)) throw checks.invalid('image', 'an object { width, height, data }', image, TypeError);
  checkSize(image.width, image.height);
  const n = image.width * image.height * 3;
  checks.array(image.data, 'image.data', [Float32Array, Float64Array], n);
  const gain = 2 ** exposure;
  const out = Buffer.alloc(n);
  const src = image.data;
  const byte = (v) => Math.round(srgbEncode(op(v > 0 ? v * gain : 0)) * 255);
  if (!(src instanceof Float32Array)) {
    for (let i = 0; i < n; i++) out[i] = byte(src[i]);
    return out;
  }
  const table = bucketTable(`${operator} ${gain}`, gain, byte);
  const bits = new Uint32Array(src.buffer, src.byteOffset, n);
  for (let i = 0; i < n; i++) {
    const b = bits[i];
    const t = b < BUCKET_END ? table[b >>> BUCKET_SHIFT] : -1;
    out[i] = t >= 0 ? t : byte(src[i]);
  }
  return out;
}

// The byte of a float32 texel rises with the value, so it changes at 255
// steps only. Positive floats order as their bit patterns do: a table over the
// top bits gives the byte of every bucket without a step in it (or next to
// one); the rest, negatives, NaN and the far range take the direct path, so
// the bytes are the same as computing each texel.
const BUCKET_SHIFT = 12;
const BUCKET_END = 0x7f800000; // +Infinity's bits
const FAR = 1e30; // beyond it the operators' arithmetic may overflow
const tables = new Map();
const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
const fromBits = (b) => { u32[0] = b; return f32[0]; };

function bucketTable(key, gain, byte) {
  let table = tables.get(key);
  if (table) return table;
  // The last bucket whose values stay below FAR after the gain.
  let last = -1;
  for (let lo = 0, hi = (BUCKET_END >>> BUCKET_SHIFT) - 1; lo <= hi;) {
    const mid = (lo + hi) >>> 1;
    if (fromBits(((mid + 1) << BUCKET_SHIFT) - 1) * gain <= FAR) { last = mid; lo = mid + 1; } else hi = mid - 1;
  }
  table = new Int16Array(BUCKET_END >>> BUCKET_SHIFT).fill(-1);
  const top = ((last + 1) << BUCKET_SHIFT) - 1;
  // steps[k - 1]: the first bit pattern whose byte is at least k.
  const steps = [];
  for (let k = 1; k <= 255; k++) {
    let lo = k > 1 ? steps[k - 2] : 0, hi = top + 1;
    while (lo < hi) {
      const mid = lo + Math.floor((hi - lo) / 2);
      if (byte(fromBits(mid)) >= k) hi = mid; else lo = mid + 1;
    }
    steps.push(lo);
  }
  let k = 0;
  for (let j = 0; j <= last; j++) {
    const lo = j << BUCKET_SHIFT, hi = lo + (1 << BUCKET_SHIFT) - 1;
    while (k < 255 && steps[k] < lo - 2) k++;
    // No step within two patterns of the bucket: every value in it has byte k.
    if (k < 255 && steps[k] <= hi + 2) continue;
    table[j] = k;
  }
  if (tables.size >= 8) tables.clear();
  tables.set(key, table);
  return table;
}

let crcTable = null;
function crc32(bytes) {
  if (zlib.crc32) return zlib.crc32(bytes);
  if (!crcTable) {
    crcTable = new Int32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c;
    }
  }
  let c = -1;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// Filter f of one row into `out` (from `at`), returning the sum of the bytes
// as signed values: the usual heuristic for which filter packs best. One loop
// a filter, written out, so that none branches on f or calls per byte.
function filterRow(f, row, up, bpp, out, at) {
  const n = row.length;
  const head = Math.min(bpp, n);
  let sum = 0;
  let v = 0;
  if (f === 0) {
    for (let i = 0; i < n; i++) { v = row[i]; out[at + i] = v; sum += v < 128 ? v : 256 - v; }
  } else if (f === 1) {
    for (let i = 0; i < head; i++) { v = row[i]; out[at + i] = v; sum += v < 128 ? v : 256 - v; }
    for (let i = bpp; i < n; i++) { v = (row[i] - row[i - bpp]) & 0xff; out[at + i] = v; sum += v < 128 ? v : 256 - v; }
  } else if (f === 2) {
    for (let i = 0; i < n; i++) { v = (row[i] - up[i]) & 0xff; out[at + i] = v; sum += v < 128 ? v : 256 - v; }
  } else if (f === 3) {
    for (let i = 0; i < head; i++) { v = (row[i] - (up[i] >> 1)) & 0xff; out[at + i] = v; sum += v < 128 ? v : 256 - v; }
    for (let i = bpp; i < n; i++) { v = (row[i] - ((row[i - bpp] + up[i]) >> 1)) & 0xff; out[at + i] = v; sum += v < 128 ? v : 256 - v; }
  } else {
    // Paeth with a = c = 0 picks b.
    for (let i = 0; i < head; i++) { v = (row[i] - up[i]) & 0xff; out[at + i] = v; sum += v < 128 ? v : 256 - v; }
    for (let i = bpp; i < n; i++) {
      const a = row[i - bpp], b = up[i], c = up[i - bpp];
      const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
      v = (row[i] - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)) & 0xff;
      out[at + i] = v;
      sum += v < 128 ? v : 256 - v;
    }
  }
  return sum;
}

// Every row behind its filter byte, with the filter whose output is smallest.
function filterRows(raw, rowBytes, height, bpp) {
  const out = Buffer.alloc((rowBytes + 1) * height);
  const trial = Buffer.alloc(rowBytes);
  const zero = Buffer.alloc(rowBytes);
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * rowBytes, (y + 1) * rowBytes);
    const up = y > 0 ? raw.subarray((y - 1) * rowBytes, y * rowBytes) : zero;
    const at = y * (rowBytes + 1) + 1;
    let bestSum = filterRow(0, row, up, bpp, out, at);
    out[at - 1] = 0;
    for (let f = 1; f < 5; f++) {
      const sum = filterRow(f, row, up, bpp, trial, 0);
      if (sum < bestSum) {
        bestSum = sum;
        out[at - 1] = f;
        trial.copy(out, at);
      }
    }
  }
  return out;
}

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// PNG bytes of RGB rows (big-endian samples for 16 bits).
function encodeRgb(width, height, bitDepth, raw) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = bitDepth;
  ihdr[9] = 2; // truecolour RGB
  const bpp = 3 * (bitDepth / 8);
  const idat = zlib.deflateSync(filterRows(raw, width * bpp, height, bpp), { level: 6 });
  return Buffer.concat([SIGNATURE, chunk('IHDR', ihdr), chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0))]);
}

/** PNG bytes of 8-bit RGB pixels (3 bytes a pixel, row 0 first). */
function encodePng8(width, height, rgb) {
  checkSize(width, height);
  checks.array(rgb, 'pixels', [Uint8Array, Uint8ClampedArray], width * height * 3);
  return encodeRgb(width, height, 8, Buffer.from(rgb.buffer, rgb.byteOffset, width * height * 3));
}

/** PNG bytes of 16-bit RGB pixels (a Uint16Array, 3 values a pixel). */
function encodePng16(width, height, rgb16) {
  checkSize(width, height);
  checks.array(rgb16, 'pixels', [Uint16Array], width * height * 3);
  const n = width * height * 3;
  // Big-endian samples: a copy in host order, its bytes swapped on little-endian hosts.
  const raw = Buffer.from(rgb16.slice(0, n).buffer);
  if (new Uint8Array(Uint16Array.of(1).buffer)[0] === 1) raw.swap16();
  return encodeRgb(width, height, 16, raw);
}

/** Tone-mapped preview PNG of a float RGB image. */
function previewPng(image, options) {
  return encodePng8(image.width, image.height, toneMap(image, options));
}

/** Decodes PNG bytes: { width, height, depth, data } (data as pngjs gives it, RGBA). */
function decodePng(bytes) {
  const png = PNG.sync.read(Buffer.from(bytes), { skipRescale: true });
  return { width: png.width, height: png.height, depth: png.depth, data: png.data };
}

module.exports = { toneMap, encodePng8, encodePng16, previewPng, decodePng, srgbEncode, OPERATORS };
