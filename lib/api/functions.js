'use strict';
// The friendly functions on the Node-API core module: they check their
// arguments (TypeError / RangeError), allocate every output, print nothing,
// and come in two forms: name(...) runs on the calling thread, nameAsync(...,
// { onProgress, signal }) returns a Promise and runs on libuv's thread pool.
const { types } = require('node:util');
const { loadCore } = require('../native/load');
const { callOptions, runCalls, promised } = require('../native/calls');

const MAX_BYTES = 2 ** 31 - 1;
const FACE_NAMES = ['+x', '+z', '-x', '-z', '+y', '-y'];
const FACE_SIZES = [8, 16, 32, 64, 128, 256, 512, 1024];
const MAP_KEYS = new Set(['width', 'height', 'data']);

function checkSize(value, what) {
  if (typeof value !== 'number') throw new TypeError(`${what} must be a number, got ${typeof value}`);
  if (!Number.isInteger(value) || value < 1) throw new RangeError(`${what} must be a positive integer, got ${value}`);
}

function checkDims(width, height, what) {
  checkSize(width, `${what}.width`);
  checkSize(height, `${what}.height`);
  if (width * height * 12 > MAX_BYTES) throw new RangeError(`${what} of ${width}x${height} is too large (at most 2^31 - 1 bytes of pixels)`);
}

function isDetached(buffer) {
  if (typeof buffer.detached === 'boolean') return buffer.detached;
  if (buffer.byteLength !== 0 || types.isSharedArrayBuffer(buffer)) return false;
  try {
    new Uint8Array(buffer);
    return false;
  } catch {
    return true;
  }
}

// A map is a plain object of exactly width, height and data, all plain
// values: no Proxy, no getter, nothing else that could run code or change
// while a call holds the pixels.
function ownValue(map, key, what) {
  const d = Object.getOwnPropertyDescriptor(map, key);
  if (d && !('value' in d)) throw new TypeError(`${what}.${key} must be a plain value, not a getter`);
  return d && d.value;
}

/** Checks a map { width, height, data } and returns its pixels (the caller's array, not a copy). */
function pixelsOf(map, what = 'map') {
  if (map === null || typeof map !== 'object') throw new TypeError(`${what} must be an object { width, height, data: Float32Array }`);
  if (types.isProxy(map)) throw new TypeError(`${what} must be a plain object { width, height, data }, not a Proxy`);
  for (const key of Reflect.ownKeys(map)) {
    if (!MAP_KEYS.has(key)) throw new TypeError(`${what} has a property ${String(typeof key === 'symbol' ? key.toString() : `"${key}"`)}; a map has only width, height and data`);
  }
  const width = ownValue(map, 'width', what);
  const height = ownValue(map, 'height', what);
  const data = ownValue(map, 'data', what);
  checkDims(width, height, what);
  if (!types.isFloat32Array(data)) throw new TypeError(`${what}.data must be a Float32Array`);
  if (isDetached(data.buffer)) throw new TypeError(`${what}.data is detached (its buffer was transferred)`);
  const n = width * height * 3;
  if (data.length < n) throw new RangeError(`${what}.data holds ${data.length} floats, but ${width}x${height} RGB needs ${n}`);
  return data;
}

function createMap(width, height) {
  checkDims(width, height, 'map');
  return { width, height, data: new Float32Array(width * height * 3) };
}

function copyMap(map) {
  const px = pixelsOf(map);
  return { width: map.width, height: map.height, data: px.slice(0, map.width * map.height * 3) };
}

function faceIndex(face) {
  if (typeof face === 'string') {
    const i = FACE_NAMES.indexOf(face);
    if (i < 0) throw new RangeError(`face must be one of ${FACE_NAMES.join(', ')} or 0..5, got "${face}"`);
    return i;
  }
  if (typeof face !== 'number') throw new TypeError('face must be a number 0..5 or a name such as "+x"');
  if (!Number.isInteger(face) || face < 0 || face > 5) throw new RangeError(`face must be an integer 0..5, got ${face}`);
  return face;
}

