'use strict';
// The Promise form of prefilterSpecular against the raw call and the
// synchronous form on the same 256 x 128 map, runs interleaved so that the
// machine's drift touches all three alike. Prints one JSON line (the raw
// call's progress lines go to stdout too and are ignored by npm run bench).
const o = require('..');

const w = 256;
const h = 128;
const roughness = 0.5;
const runs = Number(process.env.ORBISENE_BENCH_RUNS) || 11;

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

async function main() {
  const map = o.testLight(w, h);
  const out = new Float32Array(w * h * 3);
  const times = { raw: [], sync: [], promise: [] };
  o.prefilter(map.data, w, h, roughness, out); // warm-up: the pools start
  await o.prefilterSpecularAsync(map, roughness);
  for (let k = 0; k < runs; k++) {
    let t = performance.now();
    o.prefilter(map.data, w, h, roughness, out);
    times.raw.push(performance.now() - t);
    t = performance.now();
    o.prefilterSpecular(map, roughness);
    times.sync.push(performance.now() - t);
    t = performance.now();
    await o.prefilterSpecularAsync(map, roughness);
    times.promise.push(performance.now() - t);
  }
  const line = { bench: 'promise', workload: `prefilter ${w}x${h} r=${roughness}`, runs,
    raw_ms: median(times.raw), sync_ms: median(times.sync), promise_ms: median(times.promise) };
  process.stdout.write(`\n${JSON.stringify(line)}\n`);
}

main();
