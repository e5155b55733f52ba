'use strict';
// OpenEXR reading through three.js's EXRLoader, which runs in Node without a
// DOM and decodes every common compression (none, RLE, ZIPS, ZIP, PIZ, PXR24,
// B44/B44A, DWAA/DWAB), half and float channels, RGB(A) and luminance files.

let loaderPromise = null;

function loadLoader() {
  if (!loaderPromise) {
    loaderPromise = Promise.all([import('three'), import('three/examples/jsm/loaders/EXRLoader.js')])
      .then(([three, mod]) => ({ three, EXRLoader: mod.EXRLoader }));
  }
  return loaderPromise;
}

class ExrError extends Error {}

/** Reads an .exr file's bytes into { width, height, data: Float32Array RGB } (row 0 at the top). */
async function readExr(buffer) {
  const bytes = buffer instanceof ArrayBuffer ? new Uint8Array(buffer) : new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  if (bytes.length < 4 || bytes[0] !== 0x76 || bytes[1] !== 0x2f || bytes[2] !== 0x31 || bytes[3] !== 0x01) {
    throw new ExrError('not an OpenEXR file: bad magic number');
  }
  const { three, EXRLoader } = await loadLoader();
  const loader = new EXRLoader();
  loader.setDataType(three.FloatType);
  // The loader slices its argument's whole buffer, so hand it an exact copy.
  const copy = bytes.slice().buffer;
  let tex;
  try {
    tex = loader.parse(copy);
  } catch (err) {
    throw new ExrError(`cannot decode OpenEXR file: ${String(err && err.message || err).replace(/^THREE\.EXRLoader:\s*/, '')}`);
  }
  const { width, height } = tex;
  const src = tex.data;
  const ch = tex.format === three.RGBAFormat ? 4 : tex.format === three.RGFormat ? 2 : 1;
  const data = new Float32Array(width * height * 3);
  // The loader stores rows bottom-up for WebGL; flip back to file order.
  for (let y = 0; y < height; y++) {
    const srow = (height - 1 - y) * width * ch;
    const drow = y * width * 3;
    for (let x = 0; x < width; x++) {
      const s = srow + x * ch;
      const d = drow + x * 3;
      if (ch >= 3) { data[d] = src[s]; data[d + 1] = src[s + 1]; data[d + 2] = src[s + 2]; }
      else { data[d] = data[d + 1] = data[d + 2] = src[s]; }
    }
  }
  return { width, height, data, compression: tex.header && tex.header.compression };
}

module.exports = { readExr, ExrError };
