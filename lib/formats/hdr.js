'use strict';
// Radiance .hdr (RGBE) reading and writing. Written by hand: no npm package
// both reads and writes the run-length encoded form and is kept up to date.
// The header, the limits and every message are here; the pixels are decoded
// and encoded natively (csrc/formats/hdr.cc), rows on the pool.

const { maxPixelsOf, checkPixelCount, shown } = require('./limits');
const { HdrError } = require('../errors');
const checks = require('../checks');
const { loadCore } = require('../native/load');
const { runCalls, promised } = require('../native/calls');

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

// What the native check of the scanlines reports (status[0], with the value
// it found in status[1]), in words.
const SCAN_FAULTS = [
  null,
  (width, found) => `corrupt .hdr: scanline width ${found}, expected ${width}`,
  () => 'corrupt .hdr: file ends inside a scanline',
  () => 'corrupt .hdr: bad run',
  () => 'corrupt .hdr: bad literal run',
  () => 'corrupt .hdr: repeat with no previous pixel',
  () => 'corrupt .hdr: bad repeat',
];

function checkScan(status, width) {
  if (status[0] !== 0) throw new HdrError(SCAN_FAULTS[status[0]](width, status[1]));
}

// The header read and checked against the limits before any pixel memory.
function checkedHeader(buffer, options) {
  const maxPixels = maxPixelsOf(options, 'readHdr');
  const buf = checks.bytes(buffer, 'bytes');
  const h = parseHeader(buf);
  checkPixelCount(h.width, h.height, maxPixels, HdrError, '.hdr image');
  if (h.width > 0x7fffffff || h.height > 0x7fffffff) throw new HdrError(`unsupported .hdr size ${h.width}x${h.height} (sides up to 2^31 - 1)`);
  const pixelBytes = buf.length - h.pos;
  if (h.width * h.height * 4 > MAX_EXPANSION * pixelBytes) {
    throw new HdrError(`corrupt .hdr: ${pixelBytes} bytes of pixels cannot hold ${h.width}x${h.height}`);
  }
  return { buf, h };
}

/**
 * Raw RGBE bytes of a .hdr file: { width, height, rgbe: Uint8Array (4 per pixel), exposure, lines }.
 * options.maxPixels bounds the size the header may declare (default 16384 x 8192).
 */
function readHdrRgbe(buffer, options) {
  const { buf, h } = checkedHeader(buffer, options);
  const rgbe = new Uint8Array(h.width * h.height * 4);
  const status = new Int32Array(3);
  loadCore().decodeHdrSync(buf, h.pos, h.width, h.height, 0, rgbe, status);
  checkScan(status, h.width);
  return { width: h.width, height: h.height, rgbe, exposure: h.exposure, lines: h.lines };
}

// The arguments of a float decode: m · 2^(e−136) as most readers decode (zero
// mantissas stay zero), exact in float32, then divided by EXPOSURE.
function floatDecode(buffer, options) {
  const { buf, h } = checkedHeader(buffer, options);
  const data = new Float32Array(h.width * h.height * 3);
  const status = new Int32Array(3);
  const exposure = h.exposure !== 1 && h.exposure > 0 ? h.exposure : 0;
  return { h, data, status, args: [buf, h.pos, h.width, h.height, exposure, data, status] };
}

/** Reads a .hdr file's bytes into { width, height, data: Float32Array RGB }. */
function readHdr(buffer, options) {
  const { h, data, status, args } = floatDecode(buffer, options);
  loadCore().decodeHdrSync(...args);
  checkScan(status, h.width);
  return { width: h.width, height: h.height, data };
}

/** readHdr as a Promise, the pixels decoded on the pool; callOptions { signal }. */
function readHdrAsync(buffer, options, callOptions = {}) {
  return promised(() => {
    const { h, data, status, args } = floatDecode(buffer, options);
    const core = loadCore();
    return runCalls([{ weight: 1, call: (progress, stop) => core.decodeHdr(progress, stop, ...args) }], callOptions).then(() => {
      checkScan(status, h.width);
      return { width: h.width, height: h.height, data };
    });
  });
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

function hdrHead(lines, width, height) {
  return Buffer.from(['#?RADIANCE', ...lines.filter((l) => !/^(FORMAT|EXPOSURE)=/.test(l)), 'FORMAT=32-bit_rle_rgbe', '', `-Y ${height} +X ${width}`, ''].join('\n'), 'latin1');
}

/**
 * The native encoding job of a .hdr file (the bake hands many to one call),
 * checked as the writers check: pixels as float RGB (image.data), or with
 * rgbe true as RGBE bytes (image.rgbe, image.lines).
 */
function hdrJob(image, options, rgbe = false) {
  if (rgbe) {
    checkImage(image, 'rgbe', Uint8Array, 4);
    const lines = checkLines(image.lines);
    const { rle = true } = checks.options(options, 'writeHdrRgbe options');
    return { kind: 'hdr', head: hdrHead(lines, image.width, image.height), width: image.width, height: image.height, rle: !!rle, rgbe: image.rgbe };
  }
  checkImage(image, 'data', Float32Array, 3);
  const opts = checks.options(options, 'writeHdr options');
  const lines = checkLines(opts.lines);
  const rle = opts.rle === undefined ? true : !!opts.rle;
  return { kind: 'hdr', head: hdrHead(lines, image.width, image.height), width: image.width, height: image.height, rle, data: image.data };
}

function encodeOne(job) {
  const results = [];
  loadCore().encodeFilesSync([job], results);
  return results[0];
}

/**
 * .hdr bytes from RGBE pixels. rle: true (default) writes new-style run-length
 * scanlines where the width allows (8..32767), flat pixels otherwise.
 */
function writeHdrRgbe(image, options) {
  return encodeOne(hdrJob(image, options, true));
}

/** .hdr bytes from { width, height, data: Float32Array RGB }, its floats as floatToRgbe encodes them. */
function writeHdr(image, options) {
  return encodeOne(hdrJob(image, options));
}

module.exports = { readHdr, readHdrAsync, writeHdr, readHdrRgbe, writeHdrRgbe, rgbeToFloat, floatToRgbe, hdrJob };
