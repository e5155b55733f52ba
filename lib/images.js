'use strict';
// Reads an equirectangular image file by its content: Radiance .hdr or OpenEXR.
const fs = require('node:fs');
const { readHdr } = require('./hdr');
const { readExr } = require('./exr');

/** Decodes the bytes of a .hdr or .exr file, whatever its name. */
async function decodeImage(bytes) {
  if (bytes.length >= 4 && bytes[0] === 0x76 && bytes[1] === 0x2f && bytes[2] === 0x31 && bytes[3] === 0x01) return readExr(bytes);
  if (bytes.length >= 2 && bytes[0] === 0x23 && bytes[1] === 0x3f) return readHdr(bytes);
  throw new Error('not a Radiance .hdr or OpenEXR .exr file');
}

async function readImage(file) {
  const bytes = await fs.promises.readFile(file);
  try {
    return await decodeImage(bytes);
  } catch (err) {
    if (err.message === 'not a Radiance .hdr or OpenEXR .exr file') err.message = `${file}: ${err.message}`;
    throw err;
  }
}

module.exports = { readImage, decodeImage };
