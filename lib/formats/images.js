'use strict';
// Reads an equirectangular image file by its content: Radiance .hdr or OpenEXR.
const { readHdrAsync } = require('./hdr');
const { readExr, exrReader } = require('./exr');
const { maxPixelsOf } = require('./limits');
const { FS_REASONS } = require('../util/fs');
const { readRegular } = require('../util/files');
const { ImageError } = require('../errors');
const checks = require('../checks');

// What a failed read says, after the file's name.
const READ_REASONS = { ...FS_REASONS, ENOENT: 'no such file', EISDIR: 'is a folder, not an image file' };

const isExr = (bytes) => bytes.length >= 4 && bytes[0] === 0x76 && bytes[1] === 0x2f && bytes[2] === 0x31 && bytes[3] === 0x01;
const isHdr = (bytes) => bytes.length >= 2 && bytes[0] === 0x23 && bytes[1] === 0x3f;

/** What reads these bytes: 'OpenEXR 3.1.5', 'Radiance .hdr' ..., or null for neither kind. */
function readerOf(bytes) {
  if (isExr(bytes)) return exrReader().name;
  if (isHdr(bytes)) return 'Radiance .hdr (orbisene)';
  return null;
}

/**
 * Decodes the bytes of a .hdr or .exr file, whatever its name;
 * options.maxPixels bounds its declared size; callOptions { signal } stops
 * the native decode.
 */
async function decodeImage(bytes, options, callOptions = {}) {
  const opts = { maxPixels: maxPixelsOf(options, 'decodeImage') };
  if (isExr(bytes)) {
    // A map, as the friendly layer takes it: no other keys.
    const { width, height, data } = await readExr(bytes, { ...opts, signal: callOptions.signal });
    return { width, height, data };
  }
  if (isHdr(bytes)) return readHdrAsync(bytes, opts, callOptions);
  throw new ImageError(bytes.length ? 'not a Radiance .hdr or OpenEXR .exr file' : 'empty file, not an image');
}

/** The error again, its message led by the file's name (once); its class, code and parameter kept. */
function namedError(err, file) {
  const reason = READ_REASONS[err.code];
  if (reason) {
    // A system error (ENOENT, EACCES) stays one, its code kept for whoever retries.
    const out = new RangeError(`${file}: ${reason}`, { cause: err });
    for (const key of ['code', 'path', 'syscall']) if (err[key] !== undefined) out[key] = err[key];
    return out;
  }
  return checks.prefixed(err, `${file}: `, err instanceof RangeError || err instanceof TypeError ? err.constructor : ImageError);
}

/**
 * The bytes of a regular file, or its error named (a FIFO, a device, a
 * folder or a /proc file is refused before it is read).
 */
async function readFileBytes(file) {
  checks.string(file, 'file');
  try {
    return await readRegular(file, 'an image file');
  } catch (err) {
    throw namedError(err, file);
  }
}

/** { width, height, data } of an .hdr or .exr file; options.maxPixels bounds its declared size. */
async function readImage(file, options) {
  maxPixelsOf(options, 'readImage');
  const bytes = await readFileBytes(file);
  try {
    return await decodeImage(bytes, options, { signal: options ? options.signal : undefined });
  } catch (err) {
    throw namedError(err, file);
  }
}

module.exports = { readImage, decodeImage, readFileBytes, namedError, readerOf };
