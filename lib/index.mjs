// ES module entry: the same objects as the CommonJS entry.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const orbisene = require('./index.js');

export default orbisene;
export const {
  prefilter, prefilterDiff, nextlevel, getCubmap, calcSH9, test1, addonPath,
  testLight, downsample, prefilterSpecular, irradiance, cubeFace, cubeFaces, sphericalHarmonics,
  prefilterSpecularAsync, irradianceAsync, sphericalHarmonicsAsync, cubeFacesAsync, callInChild,
  createMap, copyMap, clampLuminance, FACE_NAMES,
  readHdr, writeHdr, readHdrRgbe, writeHdrRgbe, readExr, toneMap, previewPng, encodePng8, encodePng16, decodePng,
  writeKtx2, readKtx2, brdfIntegrate, brdfLut, brdfLutToRgb16, readImage, bake,
} = orbisene;
