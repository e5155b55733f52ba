'use strict';
// Reads an equirectangular image file by its content: Radiance .hdr or OpenEXR.
const fs = require('node:fs');
const { readHdr } = require('./hdr');
const { readExr } = require('./exr');
const { maxPixelsOf } = require('./limits');
const { FS_REASONS } = require('../util/fs');

// What a failed read says, after the file's name.
const READ_REASONS = { ...FS_REASONS, ENOENT: 'no such file', EISDIR: 'is a folder, not an image file' };

/**
 * Decodes the bytes of a .hdr or .exr file, whatever its name;
 * options.maxPixels bounds its declared size.
 */
async function decodeImage(bytes, options) {
  const opts = { maxPixels: maxPixelsOf(options, 'decodeImage') };
  if (bytes.length >= 4 && bytes[0] === 0x76 && bytes[1] === 0x2f && bytes[2] === 0x31 && bytes[3] === 0x01) {
    // A map, as the friendly layer takes it: no other keys.
    const { width, height, data } = await readExr(bytes, opts);
    return { width, height, data };
  }
  if (bytes.length >= 2 && bytes[0] === 0x23 && bytes[1] === 0x3f) return readHdr(bytes, opts);
  throw new RangeError(bytes.length ? 'not a Radiance .hdr or OpenEXR .exr file' : 'empty file, not an image');
}

/** The error again, its message led by the file's name (once). */
function namedError(err, file) {
  const message = `${file}: ${READ_REASONS[err.code] || err.message}`;
  const out = err instanceof RangeError || err instanceof TypeError ? new err.constructor(message) : new RangeError(message);
  if (err.code) out.code = err.code;
  out.cause = err;
  return out;
}

/** The bytes of a file, or a RangeError naming it and saying why not. */
async function readFileBytes(file) {
  if (typeof file !== 'string' || file === '') throw new TypeError('an image file name is needed');
  try {
    return await fs.promises.readFile(file);
  } catch (err) {
    throw namedError(err, file);
  }
}

/** { width, height, data } of an .hdr or .exr file; options.maxPixels bounds its declared size. */
async function readImage(file, options) {
  maxPixelsOf(options, 'readImage');
  const bytes = await readFileBytes(file);
  try {
    return await decodeImage(bytes, options);
  } catch (err) {
    throw namedError(err, file);
  }
}

module.exports = { readImage, decodeImage, readFileBytes, namedError };
