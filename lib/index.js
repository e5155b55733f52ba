'use strict';
// Package entry: the six raw native functions, unchanged, beside the friendly
// layer (each function also as a Promise: nameAsync here, name in
// 'orbisene/promises'), image file formats, the BRDF table, the KTX2 writer
// and the bake. Everything but the raw functions runs on the Node-API module
// and works in any thread.
const { loadNative, addonPath, RAW_NAMES } = require('./native/load');
const friendly = require('./api/functions');
const maps = require('./api/maps');
const hdr = require('./formats/hdr');
const exr = require('./formats/exr');
const png = require('./formats/png');
const ktx2 = require('./formats/ktx2');
const brdf = require('./api/brdf');
const errors = require('./errors');
const filter = require('./api/filter');

const asyncNames = Object.fromEntries(Object.entries(friendly.promises).map(([name, fn]) => [`${name}Async`, fn]));

const api = {
  addonPath,
  // Friendly layer.
  ...friendly.sync,
  ...asyncNames,
  setConcurrency: friendly.setConcurrency,
  concurrency: friendly.concurrency,
  createMap: maps.createMap,
  copyMap: maps.copyMap,
  clampLuminance: maps.clampLuminance,
  countAboveLuminance: maps.countAboveLuminance,
  FACE_NAMES: friendly.FACE_NAMES,
  // Files.
  readHdr: hdr.readHdr,
  writeHdr: hdr.writeHdr,
  readHdrRgbe: hdr.readHdrRgbe,
  writeHdrRgbe: hdr.writeHdrRgbe,
  readExr: exr.readExr,
  exrReader: exr.exrReader,
  toneMap: png.toneMap,
  previewPng: png.previewPng,
  encodePng8: png.encodePng8,
  encodePng16: png.encodePng16,
  decodePng: png.decodePng,
  writeKtx2: ktx2.writeKtx2,
  readKtx2: ktx2.readKtx2,
  brdfIntegrate: brdf.brdfIntegrate,
  brdfLut: brdf.brdfLut,
  brdfLutAsync: brdf.brdfLutAsync,
  brdfLutToRgb16: brdf.brdfLutToRgb16,
  // Exact filtering of the bake.
  filterCubes: filter.filterCubes,
  filterCubesAsync: filter.filterCubesAsync,
  replaceBadTexels: filter.replaceBadTexels,
  cubeToLatLong: filter.cubeToLatLong,
  readImage: (...a) => require('./formats/images').readImage(...a),
  bake: (...a) => require('./bake').bake(...a),
  // Errors, each with a stable code.
  AbortError: errors.AbortError,
  ImageError: errors.ImageError,
  HdrError: errors.HdrError,
  ExrError: errors.ExrError,
  Ktx2Error: errors.Ktx2Error,
  BakeError: errors.BakeError,
  BatchError: errors.BatchError,
  QueueError: errors.QueueError,
  UsageError: errors.UsageError,
};

// The raw functions, exactly as the raw module exports them, loaded on first
// use: a thread that never touches them never takes the raw module's one
// load of the process. Not enumerable, so that spreading or printing the
// package does not load them either.
for (const name of RAW_NAMES) {
  Object.defineProperty(api, name, { get: () => loadNative()[name], enumerable: false, configurable: true });
}

module.exports = api;
