'use strict';
// The bake's input: a file or the built-in test light, halved to the working size.
const crypto = require('node:crypto');
const { sync, promises, replaceBadTexelsInPlaceAsync } = require('../api/functions');
const { decodeImage, readFileBytes, namedError, readerOf } = require('../formats/images');
const { BakeError, abortError } = require('../errors');
const checks = require('../checks');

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

function halveAsync(map, options) {
  return promises.downsample(makeEven(map), options);
}

// The SHA-256 of a file's bytes in pieces, the event loop let run between
// them: a signal is heard while a large file is hashed.
async function sha256Of(bytes, signal) {
  const PIECE = 16 << 20;
  const hash = crypto.createHash('sha256');
  for (let off = 0; off < bytes.length; off += PIECE) {
    if (off > 0) {
      await new Promise((resolve) => setImmediate(resolve));
      if (signal && signal.aborted) throw abortError(signal);
    }
    hash.update(bytes.subarray(off, off + PIECE));
  }
  return hash.digest('hex');
}

// The map and the SHA-256 of the very bytes it was decoded from (null for the
// test light), which bake.json records so that a batch can tell a bake is current.
async function readSource(o, timings, seconds) {
  if (!o.input) {
    if (!checks.is.powerOfTwo(o.size)) throw checks.invalid('size', 'a power of two for the test light', o.size);
    return { map: await promises.testLight(o.size, o.size / 2, { signal: o.signal }), sha256: null, reader: null };
  }
  let bytes;
  const t0 = seconds();
  try {
    bytes = await readFileBytes(o.input);
  } catch (err) {
    // The system's code stays reachable: a batch retries a read that may pass.
    throw new BakeError(err.message, { cause: err, code: 'ERR_ORBISENE_INPUT' });
  }
  const sha256 = await sha256Of(bytes, o.signal);
  const t1 = seconds();
  timings.read = +(t1 - t0).toFixed(3);
  try {
    const map = await decodeImage(bytes, { maxPixels: o.maxPixels }, { signal: o.signal });
    timings.decode = +(seconds() - t1).toFixed(3);
    return { map, sha256, reader: readerOf(bytes) };
  } catch (err) {
    if (err && err.name === 'AbortError') throw err;
    const named = namedError(err, o.input);
    throw checks.carryParameter(named, new BakeError(named.message, { cause: named, code: 'ERR_ORBISENE_INPUT' }));
  }
}

/**
 * { source, inputName, inputSha256, inputReader, badTexels }: the map to bake, at most
 * o.size wide, its NaN, infinite and negative values replaced by 0 (counted
 * in badTexels, texels of the map as read) before anything is halved or
 * filtered. The native work runs on the pool, this thread free meanwhile;
 * the stages' seconds go into timings (read, decode, source).
 */
async function loadSource(o, warn, { timings = {}, seconds = () => 0 } = {}) {
  const { map, sha256, reader } = await readSource(o, timings, seconds);
  const t0 = seconds();
  // The decoded map is the bake's own: cleaned where it is, not copied.
  const badTexels = await replaceBadTexelsInPlaceAsync(map, { signal: o.signal });
  let source = map;
  if (o.input && map.width !== 2 * map.height) warn(null, () => `${o.input} is ${map.width}x${map.height}, not 2:1 as an equirectangular map is; it is baked as if it were`);
  while (source.width > o.size && source.width >= 2) source = await halveAsync(source, { signal: o.signal });
  timings.source = +(seconds() - t0).toFixed(3);
  if (source.width < 64 || source.height < 32) throw new BakeError(`${o.input}: the map is ${source.width}x${source.height}; at least 64x32 is needed`, { code: 'ERR_ORBISENE_INPUT' });
  if (source !== map && source.width !== o.size) {
    warn('size', (n) => `${n} ${o.size}: the map is halved to ${source.width}x${source.height} (maps are halved by 2 until they are at most that wide)`);
  }
  return { source, inputName: o.input || null, inputSha256: sha256, inputReader: reader, badTexels };
}

module.exports = { loadSource, halve, halveAsync };