function checkFaceSize(size) {
  if (typeof size !== 'number') throw new TypeError('face size must be a number');
  if (!FACE_SIZES.includes(size)) throw new RangeError(`face size must be a power of two from 8 to 1024, got ${size}`);
}

function checkRoughness(roughness) {
  if (typeof roughness !== 'number') throw new TypeError('roughness must be a number');
  if (!(roughness >= 0 && roughness <= 1)) throw new RangeError(`roughness must lie in [0, 1], got ${roughness}`);
}

/** An options argument: missing and null mean no options. */
function optionsOf(options, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new TypeError(`${what}: options must be an object, got ${typeof options}`);
  return options;
}

function checkScale(options) {
  const { scale } = optionsOf(options, 'irradiance');
  if (scale !== undefined && typeof scale !== 'number') throw new TypeError('scale must be a number');
  // The kernel multiplies in float32: a scale that is finite only as a double is not.
  if (scale !== undefined && !Number.isFinite(Math.fround(scale))) throw new RangeError(`scale must be a finite float32 (magnitude below 3.4e38), got ${scale}`);
  return scale === undefined ? 1 : scale;
}

/** Size of the map that downsample gives, or a RangeError for odd sizes. */
function downsampledSize(width, height) {
  if (width > 1 && width % 2) throw new RangeError(`cannot halve a map of odd width ${width}`);
  if (height > 1 && height % 2) throw new RangeError(`cannot halve a map of odd height ${height}`);
  if (width === 1 && height === 1) return [1, 1];
  if (width === 1) return [1, height / 2];
  if (height === 1) return [width / 2, 1];
  return [width / 2, height / 2];
}

// Rec. 709 luminance weights.
const LUMA = [0.2126, 0.7152, 0.0722];

function luminanceLimit(maxLuminance) {
  if (typeof maxLuminance !== 'number') throw new TypeError('maxLuminance must be a number');
  if (!(maxLuminance > 0)) throw new RangeError(`maxLuminance must be positive, got ${maxLuminance}`);
}

/**
 * A copy of the map in which every pixel brighter than maxLuminance is scaled
 * down to it, hue kept: tames small, very bright sources (fireflies) before
 * filtering.
 */
function clampLuminance(map, maxLuminance) {
  luminanceLimit(maxLuminance);
  const out = copyMap(map);
  const d = out.data;
  for (let i = 0; i < d.length; i += 3) {
    const l = LUMA[0] * d[i] + LUMA[1] * d[i + 1] + LUMA[2] * d[i + 2];
    if (l > maxLuminance) {
      const s = maxLuminance / l;
      d[i] *= s; d[i + 1] *= s; d[i + 2] *= s;
    }
  }
  return out;
}

/** Pixels that clampLuminance(map, maxLuminance) scales down. */
function countAboveLuminance(map, maxLuminance) {
  luminanceLimit(maxLuminance);
  const d = pixelsOf(map);
  const n = map.width * map.height * 3;
  let count = 0;
  for (let i = 0; i < n; i += 3) {
    if (LUMA[0] * d[i] + LUMA[1] * d[i + 1] + LUMA[2] * d[i + 2] > maxLuminance) count++;
  }
  return count;
}

