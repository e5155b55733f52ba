'use strict';
// Radiance .hdr (RGBE) reading and writing. Written by hand: no npm package
// both reads and writes the run-length encoded form and is kept up to date.

const { maxPixelsOf, checkPixelCount, shown } = require('./limits');
const { HdrError } = require('../errors');
const checks = require('../checks');

const MIN_RLE_WIDTH = 8;
const MAX_RLE_WIDTH = 0x7fff;
// A run-length scanline packs at most 127 bytes of a channel into 2, so no
// file we can read expands more than this: a bound on the work it costs.
const MAX_EXPANSION = 64;

function parseHeader(buf) {
  let pos = 0;
  const lines = [];
  const readLine = () => {
    const end = buf.indexOf(0x0a, pos);
    if (end < 0 || end - pos > 4096) throw new HdrError('not a Radiance .hdr file: header line not terminated');
    const line = buf.toString('latin1', pos, end);
    pos = end + 1;
    return line;
  };
  const magic = readLine();
  if (!magic.startsWith('#?')) throw new HdrError('not a Radiance .hdr file: missing "#?" signature');
  let format = null;
  let exposure = 1;
  const comments = [];
  for (;;) {
    const line = readLine();
    if (line === '') break;
    if (line.startsWith('FORMAT=')) format = line.slice(7).trim();
    else if (line.startsWith('EXPOSURE=')) exposure *= Number(line.slice(9));
    else lines.push(line);
    if (line.startsWith('#')) comments.push(line);
  }
  if (format !== null && format !== '32-bit_rle_rgbe') {
    throw new HdrError(`unsupported .hdr pixel format ${shown(format)} (only 32-bit_rle_rgbe)`);
  }
  const res = readLine().trim();
  const m = /^-Y\s+(\d{1,15})\s+\+X\s+(\d{1,15})$/.exec(res);
  if (!m) throw new HdrError(`unsupported .hdr orientation or size ${shown(res)} (only "-Y H +X W")`);
  const height = Number(m[1]);
  const width = Number(m[2]);
  if (!(width > 0 && height > 0)) throw new HdrError(`bad .hdr size ${width}x${height}`);
  return { width, height, exposure, lines, pos };
}

function readScanline(buf, pos, width, out, outOff) {
  const end = buf.length;
  const isNewRle = width >= MIN_RLE_WIDTH && width <= MAX_RLE_WIDTH && pos + 4 <= end &&
    buf[pos] === 2 && buf[pos + 1] === 2 && (buf[pos + 2] & 0x80) === 0;
  if (isNewRle) {
    const w = (buf[pos + 2] << 8) | buf[pos + 3];
    if (w !== width) throw new HdrError(`corrupt .hdr: scanline width ${w}, expected ${width}`);
    pos += 4;
    for (let c = 0; c < 4; c++) {
      let x = 0;
      while (x < width) {
        if (pos >= end) throw new HdrError('corrupt .hdr: file ends inside a scanline');
        let count = buf[pos++];
        if (count > 128) {
          count -= 128;
          if (count === 0 || x + count > width || pos >= end) throw new HdrError('corrupt .hdr: bad run');
          const v = buf[pos++];
          for (let k = 0; k < count; k++) out[outOff + (x++) * 4 + c] = v;
        } else {
          if (count === 0 || x + count > width || pos + count > end) throw new HdrError('corrupt .hdr: bad literal run');
          for (let k = 0; k < count; k++) out[outOff + (x++) * 4 + c] = buf[pos++];
        }
      }
    }
    return pos;
  }
  // Flat pixels, possibly with old-style (1,1,1,n) repeats.
  let x = 0;
  let shift = 0;
  while (x < width) {
    if (pos + 4 > end) throw new HdrError('corrupt .hdr: file ends inside a scanline');
    const r = buf[pos], g = buf[pos + 1], b = buf[pos + 2], e = buf[pos + 3];
    pos += 4;
    if (r === 1 && g === 1 && b === 1) {
      if (x === 0) throw new HdrError('corrupt .hdr: repeat with no previous pixel');
      const count = e << shift;
      if (x + count > width) throw new HdrError('corrupt .hdr: bad repeat');
      const p = outOff + (x - 1) * 4;
      for (let k = 0; k < count; k++, x++) out.copyWithin(outOff + x * 4, p, p + 4);
      shift += 8;
    } else {
      const o = outOff + (x++) * 4;
      out[o] = r; out[o + 1] = g; out[o + 2] = b; out[o + 3] = e;
      shift = 0;
    }
  }
  return pos;
}

