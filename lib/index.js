'use strict';
// Package entry: the six raw native functions, unchanged, beside a friendly
// layer, image file formats, the BRDF table, the KTX2 writer and the bake.
const { loadNative, addonPath } = require('./native');
const friendly = require('./friendly');
const hdr = require('./hdr');
const exr = require('./exr');
const png = require('./png');
const ktx2 = require('./ktx2');
const brdf = require('./brdf');
const { callInChild } = require('./child');

const native = loadNative();
const api = friendly.makeFriendly(() => native);

const asyncVariants = {
  prefilterSpecularAsync: (map, roughness, options) => callInChild('prefilterSpecular', [map, roughness], options),
  irradianceAsync: (map, opts = {}, options) => callInChild('irradiance', [map, opts], options),
  sphericalHarmonicsAsync: (map, options) => callInChild('sphericalHarmonics', [map], options),
  cubeFacesAsync: (map, size, options) => callInChild('cubeFaces', [map, size], options),
};

module.exports = {
  // Raw functions, exactly as the addon exports them.
  prefilter: native.prefilter,
  prefilterDiff: native.prefilterDiff,
  nextlevel: native.nextlevel,
  getCubmap: native.getCubmap,
  calcSH9: native.calcSH9,
  test1: native.test1,
  addonPath,
  // Friendly layer.
  ...api,
  ...asyncVariants,
  callInChild,
  createMap: friendly.createMap,
  copyMap: friendly.copyMap,
  clampLuminance: friendly.clampLuminance,
  FACE_NAMES: friendly.FACE_NAMES,
  // Files.
  readHdr: hdr.readHdr,
  writeHdr: hdr.writeHdr,
  readHdrRgbe: hdr.readHdrRgbe,
  writeHdrRgbe: hdr.writeHdrRgbe,
  readExr: exr.readExr,
  toneMap: png.toneMap,
  previewPng: png.previewPng,
  encodePng8: png.encodePng8,
  encodePng16: png.encodePng16,
  decodePng: png.decodePng,
  writeKtx2: ktx2.writeKtx2,
  readKtx2: ktx2.readKtx2,
  brdfIntegrate: brdf.brdfIntegrate,
  brdfLut: brdf.brdfLut,
  brdfLutToRgb16: brdf.brdfLutToRgb16,
  readImage: (...a) => require('./images').readImage(...a),
  bake: (...a) => require('./bake').bake(...a),
};
