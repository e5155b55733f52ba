// ES module entry: the same objects as the CommonJS entry.
import { createRequire } from 'node:module';
import { isMainThread } from 'node:worker_threads';

const require = createRequire(import.meta.url);
const orbisene = require('./index.js');

// The raw functions load once per process, in one thread. The main thread
// takes them now, so that they are the raw module's own functions; a Worker
// (or a main thread after one) gets stand-ins that load them on first call
// and otherwise throw the module's clear error, so the import itself works
// in every thread.
function rawFunction(name) {
  if (isMainThread) {
    try {
      return orbisene[name];
    } catch {
      // fall through to the stand-in
    }
  }
  return { [name]: (...args) => orbisene[name](...args) }[name];
}

export default orbisene;
export const prefilter = rawFunction('prefilter');
export const prefilterDiff = rawFunction('prefilterDiff');
export const nextlevel = rawFunction('nextlevel');
export const getCubmap = rawFunction('getCubmap');
export const calcSH9 = rawFunction('calcSH9');
export const test1 = rawFunction('test1');
export const {
  addonPath,
  testLight, downsample, prefilterSpecular, irradiance, cubeFace, cubeFaces, sphericalHarmonics,
  testLightAsync, downsampleAsync, prefilterSpecularAsync, irradianceAsync, cubeFaceAsync, cubeFacesAsync,
  sphericalHarmonicsAsync, setConcurrency, concurrency, AbortError,
  createMap, copyMap, clampLuminance, countAboveLuminance, FACE_NAMES,
  readHdr, writeHdr, readHdrRgbe, writeHdrRgbe, readExr, exrReader, toneMap, previewPng, encodePng8, encodePng16, decodePng,
  writeKtx2, readKtx2, brdfIntegrate, brdfLut, brdfLutAsync, brdfLutToRgb16, readImage, bake,
  filterCubes, filterCubesAsync, replaceBadTexels, cubeToLatLong,
  ImageError, HdrError, ExrError, Ktx2Error, BakeError, BatchError, QueueError, UsageError,
} = orbisene;
