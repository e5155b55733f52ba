'use strict';
// The friendly functions on the Node-API core module: they check their
// arguments (TypeError / RangeError), allocate every output, print nothing,
// and come in two forms: name(...) runs on the calling thread, nameAsync(...,
// { onProgress, signal }) returns a Promise and runs on libuv's thread pool.
const { loadCore } = require('../native/load');
const { callOptions, runCalls, promised } = require('../native/calls');
const checks = require('../checks');
const { pixelsOf, downsampledSize, checkDims } = require('./maps');

const FACE_NAMES = ['+x', '+z', '-x', '-z', '+y', '-y'];

function faceIndex(face) {
  if (typeof face === 'string') {
    if (!FACE_NAMES.includes(face)) throw checks.invalid('face', `one of ${FACE_NAMES.join(', ')} or 0..5`, face);
    return FACE_NAMES.indexOf(face);
  }
  return checks.integer(face, 'face', 0, 5);
}

// getCubmap renders faces of 8 to 1024 texels, a power of two.
const faceSize = (size) => checks.powerOfTwo(size, 'size', 8, 1024);

function checkScale(options) {
  const { scale } = checks.options(options, 'irradiance options');
  if (scale === undefined) return 1;
  checks.number(scale, 'scale');
  // The kernel multiplies in float32: a scale that is finite only as a double is not.
  if (!Number.isFinite(Math.fround(scale))) throw checks.invalid('scale', 'a finite float32 (magnitude below 3.4e38)', scale);
  return scale;
}

// Each operation: check(...args) gives the outputs and the native steps; the
// two forms run those steps on this thread or on libuv's pool.
const operations = {
  testLight(width, height) {
    checkDims(width, height, '');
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
    checks.unit(roughness, 'roughness');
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
    faceSize(size);
    const px = pixelsOf(map);
    const data = new Float32Array(size * size * 3);
    return { result: { width: size, height: size, data }, steps: [['cubeFaces', px, map.width, map.height, size, [dir], [data]]] };
  },
  cubeFaces(map, size) {
    faceSize(size);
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
    // The copy that is rendered back is made by the call itself, on the pool.
    const px = pixelsOf(map);
    const work = { width: map.width, height: map.height, data: new Float32Array(map.width * map.height * 3) };
    const coefficients = new Float32Array(27);
    const matrices = new Float32Array(48);
    return { result: { coefficients, matrices, reconstruction: work }, steps: [['sphericalHarmonics', work.data, work.width, work.height, coefficients, matrices, px]] };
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

// The bake's own passes over a map it owns, on the pool so that a signal stops
// them within a band of rows (the JS thread stays free to hear it).

/** Replaces the map's NaN, infinite and negative values by 0 in place; resolves with the texels that had one. */
function replaceBadTexelsInPlaceAsync(map, options) {
  return promised(() => {
    const opts = callOptions(options);
    const px = pixelsOf(map);
    const count = new Float64Array(1);
    const core = loadCore();
    const call = (progress, stop) => core.replaceBadTexels(progress, stop, px, map.width, map.height, count);
    return runCalls([{ weight: 1, call }], opts).then(() => count[0]);
  });
}

/** { map, clamped }: the map as clampLuminance makes it (a copy), and the texels it scaled down. */
function clampLuminanceAsync(map, maxLuminance, options) {
  return promised(() => {
    const opts = callOptions(options);
    checks.positive(maxLuminance, 'maxLuminance');
    const px = pixelsOf(map);
    const out = { width: map.width, height: map.height, data: new Float32Array(map.width * map.height * 3) };
    const count = new Float64Array(1);
    const core = loadCore();
    const call = (progress, stop) => core.clampLuminance(progress, stop, px, map.width, map.height, maxLuminance, out.data, count);
    return runCalls([{ weight: 1, call }], opts).then(() => ({ map: out, clamped: count[0] }));
  });
}

/** Caps the threads of every call in this process (Workers included) at n; 0 lifts the cap. Returns the threads a call now uses. */
function setConcurrency(n) {
  checks.integer(n, 'concurrency', 0, Number.MAX_SAFE_INTEGER);
  return loadCore().setConcurrency(Math.min(n, 65536));
}

/** Threads a call uses now. */
function concurrency() {
  return loadCore().concurrency();
}

module.exports = { sync, promises, setConcurrency, concurrency, FACE_NAMES, replaceBadTexelsInPlaceAsync, clampLuminanceAsync };
