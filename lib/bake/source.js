'use strict';
// The bake's input: a file or the built-in test light, halved to the working size.
const orbisene = require('../index');
const { BakeError } = require('./options');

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
  return orbisene.downsample(makeEven(map));
}

async function readSource(o) {
  if (!o.input) {
    if (!isPow2(o.size)) throw new BakeError(`--size must be a power of two for the test light, got ${o.size}`);
    return orbisene.testLight(o.size, o.size / 2);
  }
  try {
    return await orbisene.readImage(o.input);
  } catch (err) {
    throw new BakeError(err.code === 'ENOENT' ? `${o.input}: no such file` : `${o.input}: ${err.message}`);
  }
}

/** { source, inputName }: the map to bake, at most o.size wide. */
async function loadSource(o) {
  let source = await readSource(o);
  while (source.width > o.size && source.width >= 2) source = halve(source);
  if (source.width < 64 || source.height < 32) throw new BakeError(`the map is ${source.width}x${source.height}; at least 64x32 is needed`);
  return { source, inputName: o.input || null };
}

module.exports = { loadSource, halve, makeEven };