// Each operation: check(...args) gives the outputs and the native steps; the
// two forms run those steps on this thread or on libuv's pool.
const operations = {
  testLight(width, height) {
    checkDims(width, height, 'test light');
    const data = new Float32Array(width * height * 3);
    return { result: { width, height, data }, steps: [['testLight', data, width, height]] };
  },
  downsample(map) {
    const px = pixelsOf(map);
    const [w, h] = downsampledSize(map.width, map.height);
    const data = new Float32Array(w * h * 3);
    return { result: { width: w, height: h, data }, steps: [['downsample', px, map.width, map.height, data]] };
  },
  prefilterSpecular(map, roughness) {
    checkRoughness(roughness);
    const px = pixelsOf(map);
    const data = new Float32Array(map.width * map.height * 3);
    return { result: { width: map.width, height: map.height, data }, steps: [['prefilter', px, map.width, map.height, roughness, data]] };
  },
  irradiance(map, options) {
    const scale = checkScale(options);
    const px = pixelsOf(map);
    const data = new Float32Array(map.width * map.height * 3);
    return { result: { width: map.width, height: map.height, data }, steps: [['irradiance', px, map.width, map.height, scale, data]] };
  },
  cubeFace(map, face, size) {
    const dir = faceIndex(face);
    checkFaceSize(size);
    const px = pixelsOf(map);
    const data = new Float32Array(size * size * 3);
    return { result: { width: size, height: size, data }, steps: [['cubeFaces', px, map.width, map.height, size, [dir], [data]]] };
  },
  cubeFaces(map, size) {
    checkFaceSize(size);
    const px = pixelsOf(map);
    const faces = FACE_NAMES.map(() => ({ width: size, height: size, data: new Float32Array(size * size * 3) }));
    return { result: faces, steps: [['cubeFaces', px, map.width, map.height, size, [0, 1, 2, 3, 4, 5], faces.map((f) => f.data)]] };
  },
  /**
   * Nine SH coefficients (27 floats, r g b each), the three 4x4 irradiance
   * matrices (48 floats, r g b, row-major) and the map rebuilt from them.
   * The input map is left as it was.
   */
  sphericalHarmonics(map) {
    const work = copyMap(map);
    const coefficients = new Float32Array(27);
    const matrices = new Float32Array(48);
    return { result: { coefficients, matrices, reconstruction: work }, steps: [['sphericalHarmonics', work.data, work.width, work.height, coefficients, matrices]] };
  },
};

function runSync(op, args) {
  const { result, steps } = operations[op](...args);
  const core = loadCore();
  for (const [fn, ...a] of steps) core[`${fn}Sync`](...a);
  return result;
}

function runAsync(op, args, options) {
  return promised(() => {
    const opts = callOptions(options);
    const { result, steps } = operations[op](...args);
    const core = loadCore();
    const weight = 1 / steps.length;
    const calls = steps.map(([fn, ...a]) => ({ weight, call: (progress, stop) => core[fn](progress, stop, ...a) }));
    return runCalls(calls, opts).then(() => result);
  });
}

const sync = {
  testLight: (width, height) => runSync('testLight', [width, height]),
  downsample: (map) => runSync('downsample', [map]),
  prefilterSpecular: (map, roughness) => runSync('prefilterSpecular', [map, roughness]),
  irradiance: (map, options) => runSync('irradiance', [map, options]),
  cubeFace: (map, face, size) => runSync('cubeFace', [map, face, size]),
  cubeFaces: (map, size) => runSync('cubeFaces', [map, size]),
  sphericalHarmonics: (map) => runSync('sphericalHarmonics', [map]),
};

const promises = {
  testLight: (width, height, options) => runAsync('testLight', [width, height], options),
  downsample: (map, options) => runAsync('downsample', [map], options),
  prefilterSpecular: (map, roughness, options) => runAsync('prefilterSpecular', [map, roughness], options),
  irradiance: (map, irradianceOptions, options) => runAsync('irradiance', [map, irradianceOptions], options),
  cubeFace: (map, face, size, options) => runAsync('cubeFace', [map, face, size], options),
  cubeFaces: (map, size, options) => runAsync('cubeFaces', [map, size], options),
  sphericalHarmonics: (map, options) => runAsync('sphericalHarmonics', [map], options),
};

/** Caps the threads of every call in this process (Workers included) at n; 0 lifts the cap. Returns the threads a call now uses. */
function setConcurrency(n) {
  if (typeof n !== 'number') throw new TypeError('concurrency must be a number');
  if (!Number.isInteger(n) || n < 0) throw new RangeError(`concurrency must be an integer >= 0 (0: every processor), got ${n}`);
  return loadCore().setConcurrency(Math.min(n, 65536));
}

/** Threads a call uses now. */
function concurrency() {
  return loadCore().concurrency();
}

module.exports = {
  sync, promises, setConcurrency, concurrency,
  createMap, copyMap, clampLuminance, countAboveLuminance, pixelsOf, downsampledSize, faceIndex,
  checkFaceSize, checkRoughness, optionsOf, FACE_NAMES, FACE_SIZES, LUMA,
};
