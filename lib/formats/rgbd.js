'use strict';
// RGBD: HDR colour in 8-bit RGBA, as Babylon.js stores its prefiltered
// environments (its .env files and glTF's EXT_lights_image_based). A texel
// holds rgb = (colour * d)^(1 / 2.2) and alpha = d; a loader decodes colour
// = rgb^2.2 / alpha. d is the largest multiple of 1/255 that keeps every
// channel at most 1 (1 for colours below 1), so the brightest channel uses
// the whole byte; colours above 255 are clipped there.
const { encodePngRgba8 } = require('./png');

const GAMMA = 2.2;
const MAX_RANGE = 255;

// byte = round(255 x^(1 / 2.2)) for x = colour * d in [0, 1], as the
// count of the steps ((b + 1/2) / 255)^2.2 at or below x; with gammaSpace
// the colour itself is colour^(1 / 2.2), so the steps are raised to 2.2 once
// more and compared with colour * d^2.2. A binary search over the 255 steps
// instead of a power per channel.
const STEPS = Float64Array.from({ length: 255 }, (_, b) => ((b + 0.5) / 255) ** GAMMA);
const STEPS_GAMMA = STEPS.map((x) => x ** GAMMA);
const D_GAMMA = Float64Array.from({ length: 256 }, (_, a) => (a / 255) ** GAMMA);

function byteOf(x, steps) {
  if (!(x > 0)) return 0;
  let lo = 0, hi = 255;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (steps[mid] <= x) lo = mid + 1; else hi = mid;
  }
  return lo;
}

/**
 * RGBA bytes of `count` RGB float texels. gammaSpace: the colour is stored
 * as colour^(1 / 2.2), for loaders that take the decoded texels as a
 * gamma-space texture and raise them to 2.2 again (Babylon.js's glTF loader).
 */
function encodeRgbd(rgb, count, { gammaSpace = false } = {}) {
  const out = new Uint8Array(count * 4);
  const steps = gammaSpace ? STEPS_GAMMA : STEPS;
  for (let t = 0; t < count; t++) {
    const r = rgb[3 * t], g = rgb[3 * t + 1], b = rgb[3 * t + 2];
    // The stored colour's brightest channel: above 1 only where the colour's is.
    const m = Math.max(r, g, b);
    const stored = gammaSpace && m > 1 ? m ** (1 / GAMMA) : m;
    // NaN and negatives never reach here from the bake; as 0 they stay 0.
    const a = stored > 1 ? Math.max(1, Math.min(255, Math.floor(MAX_RANGE / stored))) : 255;
    const scale = gammaSpace ? D_GAMMA[a] : a / 255;
    out[4 * t] = byteOf(r * scale, steps);
    out[4 * t + 1] = byteOf(g * scale, steps);
    out[4 * t + 2] = byteOf(b * scale, steps);
    out[4 * t + 3] = a;
  }
  return out;
}

// For a = 254 down to 1, the least float32 above 1 whose gamma-space d is
// at most a (rising values): d falls as the colour rises, so the native
// encoder finds this thread's d of a colour among them, with the powers
// taken here (the same bits as encodeRgbd's).
function alphaBounds() {
  const f32 = new Float32Array(1);
  const u32 = new Uint32Array(f32.buffer);
  const at = (bits) => { u32[0] = bits; return f32[0]; };
  const alphaOf = (m) => Math.max(1, Math.min(255, Math.floor(MAX_RANGE / m ** (1 / GAMMA))));
  f32[0] = 1;
  const first = u32[0] + 1;
  f32[0] = Infinity;
  const last = u32[0];
  const bounds = new Float64Array(254);
  for (let a = 1; a <= 254; a++) {
    let lo = first, hi = last;
    while (lo < hi) {
      const mid = lo + Math.floor((hi - lo) / 2);
      if (alphaOf(at(mid)) <= a) hi = mid; else lo = mid + 1;
    }
    bounds[254 - a] = at(lo);
  }
  return bounds;
}

// The tables of the native encoder, in its order (csrc/formats/rgbd.h).
let tables = null;
function nativeTables() {
  if (!tables) {
    tables = new Float64Array(255 + 255 + 256 + 254);
    tables.set(STEPS, 0);
    tables.set(STEPS_GAMMA, 255);
    tables.set(D_GAMMA, 510);
    tables.set(alphaBounds(), 766);
  }
  return tables;
}

/**
 * The native job of an 8-bit RGBA PNG whose texels are packed from float RGB
 * as the job runs, on the pool: packing 'rgbd', 'rgbd-gamma' (RGBD with
 * gammaSpace) or 'rgbp' (PlayCanvas's, see lib/engines/playcanvas.js), the
 * bytes encodeRgbd and encodeRgbp give. walk { offset, stepX, stepY }: the
 * texel (x, y) of the image is the triple at offset + x stepX + y stepY of
 * rgb (default: rows of width texels from the top), so that a face is
 * turned or flipped as it is read.
 */
function packedPngJob(width, height, packing, rgb, walk = { offset: 0, stepX: 1, stepY: width }) {
  const job = { kind: 'png', width, height, depth: 8, channels: 4, packing, data: rgb, offset: walk.offset, stepX: walk.stepX, stepY: walk.stepY };
  if (packing !== 'rgbp') job.tables = nativeTables();
  return job;
}

/** What a loader reads back from RGBD bytes: RGB floats. */
function decodeRgbd(rgba, count, { gammaSpace = false } = {}) {
  const out = new Float32Array(count * 3);
  for (let t = 0; t < count; t++) {
    const d = rgba[4 * t + 3] / 255;
    for (let c = 0; c < 3; c++) {
      const v = (rgba[4 * t + c] / 255) ** GAMMA / d;
      out[3 * t + c] = gammaSpace ? v ** GAMMA : v;
    }
  }
  return out;
}

/** An RGBD PNG of a width x height RGB float image (rows from the top); options as encodeRgbd's. */
function rgbdPng(width, height, rgb, options) {
  return encodePngRgba8(width, height, encodeRgbd(rgb, width * height, options));
}

/** The native encoding job of such a PNG (see packedPngJob), for the bake's one encoding call. */
function rgbdPngJob(width, height, rgb, { gammaSpace = false } = {}, walk = undefined) {
  return packedPngJob(width, height, gammaSpace ? 'rgbd-gamma' : 'rgbd', rgb, walk);
}

module.exports = { encodeRgbd, decodeRgbd, rgbdPng, rgbdPngJob, packedPngJob };
