'use strict';
// Limits the image readers check before they allocate anything, and how they
// quote text read from a file.
const checks = require('../checks');

// What a 16384 x 8192 map needs, the largest --size of a bake.
const DEFAULT_MAX_PIXELS = 16384 * 8192;

/** options.maxPixels of a reader (default DEFAULT_MAX_PIXELS), checked. */
function maxPixelsOf(options, what) {
  const { maxPixels = DEFAULT_MAX_PIXELS } = checks.options(options, `${what} options`);
  return checks.integer(maxPixels, 'maxPixels', 1, Number.MAX_SAFE_INTEGER);
}

/** Throws `Err` when width x height exceeds maxPixels. */
function checkPixelCount(width, height, maxPixels, Err, kind) {
  if (width * height > maxPixels) {
    throw checks.about('maxPixels', (name) => `${kind} of ${width}x${height} exceeds the limit of ${maxPixels} pixels (${name})`, Err);
  }
}

// Text from a file as a message can show it: printable, short, quoted.
function shown(text) {
  const clean = String(text).replace(/[^\x20-\x7e]/g, '?');
  return `"${clean.length > 32 ? `${clean.slice(0, 32)}...` : clean}"`;
}

module.exports = { DEFAULT_MAX_PIXELS, maxPixelsOf, checkPixelCount, shown };