/**
 * Raw RGBE bytes of a .hdr file: { width, height, rgbe: Uint8Array (4 per pixel), exposure, lines }.
 * options.maxPixels bounds the size the header may declare (default 16384 x 8192).
 */
function readHdrRgbe(buffer, options) {
  const maxPixels = maxPixelsOf(options, 'readHdr');
  const buf = checks.bytes(buffer, 'bytes');
  const h = parseHeader(buf);
  checkPixelCount(h.width, h.height, maxPixels, HdrError, '.hdr image');
  const pixelBytes = buf.length - h.pos;
  if (h.width * h.height * 4 > MAX_EXPANSION * pixelBytes) {
    throw new HdrError(`corrupt .hdr: ${pixelBytes} bytes of pixels cannot hold ${h.width}x${h.height}`);
  }
  const rgbe = new Uint8Array(h.width * h.height * 4);
  let pos = h.pos;
  for (let y = 0; y < h.height; y++) pos = readScanline(buf, pos, h.width, rgbe, y * h.width * 4);
  return { width: h.width, height: h.height, rgbe, exposure: h.exposure, lines: h.lines };
}

// m · 2^(e−136), as most readers decode (zero mantissas stay zero); exact in float32.
function rgbeToFloat(rgbe, count) {
  const data = new Float32Array(count * 3);
  for (let i = 0; i < count; i++) {
    const e = rgbe[i * 4 + 3];
    if (e === 0) continue;
    const f = 2 ** (e - 136);
    data[i * 3] = rgbe[i * 4] * f;
    data[i * 3 + 1] = rgbe[i * 4 + 1] * f;
    data[i * 3 + 2] = rgbe[i * 4 + 2] * f;
  }
  return data;
}

const MAX_RGBE = 255 * 2 ** (255 - 136);
const FLOAT32_MIN_NORMAL = 2 ** -126;
const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
// 2^(8 - exp) for the exponents of normal float32 values, exp = -125 .. 128.
const SCALE = Float64Array.from({ length: 254 }, (_, k) => 2 ** (8 - (k - 125)));

function floatToRgbe(data, count) {
  const out = new Uint8Array(count * 4);
  // A Float32Array's values are all float32: their exponent bits give frexp.
  const exact = data instanceof Float32Array;
  for (let i = 0; i < count; i++) {
    let r = data[i * 3], g = data[i * 3 + 1], b = data[i * 3 + 2];
    // NaN and negatives carry no light; infinities saturate.
    r = r > 0 ? Math.min(r, MAX_RGBE) : 0;
    g = g > 0 ? Math.min(g, MAX_RGBE) : 0;
    b = b > 0 ? Math.min(b, MAX_RGBE) : 0;
    const v = Math.max(r, g, b);
    if (v < 1e-38) continue;
    // frexp: v = mant · 2^exp with mant in [0.5, 1).
    let exp;
    if (exact && v >= FLOAT32_MIN_NORMAL) {
      f32[0] = v;
      exp = (u32[0] >>> 23) - 126;
    } else {
      exp = Math.floor(Math.log2(v)) + 1;
      if (2 ** (exp - 1) > v) exp--;
      else if (2 ** exp <= v) exp++;
    }
    if (exp + 128 < 1) continue;
    const scale = exp >= -125 && exp <= 128 ? SCALE[exp + 125] : 2 ** (8 - exp);
    const o = i * 4;
    out[o] = Math.min(255, Math.floor(r * scale));
    out[o + 1] = Math.min(255, Math.floor(g * scale));
    out[o + 2] = Math.min(255, Math.floor(b * scale));
    out[o + 3] = Math.min(255, exp + 128);
  }
  return out;
}

/** Reads a .hdr file's bytes into { width, height, data: Float32Array RGB }. */
function readHdr(buffer, options) {
  const r = readHdrRgbe(buffer, options);
  const data = rgbeToFloat(r.rgbe, r.width * r.height);
  if (r.exposure !== 1 && r.exposure > 0) for (let i = 0; i < data.length; i++) data[i] /= r.exposure;
  return { width: r.width, height: r.height, data };
}

