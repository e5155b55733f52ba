'use strict';
// Maps as the friendly layer takes them: { width, height, data: Float32Array
// RGB }, plain objects of exactly those three values, and the small helpers
// on them.
const { types } = require('node:util');
const checks = require('../checks');

// A map's pixels are addressed in int32 bytes by the kernels.
const MAX_BYTES = 2 ** 31 - 1;
const MAP_KEYS = new Set(['width', 'height', 'data']);
// Rec. 709 luminance weights.
const LUMA = [0.2126, 0.7152, 0.0722];

function checkDims(width, height, what) {
  checks.dimensions(width, height, what, { bytesPerPixel: 12, maxBytes: MAX_BYTES });
}

// A plain value of the map, never a getter: nothing that could run code or
// change while a call holds the pixels.
function ownValue(map, key, what) {
  const d = Object.getOwnPropertyDescriptor(map, key);
  if (d && !('value' in d)) throw checks.refused(`${what}.${key}`, `${what}.${key} must be a plain value, not a getter`, TypeError);
  return d && d.value;
}

/** Checks a map { width, height, data } and returns its pixels (the caller's array, not a copy). */
function pixelsOf(map, what = 'map') {
  if (!checks.is.object(map)) throw checks.invalid(what, 'an object { width, height, data: Float32Array }', map, TypeError);
  if (types.isProxy(map)) throw checks.refused(what, `${what} must be a plain object { width, height, data }, not a Proxy`, TypeError);
  for (const key of Reflect.ownKeys(map)) {
    if (!MAP_KEYS.has(key)) {
      const name = typeof key === 'symbol' ? key.toString() : `"${key}"`;
      throw checks.refused(what, `${what} has a property ${name}; a map has only width, height and data`, TypeError);
    }
  }
  const width = ownValue(map, 'width', what);
  const height = ownValue(map, 'height', what);
  const data = ownValue(map, 'data', what);
  checkDims(width, height, what);
  if (!types.isFloat32Array(data)) throw checks.invalid(`${what}.data`, 'a Float32Array', data, TypeError);
  if (checks.isDetached(data.buffer)) throw checks.refused(`${what}.data`, `${what}.data is detached (its buffer was transferred)`, TypeError);
  const n = width * height * 3;
  if (data.length < n) throw checks.refused(`${what}.data`, `${what}.data holds ${data.length} floats, but ${width}x${height} RGB needs ${n}`);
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

/** Size of the map that downsample gives, or a RangeError for odd sizes. */
function downsampledSize(width, height) {
  if (width > 1 && width % 2) throw checks.invalid('map.width', 'even or 1 for the map to be halved', width);
  if (height > 1 && height % 2) throw checks.invalid('map.height', 'even or 1 for the map to be halved', height);
  return [width === 1 ? 1 : width / 2, height === 1 ? 1 : height / 2];
}

/**
 * A copy of the map in which every pixel brighter than maxLuminance is scaled
 * down to it, hue kept: tames small, very bright sources (fireflies) before
 * filtering.
 */
function clampLuminance(map, maxLuminance) {
  checks.positive(maxLuminance, 'maxLuminance');
  const out = copyMap(map);
  const d = out.data;
  for (let i = 0; i < d.length; i += 3) {
    const l = LUMA[0] * d[i] + LUMA[1] * d[i + 1] + LUMA[2] * d[i + 2];
    if (l > maxLuminance) {
      const s = maxLuminance / l;
      d[i] *= s;
      d[i + 1] *= s;
      d[i + 2] *= s;
    }
  }
  return out;
}

/** Pixels that clampLuminance(map, maxLuminance) scales down. */
function countAboveLuminance(map, maxLuminance) {
  checks.positive(maxLuminance, 'maxLuminance');
  const d = pixelsOf(map);
  const n = map.width * map.height * 3;
  let count = 0;
  for (let i = 0; i < n; i += 3) {
    if (LUMA[0] * d[i] + LUMA[1] * d[i + 1] + LUMA[2] * d[i + 2] > maxLuminance) count++;
  }
  return count;
}

module.exports = { pixelsOf, createMap, copyMap, downsampledSize, clampLuminance, countAboveLuminance, checkDims };
