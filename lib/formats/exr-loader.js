'use strict';
// three.js's EXRLoader on bytes that lib/exr.js has checked: { width, height,
// data: Float32Array RGB, compression }, row 0 at the top.

let loaderPromise = null;

function loadLoader() {
  if (!loaderPromise) {
    loaderPromise = Promise.all([import('three'), import('three/examples/jsm/loaders/EXRLoader.js')])
      .then(([three, mod]) => ({ three, EXRLoader: mod.EXRLoader }));
  }
  return loaderPromise;
}

async function decodeWithLoader(bytes) {
  const { three, EXRLoader } = await loadLoader();
  const loader = new EXRLoader();
  loader.setDataType(three.FloatType);
  // An exact copy (the loader reads its argument's whole buffer), with zeros
  // after it so that no string it reads can run past the end.
  const copy = new Uint8Array(bytes.length + 256);
  copy.set(bytes);
  let tex;
  const warn = console.warn;
  try {
    console.warn = () => {}; // it warns about attribute types it skips
    tex = loader.parse(copy.buffer);
  } finally {
    console.warn = warn;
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

module.exports = { decodeWithLoader, loadLoader };
