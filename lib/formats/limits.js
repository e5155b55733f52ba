'use strict';
// Checks the image readers and writers share: the limits they check before
// they allocate anything, the sizes and bytes callers hand them.

// What a 16384 x 8192 map needs, the largest --size of a bake.
const DEFAULT_MAX_PIXELS = 16384 * 8192;

function maxPixelsOf(options, what) {
  if (options === undefined || options === null) return DEFAULT_MAX_PIXELS;
  if (typeof options !== 'object') throw new TypeError(`${what} options must be an object`);
  const { maxPixels = DEFAULT_MAX_PIXELS } = options;
  if (typeof maxPixels !== 'number') throw new TypeError(`maxPixels must be a number, got ${typeof maxPixels}`);
  if (!Number.isSafeInteger(maxPixels) || maxPixels < 1) throw new RangeError(`maxPixels must be a positive integer, got ${maxPixels}`);
  return maxPixels;
}

/** Throws `Err` when width x height exceeds maxPixels. */
function checkPixelCount(width, height, maxPixels, Err, kind) {
  if (width * height > maxPixels) {
    throw new Err(`${kind} of ${width}x${height} exceeds the limit of ${maxPixels} pixels (maxPixels, --max-pixels)`);
  }
}

// Width and height of an image a caller hands in: positive integers up to max.
function checkSides(width, height, what, max = Infinity) {
  for (const [name, v] of [['width', width], ['height', height]]) {
    if (typeof v !== 'number') throw new TypeError(`${what}: ${name} must be a number, got ${typeof v}`);
    if (!Number.isInteger(v) || v < 1 || v > max) throw new RangeError(`${what}: ${name} must be a positive integer, got ${v}`);
  }
}

// Bytes of any binary view or ArrayBuffer as a Buffer over the same memory.
function bytesOf(input, what) {
  if (Buffer.isBuffer(input)) return input;
  if (input instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && input instanceof SharedArrayBuffer)) return Buffer.from(input);
  if (ArrayBuffer.isView(input)) return Buffer.from(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError(`${what} needs the file's bytes (a Buffer, typed array or ArrayBuffer)`);
}

// Text from a file as a message can show it: printable, short, quoted.
function shown(text) {
  const clean = String(text).replace(/[^\x20-\x7e]/g, '?');
  return `"${clean.length > 32 ? `${clean.slice(0, 32)}...` : clean}"`;
}

module.exports = { DEFAULT_MAX_PIXELS, maxPixelsOf, checkPixelCount, checkSides, bytesOf, shown };
