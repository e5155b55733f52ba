'use strict';
// Decodes OpenEXR files with three.js's EXRLoader off the calling thread, one
// message at a time, for the compressions whose Huffman decoder can loop on a
// damaged stream: the caller ends this thread when a file takes longer than
// it can need, and starts another.
const { parentPort } = require('node:worker_threads');
const { decodeWithLoader, loadLoader } = require('./exr-loader');

// Ready once three.js is loaded: a file's time starts then.
loadLoader().then(() => parentPort.postMessage({ ready: true }));

parentPort.on('message', ({ id, bytes }) => {
  decodeWithLoader(new Uint8Array(bytes)).then(
    (image) => parentPort.postMessage({ id, image }, [image.data.buffer]),
    (err) => parentPort.postMessage({ id, error: String(err && err.message || err) }),
  );
});
