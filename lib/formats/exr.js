'use strict';
// OpenEXR reading: through the OpenEXR library in the core module when it was
// built with it (every compression, scanline, tiled and multi-part files,
// decoded on the pool, a stop between bands of chunks), otherwise through
// three.js's loader behind the checks of exr-three.js. exrReader() names the
// one in use.
const fs = require('node:fs');
const path = require('node:path');
const { loadCore } = require('../native/load');
const { runCalls } = require('../native/calls');
const { maxPixelsOf, checkPixelCount } = require('./limits');
const { ExrError } = require('../errors');
const checks = require('../checks');
const three = require('./exr-three');

// The loader's names of the compressions, by OpenEXR's code.
const COMPRESSION_NAMES = ['NO', 'RLE', 'ZIPS', 'ZIP', 'PIZ', 'PXR24', 'B44', 'B44A', 'DWAA', 'DWAB'].map((n) => `${n}_COMPRESSION`);

function library() {
  return loadCore().exrLibrary || null;
}

/** Which reader readExr uses: { name, version, native }. */
function exrReader() {
  const version = library();
  if (version) return { name: `OpenEXR ${version}`, version, native: true };
  // three exports no package.json: read the one beside its entry.
  const threeVersion = JSON.parse(fs.readFileSync(path.join(path.dirname(require.resolve('three')), '..', 'package.json'), 'utf8')).version;
  return { name: `three.js EXRLoader ${threeVersion} (OpenEXR not found when the package was built)`, version: threeVersion, native: false };
}

// The core module's words, as the reader's own error.
function exrError(err) {
  if (err && err.name === 'AbortError') return err;
  const text = String((err && err.message) || err).replace(/^orbisene: /, '');
  return new ExrError(text);
}

async function readNative(bytes, maxPixels, signal) {
  const core = loadCore();
  let header;
  try {
    header = core.exrHeaderSync(bytes);
  } catch (err) {
    throw exrError(err);
  }
  const { width, height, part } = header;
  checkPixelCount(width, height, maxPixels, ExrError, 'OpenEXR image');
  if (width * height * 12 > 2 ** 31 - 1) throw new ExrError(`OpenEXR image of ${width}x${height} is larger than a map can be (2^31 - 1 bytes)`);
  const data = new Float32Array(width * height * 3);
  const call = (progress, stop) => core.exrPixels(progress, stop, bytes, part, width, height, data);
  await runCalls([{ weight: 1, call }], { signal }).catch((err) => { throw exrError(err); });
  return { width, height, data, compression: COMPRESSION_NAMES[header.compression] };
}

/**
 * Reads an .exr file's bytes into { width, height, data: Float32Array RGB,
 * compression } (row 0 at the top of its data window; the first part with R,
 * G and B, else the first with Y alone, read as grey). options.maxPixels bounds
 * the declared size (default 16384 x 8192), checked from the header before
 * any pixel is decoded; options.signal (an AbortSignal) stops it.
 */
async function readExr(buffer, options) {
  const maxPixels = maxPixelsOf(options, 'readExr');
  const signal = options && options.signal;
  if (signal !== undefined) checks.signal(signal, 'signal');
  const bytes = checks.bytes(buffer, 'bytes');
  if (library()) return readNative(bytes, maxPixels, signal);
  return three.readExr(bytes, { maxPixels, signal });
}

module.exports = { readExr, exrReader };
