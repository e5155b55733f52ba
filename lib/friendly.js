'use strict';
// Value-returning wrappers around the six raw functions: they check their
// arguments and throw instead of printing, and allocate every output. The raw
// functions never fail once these checks pass.

const MAX_BYTES = 2 ** 31 - 1;
const FACE_NAMES = ['+x', '+z', '-x', '-z', '+y', '-y'];
const FACE_SIZES = [8, 16, 32, 64, 128, 256, 512, 1024];

function checkSize(value, what) {
  if (typeof value !== 'number') throw new TypeError(`${what} must be a number, got ${typeof value}`);
  if (!Number.isInteger(value) || value < 1) throw new RangeError(`${what} must be a positive integer, got ${value}`);
}

function checkDims(width, height, what) {
  checkSize(width, `${what}.width`);
  checkSize(height, `${what}.height`);
  if (width * height * 12 > MAX_BYTES) throw new RangeError(`${what} of ${width}x${height} is too large (at most 2^31 - 1 bytes of pixels)`);
}

/**
 * Checks a map { width, height, data } and returns pixels the raw functions can
 * take: they read from byte 0 of a view's buffer, so offset views are copied.
 */
function pixelsOf(map, what = 'map') {
  if (map === null || typeof map !== 'object') throw new TypeError(`${what} must be an object { width, height, data: Float32Array }`);
  checkDims(map.width, map.height, what);
  const { data } = map;
  if (!(data instanceof Float32Array)) throw new TypeError(`${what}.data must be a Float32Array`);
  const n = map.width * map.height * 3;
  if (data.length < n) throw new RangeError(`${what}.data holds ${data.length} floats, but ${map.width}x${map.height} RGB needs ${n}`);
  if (data.byteOffset !== 0 || !(data.buffer instanceof ArrayBuffer)) return data.slice(0, n);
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

/** An options argument: missing and null mean no options. */
function optionsOf(options, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new TypeError(`${what}: options must be an object, got ${typeof options}`);
  return options;
}

function checkRoughness(roughness) {
  if (typeof roughness !== 'number') throw new TypeError('roughness must be a number');
  if (!(roughness >= 0 && roughness <= 1)) throw new RangeError(`roughness must lie in [0, 1], got ${roughness}`);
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

/**
 * A copy of the map in which every pixel brighter than maxLuminance is scaled
 * down to it, hue kept: tames small, very bright sources (fireflies) before
 * filtering.
 */
function clampLuminance(map, maxLuminance) {
  if (typeof maxLuminance !== 'number') throw new TypeError('maxLuminance must be a number');
  if (!(maxLuminance > 0)) throw new RangeError(`maxLuminance must be positive, got ${maxLuminance}`);
  const out = copyMap(map);
  const d = out.data;
  let clamped = 0;
  for (let i = 0; i < d.length; i += 3) {
    const l = LUMA[0] * d[i] + LUMA[1] * d[i + 1] + LUMA[2] * d[i + 2];
    if (l > maxLuminance) {
      const s = maxLuminance / l;
      d[i] *= s; d[i + 1] *= s; d[i + 2] *= s;
      clamped++;
    }
  }
  return Object.assign(out, { clamped });
}

function makeFriendly(native) {
  const raw = () => native();

  function testLight(width, height) {
    const map = createMap(width, height);
    raw().test1(map.data, width, height);
    return map;
  }

  function downsample(map) {
    const px = pixelsOf(map);
    const [w, h] = downsampledSize(map.width, map.height);
    const out = new Float32Array(w * h * 3);
    raw().nextlevel(px, map.width, map.height, out);
    return { width: w, height: h, data: out };
  }

  /** GGX-prefiltered map for one roughness. Prints the native progress lines on stdout. */
  function prefilterSpecular(map, roughness) {
    checkRoughness(roughness);
    const px = pixelsOf(map);
    const out = new Float32Array(map.width * map.height * 3);
    raw().prefilter(px, map.width, map.height, roughness, out);
    return { width: map.width, height: map.height, data: out };
  }

  /** Diffuse irradiance map (cost grows with the square of the pixel count). Prints progress on stdout. */
  function irradiance(map, options) {
    const { scale } = optionsOf(options, 'irradiance');
    if (scale !== undefined && typeof scale !== 'number') throw new TypeError('scale must be a number');
    // The kernel multiplies in float32: a scale that is finite only as a double is not.
    if (scale !== undefined && !Number.isFinite(Math.fround(scale))) throw new RangeError(`scale must be a finite float32 (magnitude below 3.4e38), got ${scale}`);
    const px = pixelsOf(map);
    const out = new Float32Array(map.width * map.height * 3);
    if (scale === undefined) raw().prefilterDiff(px, map.width, map.height, out);
    else raw().prefilterDiff(px, map.width, map.height, out, scale);
    return { width: map.width, height: map.height, data: out };
  }

  /** One cube face, size x size; faces 0..5 are +x, +z, -x, -z, +y, -y. */
  function cubeFace(map, face, size) {
    const dir = faceIndex(face);
    checkFaceSize(size);
    const px = pixelsOf(map);
    const out = new Float32Array(size * size * 3);
    raw().getCubmap(px, map.width, map.height, dir, out);
    return { width: size, height: size, data: out };
  }

  function cubeFaces(map, size) {
    checkFaceSize(size);
    const px = pixelsOf(map);
    const view = { width: map.width, height: map.height, data: px };
    return FACE_NAMES.map((_, f) => cubeFace(view, f, size));
  }

  /**
   * Nine SH coefficients (27 floats, r g b each), the three 4x4 irradiance
   * matrices (48 floats, r g b, row-major) and the map rebuilt from them.
   * The input map is left as it was.
   */
  function sphericalHarmonics(map) {
    const work = copyMap(map);
    const coefficients = new Float32Array(27);
    const matrices = new Float32Array(48);
    raw().calcSH9(work.data, work.width, work.height, coefficients, matrices);
    return { coefficients, matrices, reconstruction: work };
  }

  return { testLight, downsample, prefilterSpecular, irradiance, cubeFace, cubeFaces, sphericalHarmonics };
}

module.exports = {
  makeFriendly, createMap, copyMap, clampLuminance, pixelsOf, downsampledSize, faceIndex,
  checkFaceSize, checkRoughness, optionsOf, FACE_NAMES, FACE_SIZES, LUMA,
};
