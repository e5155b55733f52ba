// ES module form of orbisene/promises.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const promises = require('./promises.js');

export default promises;
export const {
  testLight, downsample, prefilterSpecular, irradiance, cubeFace, cubeFaces, sphericalHarmonics, brdfLut, AbortError,
} = promises;
