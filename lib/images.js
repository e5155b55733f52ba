'use strict';
// Reads an equirectangular image file by its content: Radiance .hdr or OpenEXR.
const fs = require('node:fs');
const { readHdr } = require('./hdr');
const { readExr } = require('./exr');

async function readImage(file) {
  const bytes = await fs.promises.readFile(file);
  if (bytes.length >= 4 && bytes[0] === 0x76 && bytes[1] === 0x2f && bytes[2] === 0x31 && bytes[3] === 0x01) return readExr(bytes);
  if (bytes.length >= 2 && bytes[0] === 0x23 && bytes[1] === 0x3f) return readHdr(bytes);
  throw new Error(`${file}: not a Radiance .hdr or OpenEXR .exr file`);
}

module.exports = { readImage };