// One channel of a scanline's RGBE pixels (its first byte at `from`) into out
// from pos; returns the end.
function encodeChannelRle(src, from, width, out, pos) {
  // Runs of 3 or more are worth a run code; shorter ones go into literal dumps.
  let x = 0;
  while (x < width) {
    let runStart = x;
    let runLen = 0;
    while (runStart < width) {
      runLen = 1;
      const v = src[from + runStart * 4];
      while (runStart + runLen < width && runLen < 127 && src[from + (runStart + runLen) * 4] === v) runLen++;
      if (runLen >= 3) break;
      runStart += runLen;
    }
    if (runLen < 3) runStart = width;
    while (x < runStart) {
      const n = Math.min(128, runStart - x);
      out[pos++] = n;
      for (let k = 0; k < n; k++) out[pos++] = src[from + (x + k) * 4];
      x += n;
    }
    if (runStart < width) {
      out[pos++] = 128 + runLen;
      out[pos++] = src[from + runStart * 4];
      x = runStart + runLen;
    }
  }
  return pos;
}

function checkImage(image, key, Type, perPixel) {
  if (!checks.is.object(image)) throw checks.invalid('image', `an object { width, height, ${key} }`, image, TypeError);
  const { width, height } = image;
  checks.dimensions(width, height, 'image', { bytesPerPixel: perPixel, maxBytes: 2 ** 32 });
  checks.array(image[key], `image.${key}`, [Type], width * height * perPixel);
}

function checkLines(lines) {
  if (lines === undefined || lines === null) return [];
  if (!Array.isArray(lines) || !lines.every((l) => typeof l === 'string')) throw checks.invalid('lines', 'an array of strings', lines, TypeError);
  if (lines.some((l) => /[\n\0]/.test(l))) throw checks.refused('lines', 'header lines cannot hold a newline');
  return lines;
}

/**
 * .hdr bytes from RGBE pixels. rle: true (default) writes new-style run-length
 * scanlines where the width allows (8..32767), flat pixels otherwise.
 */
function writeHdrRgbe(image, options) {
  checkImage(image, 'rgbe', Uint8Array, 4);
  const { width, height, rgbe } = image;
  const lines = checkLines(image.lines);
  const { rle: rleOption } = checks.options(options, 'writeHdrRgbe options');
  const rle = rleOption === undefined ? true : !!rleOption;
  const head = ['#?RADIANCE', ...lines.filter((l) => !/^(FORMAT|EXPOSURE)=/.test(l)), 'FORMAT=32-bit_rle_rgbe', '', `-Y ${height} +X ${width}`, ''].join('\n');
  const useRle = rle && width >= MIN_RLE_WIDTH && width <= MAX_RLE_WIDTH;
  if (!useRle) return Buffer.concat([Buffer.from(head, 'latin1'), Buffer.from(rgbe.buffer, rgbe.byteOffset, width * height * 4)]);
  const chunks = [Buffer.from(head, 'latin1')];
  // Each byte written is a pixel's byte or the count of a dump or run: at most 2 a pixel.
  const line = Buffer.alloc(4 + 4 * 2 * width);
  line[0] = 2; line[1] = 2; line[2] = width >> 8; line[3] = width & 0xff;
  for (let y = 0; y < height; y++) {
    let pos = 4;
    for (let c = 0; c < 4; c++) pos = encodeChannelRle(rgbe, y * width * 4 + c, width, line, pos);
    chunks.push(Buffer.from(line.subarray(0, pos)));
  }
  return Buffer.concat(chunks);
}

/** .hdr bytes from { width, height, data: Float32Array RGB }. */
function writeHdr(image, options) {
  checkImage(image, 'data', Float32Array, 3);
  const { width, height, data } = image;
  const opts = checks.options(options, 'writeHdr options');
  const lines = checkLines(opts.lines);
  return writeHdrRgbe({ width, height, rgbe: floatToRgbe(data, width * height), lines }, opts);
}

module.exports = { readHdr, writeHdr, readHdrRgbe, writeHdrRgbe, rgbeToFloat, floatToRgbe };
