'use strict';
// PNG output: tone-mapped 8-bit previews and 16-bit data images. Tone mapping,
// row filters and deflate run natively (csrc/formats/), deflate with the zlib
// that node:zlib itself uses, at level 6: the bytes deflateSync gave. pngjs
// still decodes.
const { PNG } = require('pngjs');
const checks = require('../checks');
const { loadCore } = require('../native/load');
const { runCalls } = require('../native/calls');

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

const OPERATOR_CODES = { aces: 0, reinhard: 1, linear: 2 };

// The look of tone-mapped bytes: 2^exposure, the operator and the byte of one value.
function lookOf(options, what = 'toneMap options') {
  const { exposure = 0, operator = 'aces' } = checks.options(options, what);
  checks.oneOf(operator, 'operator', Object.keys(OPERATORS));
  const op = OPERATORS[operator];
  checks.finite(exposure, 'exposure');
  const gain = 2 ** exposure;
  const byte = (v) => Math.round(srgbEncode(op(v > 0 ? v * gain : 0)) * 255);
  return { operator, gain, byte, table: () => bucketTable(`${operator} ${gain}`, gain, byte) };
}

// How close to a rounding step the native tone map leaves a value to this
// thread's Math.pow, and room for such values; tests widen and narrow them
// to run every value through that path.
const tuning = { margin: 1e-9, room: 1024 };

// The native call's arguments for tone-mapping jobs: each { data, width,
// height, outWidth, outHeight, resize (0 none, 1 area, 2 bilinear), out }.
function toneCall(jobs, look, room) {
  let base = 0;
  const native = jobs.map((j) => {
    const job = { ...j, base };
    base += j.out.length;
    return job;
  });
  const undecided = { index: new Float64Array(room), value: new Float32Array(room), count: new Float64Array(1) };
  const { index, value, count } = undecided;
  const args = [native, look.table(), OPERATOR_CODES[look.operator], look.gain, tuning.margin, index, value, count];
  return { native, undecided, args };
}

// Values the native call left to Math.pow: their bytes from this thread's
// own formula. False when the room was too small (the caller runs again with more).
function settle({ native, undecided }, look) {
  const count = undecided.count[0];
  if (count > undecided.index.length) return false;
  for (let i = 0; i < count; i++) {
    const at = undecided.index[i];
    let k = native.length - 1;
    while (native[k].base > at) k--;
    native[k].out[at - native[k].base] = look.byte(undecided.value[i]);
  }
  return true;
}

/** Runs tone-mapping jobs on this thread (the rows on the pool); fills each job's out. */
function toneJobsSync(jobs, look) {
  for (let room = tuning.room; ;) {
    const call = toneCall(jobs, look, room);
    loadCore().previewsSync(...call.args);
    if (settle(call, look)) return;
    room = call.undecided.count[0];
  }
}

/** toneJobsSync as a Promise; callOptions { signal }. */
async function toneJobs(jobs, look, callOptions = {}) {
  const core = loadCore();
  for (let room = tuning.room; ;) {
    const call = toneCall(jobs, look, room);
    await runCalls([{ weight: 1, call: (progress, stop) => core.previews(progress, stop, ...call.args) }], callOptions);
    if (settle(call, look)) return;
    room = call.undecided.count[0];
  }
}

/**
 * 8-bit sRGB RGB bytes of a float RGB image: scaled by 2^exposure, through the
 * operator ('aces', 'reinhard' or 'linear'), then sRGB encoded.
 */
function toneMap(image, options) {
  const look = lookOf(options);
  if (!checks.is.object(image)) throw checks.invalid('image', 'an object { width, height, data }', image, TypeError);
  checkSize(image.width, image.height);
  const n = image.width * image.height * 3;
  checks.array(image.data, 'image.data', [Float32Array, Float64Array], n);
  const out = Buffer.alloc(n);
  const src = image.data;
  if (!(src instanceof Float32Array)) {
    for (let i = 0; i < n; i++) out[i] = look.byte(src[i]);
    return out;
  }
  const { width, height } = image;
  toneJobsSync([{ data: src, width, height, outWidth: width, outHeight: height, resize: 0, out }], look);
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

/** The native encoding job of a PNG file: rows of RGB or RGBA, 16-bit samples as a Uint16Array. */
function pngJob(width, height, depth, channels, pixels) {
  return { kind: 'png', width, height, depth, channels, pixels };
}

// PNG bytes of RGB (or, with `channels` 4, RGBA) rows: 8-bit bytes, or 16-bit
// samples (a Uint16Array in host order, or bytes big-endian).
function encodeRgb(width, height, bitDepth, raw, channels = 3) {
  const results = [];
  loadCore().encodeFilesSync([pngJob(width, height, bitDepth, channels, raw)], results);
  return results[0];
}

/** PNG bytes of 8-bit RGB pixels (3 bytes a pixel, row 0 first). */
function encodePng8(width, height, rgb) {
  checkSize(width, height);
  checks.array(rgb, 'pixels', [Uint8Array, Uint8ClampedArray], width * height * 3);
  return encodeRgb(width, height, 8, Buffer.from(rgb.buffer, rgb.byteOffset, width * height * 3));
}

/** PNG bytes of 8-bit RGBA pixels (4 bytes a pixel, row 0 first, alpha not premultiplied). */
function encodePngRgba8(width, height, rgba) {
  checks.dimensions(width, height, 'image', { bytesPerPixel: 4, maxBytes: 2 ** 31 - 1 });
  checks.array(rgba, 'pixels', [Uint8Array, Uint8ClampedArray], width * height * 4);
  return encodeRgb(width, height, 8, Buffer.from(rgba.buffer, rgba.byteOffset, width * height * 4), 4);
}

/** PNG bytes of 16-bit RGB pixels (a Uint16Array, 3 values a pixel). */
function encodePng16(width, height, rgb16) {
  checkSize(width, height);
  checks.array(rgb16, 'pixels', [Uint16Array], width * height * 3);
  return encodeRgb(width, height, 16, rgb16);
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

module.exports = {
  toneMap, toneJobs, toneJobsSync, lookOf, encodePng8, encodePngRgba8, encodePng16,
  previewPng, decodePng, pngJob, srgbEncode, OPERATORS, tuning,
};
