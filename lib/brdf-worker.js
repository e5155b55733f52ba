'use strict';
// Computes rows [rowStart, rowEnd) of the BRDF table off the main thread,
// reporting rows done.
const { parentPort, workerData } = require('node:worker_threads');
const { brdfIntegrate } = require('./brdf');

const { size, samples, rowStart, rowEnd } = workerData;
const data = new Float32Array((rowEnd - rowStart) * size * 2);
for (let j = rowStart; j < rowEnd; j++) {
  const r = (j + 0.5) / size;
  for (let i = 0; i < size; i++) {
    const { scale, bias } = brdfIntegrate((i + 0.5) / size, r, samples);
    data[((j - rowStart) * size + i) * 2] = scale;
    data[((j - rowStart) * size + i) * 2 + 1] = bias;
  }
  if (j % 8 === 7) parentPort.postMessage({ rows: 8 });
}
parentPort.postMessage({ data }, [data.buffer]);
