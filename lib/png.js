'use strict';
// PNG output through pngjs: tone-mapped 8-bit previews and 16-bit data images.
const { PNG } = require('pngjs');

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

/**
 * 8-bit sRGB RGB bytes of a float RGB image: scaled by 2^exposure, through the
 * operator ('aces', 'reinhard' or 'linear'), then sRGB encoded.
 */
function toneMap(image, { exposure = 0, operator = 'aces' } = {}) {
  const op = OPERATORS[operator];
  if (!op) throw new RangeError(`unknown tone-mapping operator "${operator}" (aces, reinhard, linear)`);
  if (!Number.isFinite(exposure)) throw new RangeError('exposure must be a finite number of stops');
  const gain = 2 ** exposure;
  const n = image.width * image.height * 3;
  const out = Buffer.alloc(n);
  const src = image.data;
  for (let i = 0; i < n; i++) {
    const v = src[i];
    out[i] = Math.round(srgbEncode(op(v > 0 ? v * gain : 0)) * 255);
  }
  return out;
}

/** PNG bytes of 8-bit RGB pixels. */
function encodePng8(width, height, rgb) {
  const png = new PNG({ width, height, colorType: 2, inputColorType: 2, inputHasAlpha: false, bitDepth: 8 });
  png.data = Buffer.from(rgb.buffer, rgb.byteOffset, width * height * 3);
  return PNG.sync.write(png, { colorType: 2, inputColorType: 2, inputHasAlpha: false, bitDepth: 8 });
}

/** PNG bytes of 16-bit RGB pixels (a Uint16Array, 3 values a pixel). */
function encodePng16(width, height, rgb16) {
  // pngjs reads 16-bit input through the whole underlying buffer: give it its own.
  const own = new Uint16Array(rgb16.subarray(0, width * height * 3));
  const png = new PNG({ width, height, colorType: 2, inputColorType: 2, inputHasAlpha: false, bitDepth: 16 });
  png.data = Buffer.from(own.buffer);
  return PNG.sync.write(png, { colorType: 2, inputColorType: 2, inputHasAlpha: false, bitDepth: 16 });
}

/** Tone-mapped preview PNG of a float RGB image. */
function previewPng(image, options) {
  return encodePng8(image.width, image.height, toneMap(image, options));
}

/** Decodes PNG bytes: { width, height, depth, channels, data } (data as pngjs gives it, RGBA). */
function decodePng(bytes) {
  const png = PNG.sync.read(Buffer.from(bytes), { skipRescale: true });
  return { width: png.width, height: png.height, depth: png.depth, data: png.data };
}

module.exports = { toneMap, encodePng8, encodePng16, previewPng, decodePng, srgbEncode, OPERATORS };
