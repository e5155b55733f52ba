'use strict';
// Computes the BRDF table off the main thread, reporting rows done.
const { parentPort, workerData } = require('node:worker_threads');
const { brdfIntegrate } = require('./brdf');

const { size, samples } = workerData;
const data = new Float32Array(size * size * 2);
for (let j = 0; j < size; j++) {
  const r = (j + 0.5) / size;
  for (let i = 0; i < size; i++) {
    const { scale, bias } = brdfIntegrate((i + 0.5) / size, r, samples);
    data[(j * size + i) * 2] = scale;
    data[(j * size + i) * 2 + 1] = bias;
  }
  if (j % 8 === 7) parentPort.postMessage({ progress: (j + 1) / size });
}
parentPort.postMessage({ data }, [data.buffer]);
