'use strict';
// The bake's input: a file or the built-in test light, halved to the working size.
const crypto = require('node:crypto');
const { sync } = require('../api/functions');
const { decodeImage, readFileBytes, namedError } = require('../formats/images');
const { BakeError } = require('./options');
const { replaceBadTexels } = require('../api/filter');

function isPow2(n) {
  return n >= 1 && (n & (n - 1)) === 0;
}

// Drops a last odd row or column so the map can be halved.
function makeEven(map) {
  const w = map.width > 1 ? map.width & ~1 : 1;
  const h = map.height > 1 ? map.height & ~1 : 1;
  if (w === map.width && h === map.height) return map;
  const data = new Float32Array(w * h * 3);
  for (let y = 0; y < h; y++) data.set(map.data.subarray(y * map.width * 3, (y * map.width + w) * 3), y * w * 3);
  return { width: w, height: h, data };
}

function halve(map) {
  return sync.downsample(makeEven(map));
}

// The map and the SHA-256 of the very bytes it was decoded from (null for the
// test light), which bake.json records so that a batch can tell a bake is current.
async function readSource(o) {
  if (!o.input) {
    if (!isPow2(o.size)) throw new BakeError(`--size must be a power of two for the test light, got ${o.size}`);
    return { map: sync.testLight(o.size, o.size / 2), sha256: null };
  }
  let bytes;
  try {
    bytes = await readFileBytes(o.input);
  } catch (err) {
    // The system's code stays reachable: a batch retries a read that may pass.
    throw new BakeError(err.message, { cause: err });
  }
  const sha256 = crypto.createHash('sha256').update(bytes).digest('hex');
  try {
    return { map: await decodeImage(bytes, { maxPixels: o.maxPixels }), sha256 };
  } catch (err) {
    throw new BakeError(namedError(err, o.input).message);
  }
}

/**
 * { source, inputName, inputSha256, badTexels }: the map to bake, at most
 * o.size wide, its NaN, infinite and negative values replaced by 0 (counted
 * in badTexels, texels of the map as read) before anything is halved or
 * filtered.
 */
async function loadSource(o, warn = () => {}) {
  const { map: read, sha256 } = await readSource(o);
  const { map, badTexels } = replaceBadTexels(read);
  let source = map;
  if (o.input && map.width !== 2 * map.height) warn(`${o.input} is ${map.width}x${map.height}, not 2:1 as an equirectangular map is; it is baked as if it were`);
  while (source.width > o.size && source.width >= 2) source = halve(source);
  if (source.width < 64 || source.height < 32) throw new BakeError(`the map is ${source.width}x${source.height}; at least 64x32 is needed`);
  if (source !== map && source.width !== o.size) warn(`--size ${o.size}: the map is halved to ${source.width}x${source.height} (maps are halved by 2 until they are at most that wide)`);
  return { source, inputName: o.input || null, inputSha256: sha256, badTexels };
}

module.exports = { loadSource, halve, makeEven };
