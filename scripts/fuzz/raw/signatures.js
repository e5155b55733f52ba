'use strict';
// The six raw functions as the fuzzer sees them: each one's arguments by role,
// how it decodes width and height, and how much of a map a case may really
// process.

const INT32_MAX = 2147483647;
const INT32_MIN = -2147483648;

const SIGNATURES = {
  prefilter: ['in', 'w', 'h', 'rough', 'out'],
  prefilterDiff: ['in', 'w', 'h', 'out', 'scale'],
  nextlevel: ['in', 'w', 'h', 'out'],
  getCubmap: ['in', 'w', 'h', 'dir', 'out'],
  calcSH9: ['map', 'w', 'h', 'sh', 'mat'],
  test1: ['map', 'w', 'h'],
};
const FUNCTIONS = Object.keys(SIGNATURES);
// Width and height: wrapped to int32 by the two long filters, truncated by the rest.
const WRAPPED = new Set(['prefilter', 'prefilterDiff']);
// Largest pixel count of a map that a case may really process: prefilter does
// 1024 lookups per pixel, prefilterDiff visits every pair of pixels.
const PIXEL_CAP = { prefilter: 48, prefilterDiff: 160, nextlevel: 400, getCubmap: 400, calcSH9: 400, test1: 400 };

const FACE_SIZES = [8, 16, 32];

function wrapInt(v) { return v | 0; }
function truncInt(v) {
  const t = Math.trunc(v);
  return t >= INT32_MIN && t <= INT32_MAX ? t + 0 : INT32_MIN;
}

/** The decoding of width and height that `fn` uses. */
function decoderOf(fn) {
  return WRAPPED.has(fn) ? wrapInt : truncInt;
}

module.exports = { INT32_MAX, INT32_MIN, SIGNATURES, FUNCTIONS, WRAPPED, PIXEL_CAP, FACE_SIZES, wrapInt, truncInt, decoderOf };
