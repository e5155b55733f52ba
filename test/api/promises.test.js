'use strict';
// The Promise forms on the Node-API module: off the event loop, quiet, with
// progress and cancellation, in any number of Workers, sharing one pool.
// Timings are asserted only against generous bounds; README has the figures.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runPackage } = require('../helpers/child');

const o = require('../..');

function sameBits(a, b) {
  return (
    a.length === b.length &&
    Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength))
  );
}

test('main thread and four Workers at once give the raw bits; aborting one stops it within a row and leaves the others', () => {
  const r = runPackage(`
    const { Worker } = require('node:worker_threads');
    const same = (a, b) => Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength));
    const w = 256, h = 128, rough = 0.6;
    const map = o.testLight(w, h);
    const raw = new Float32Array(w * h * 3);
    o.prefilter(map.data, w, h, rough, raw);
    const t0 = performance.now();
    await o.prefilterSpecularAsync(map, rough);
    const alone = performance.now() - t0;
    const workerCode = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const o = require(workerData.root);
      const map = o.testLight(workerData.w, workerData.h);
      const ac = new AbortController();
      let abortedAt = 0;
      const onProgress = workerData.abort ? () => { if (!abortedAt) { abortedAt = performance.now(); ac.abort(); } } : undefined;
      o.prefilterSpecularAsync(map, workerData.rough, { onProgress, signal: ac.signal }).then(
        (m) => parentPort.postMessage({ data: m.data }),
        (e) => parentPort.postMessage({ error: e.name, code: e.code, latency: performance.now() - abortedAt }));
    \`;
    const run = (abort) => new Promise((resolve, reject) => {
      const wk = new Worker(workerCode, { eval: true, workerData: { root, w, h, rough, abort } });
      wk.once('message', resolve);
      wk.once('error', reject);
    });
    const [mine, ...workers] = await Promise.all([o.prefilterSpecularAsync(map, rough), run(false), run(true), run(false), run(false)]);
    return {
      alone,
      main: same(mine.data, raw),
      workers: workers.map((m) => (m.data ? same(m.data, raw) : m.error + ' ' + m.code)),
      latency: workers[1].latency,
    };
  `);
  const { main, workers, latency, alone } = r.result;
  assert.equal(main, true);
  assert.deepEqual(workers, [true, 'AbortError ABORT_ERR', true, true]);
  // One row of 256 pixels is a small part of the call: the stop comes long
  // before the call could have ended.
  assert.ok(latency < alone / 2, `abort took ${latency} ms, the call alone ${alone} ms`);
});

test('a long call leaves the event loop ticking and prints nothing; progress comes in order, throttled, ending at 1', () => {
  const r = runPackage(`
    const map = o.testLight(256, 128);
    let last = performance.now();
    let maxGap = 0;
    const timer = setInterval(() => { const now = performance.now(); maxGap = Math.max(maxGap, now - last); last = now; }, 5);
    const seen = [];
    const t0 = performance.now();
    const result = await o.irradianceAsync(map, {}, { onProgress: (f) => seen.push(f) });
    const took = performance.now() - t0;
    clearInterval(timer);
    // Every other form, synchronous and Promise, is just as quiet.
    const small = o.testLight(16, 8);
    o.prefilterSpecular(small, 0.5); o.irradiance(small); o.downsample(small); o.cubeFaces(small, 8); o.sphericalHarmonics(small); o.brdfLut({ size: 8 });
    await Promise.all([o.testLightAsync(8, 4), o.downsampleAsync(small), o.cubeFaceAsync(small, '+y', 8), o.sphericalHarmonicsAsync(small), o.brdfLutAsync({ size: 8 })]);
    return { maxGap, took, seen, same: Buffer.from(result.data.buffer).equals(Buffer.from(o.irradiance(map).data.buffer)) };
  `);
  assert.equal(r.stdout, '', 'nothing on stdout');
  const { maxGap, took, seen, same } = r.result;
  assert.ok(same);
  assert.ok(maxGap < Math.max(1000, took / 4), `event loop gap ${maxGap} ms during a ${took} ms call`);
  assert.equal(seen.at(-1), 1);
  assert.ok(seen.every((f, i) => f > 0 && f <= 1 && (i === 0 || f > seen[i - 1])), `in order: ${seen}`);
  // At most one report per 20 ms of the call, and the closing 1.
  assert.ok(seen.length <= took / 20 + 2, `${seen.length} reports in ${took} ms`);
});

test('an argument that cannot be used rejects at once with TypeError (or RangeError) and leaves nothing running', () => {
  // [call, error class, the parameter it names, what else the line names]
  const cases = [
    ['o.prefilterSpecularAsync(5, 0.5)', 'TypeError', 'map'],
    ['o.prefilterSpecularAsync(map, "0.5")', 'TypeError', 'roughness'],
    ['o.prefilterSpecularAsync(detached, 0.5)', 'TypeError', 'map.data'],
    ['o.irradianceAsync(new Proxy(map, {}))', 'TypeError', 'map'],
    ['o.downsampleAsync({ width: 8, height: 4, data: new Proxy(map.data, {}) })', 'TypeError', 'map.data'],
    ['o.cubeFacesAsync({ ...map, name: "sky" }, 8)', 'TypeError', 'map', '"name"'],
    ['o.cubeFacesAsync({ ...map, toJSON() { return 1; } }, 8)', 'TypeError', 'map', '"toJSON"'],
    ['o.sphericalHarmonicsAsync({ ...map, [Symbol("tag")]: 1 })', 'TypeError', 'map', 'Symbol(tag)'],
    ['o.sphericalHarmonicsAsync(Object.defineProperty({ width: 8, data: map.data }, "height", { get: () => 4, enumerable: true }))', 'TypeError', 'map.height'],
    ['o.downsampleAsync(map, { onProgress: 1 })', 'TypeError', 'options.onProgress'],
    ['o.downsampleAsync(map, { signal: {} })', 'TypeError', 'options.signal'],
    ['o.testLightAsync("8", 4)', 'TypeError', 'width'],
    ['o.cubeFaceAsync(map, 7, 8)', 'RangeError', 'face'],
    ['o.brdfLutAsync({ size: 1 })', 'RangeError', 'size'],
    ['o.prefilterSpecularAsync(map, 0.5, { signal: AbortSignal.abort() })', 'AbortError', undefined],
  ];
  const r = runPackage(`
    const map = o.testLight(8, 4);
    const detached = o.testLight(8, 4);
    structuredClone(detached.data.buffer, { transfer: [detached.data.buffer] });
    const out = [];
    for (const expr of ${JSON.stringify(cases.map((c) => c[0]))}) {
      let p;
      try { p = eval(expr); } catch (e) { out.push(['threw', e.name]); continue; }
      // Settled before the next turn of the event loop: no work was started.
      const late = new Promise((resolve) => setImmediate(() => resolve('late')));
      const got = await Promise.race([p.then(() => ['resolved'], (e) => [e.name, e.parameter, e.code, e.message]), late]);
      out.push(got === 'late' ? ['late'] : got);
    }
    return out;
  `, { timeout: 60000 }); // a child that does not end by itself fails here
  assert.equal(r.stdout, '');
  const code = { TypeError: 'ERR_ORBISENE_INVALID_TYPE', RangeError: 'ERR_ORBISENE_OUT_OF_RANGE', AbortError: 'ABORT_ERR' };
  cases.forEach(([expr, name, parameter, names], i) => {
    const [gotName, gotParameter, gotCode, message] = r.result[i];
    assert.deepEqual([gotName, gotParameter, gotCode], [name, parameter, code[name]], `${expr}: ${r.result[i]}`);
    assert.ok(!message.includes('\n') && message.includes(names || parameter || 'abort'), `${expr}: ${message}`);
  });
});

test('the raw module in a second thread gives one clear error, and require("orbisene") works there', () => {
  const worker = `
    const { parentPort, workerData } = require('node:worker_threads');
    const o = require(workerData);
    let raw;
    try { raw = typeof o.prefilter; } catch (e) { raw = e.message; }
    parentPort.postMessage({ raw, light: o.testLight(8, 4).data[0] });
  `;
  const scenarios = {
    // The main thread first, then a Worker.
    mainFirst: `o.test1(new Float32Array(96), 8, 4); const w = await inWorker(); return [w, typeof o.prefilter];`,
    // A Worker first, then the main thread and a second Worker.
    workerFirst: `const a = await inWorker(); let main; try { main = typeof o.prefilter; } catch (e) { main = e.message; } const b = await inWorker(); return [a, main, b];`,
  };
  const results = {};
  for (const [name, body] of Object.entries(scenarios)) {
    const r = runPackage(`
      const { Worker } = require('node:worker_threads');
      const inWorker = () => new Promise((resolve, reject) => {
        const w = new Worker(${JSON.stringify(worker)}, { eval: true, workerData: root });
        w.once('message', resolve);
        w.once('error', reject);
      });
      ${body}
    `);
    results[name] = r.result;
  }
  // The ES module entry imports in a Worker too: its raw functions stand in
  // and throw the same error when called.
  const esm = runPackage(`
    const { Worker } = require('node:worker_threads');
    o.test1(new Float32Array(96), 8, 4);
    const w = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      import(require('node:url').pathToFileURL(workerData + '/lib/index.mjs').href).then((m) => {
        let raw;
        try { m.prefilter(); raw = 'no error'; } catch (e) { raw = e.message; }
        parentPort.postMessage({ raw, light: m.testLight(8, 4).data[0], type: typeof m.prefilter });
      });
    \`, { eval: true, workerData: root });
    return new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject); });
  `);
  results.esm = esm.result;
  const clear = /load once per process.*require\('orbisene'\).*work in every thread/;
  const [w, mainType] = results.mainFirst;
  assert.match(w.raw, clear);
  assert.equal(w.light, 1);
  assert.equal(mainType, 'function');
  const [a, main, b] = results.workerFirst;
  assert.deepEqual(a, { raw: 'function', light: 1 });
  assert.match(main, clear);
  assert.match(b.raw, clear);
  assert.equal(b.light, 1);
  assert.match(results.esm.raw, clear);
  assert.deepEqual([results.esm.light, results.esm.type], [1, 'function']);
});

test('eight calls at once take turns on the pool: same bits as alone, about the CPU time of eight in a row', () => {
  const r = runPackage(`
    const map = o.testLight(128, 64);
    const rough = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8];
    const alone = rough.map((x) => o.prefilterSpecular(map, x).data);
    let c0 = process.cpuUsage();
    for (const x of rough) await o.prefilterSpecularAsync(map, x);
    const c1 = process.cpuUsage(c0);
    c0 = process.cpuUsage();
    const together = await Promise.all(rough.map((x) => o.prefilterSpecularAsync(map, x)));
    const c2 = process.cpuUsage(c0);
    const cpu = (c) => (c.user + c.system) / 1000;
    return {
      same: together.map((m, i) => Buffer.from(m.data.buffer).equals(Buffer.from(alone[i].buffer))),
      sequential: cpu(c1), concurrent: cpu(c2),
    };
  `);
  assert.deepEqual(r.result.same, Array(8).fill(true));
  assert.ok(r.result.concurrent < 1.5 * r.result.sequential + 200, `CPU ${r.result.concurrent} ms at once, ${r.result.sequential} ms in a row`);
});

test('the pool size: ORBISENE_THREADS and setConcurrency limit it, results keep their bits', () => {
  const r = runPackage(`
    const map = o.testLight(64, 32);
    const full = o.prefilterSpecular(map, 0.5).data;
    const fromEnv = o.concurrency();
    const one = o.setConcurrency(1);
    const narrow = (await o.prefilterSpecularAsync(map, 0.5)).data;
    const all = o.setConcurrency(0);
    const bad = [() => o.setConcurrency('2'), () => o.setConcurrency(-1), () => o.setConcurrency(1.5)].map((f) => { try { f(); return 'none'; } catch (e) { return e.name; } });
    return { fromEnv, one, all, bad, same: Buffer.from(full.buffer).equals(Buffer.from(narrow.buffer)), processors: require('node:os').availableParallelism() };
  `, { env: { ORBISENE_THREADS: '2' } });
  const { fromEnv, one, all, bad, same, processors } = r.result;
  assert.equal(fromEnv, Math.min(2, processors));
  assert.equal(one, 1);
  assert.ok(all >= 1 && all <= processors);
  assert.deepEqual(bad, ['TypeError', 'RangeError', 'RangeError']);
  assert.ok(same);
});

test('a Worker terminated during a call leaves the process and the other calls intact', () => {
  const r = runPackage(`
    const { Worker } = require('node:worker_threads');
    const map = o.testLight(128, 64);
    const alone = o.prefilterSpecular(map, 0.3).data;
    const w = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      const o = require(workerData);
      o.irradianceAsync(o.testLight(512, 256), {}, { onProgress: () => parentPort.postMessage('running') });
    \`, { eval: true, workerData: root });
    await new Promise((resolve) => w.once('message', resolve));
    const [code, after] = await Promise.all([w.terminate(), o.prefilterSpecularAsync(map, 0.3)]);
    return { code, same: Buffer.from(after.data.buffer).equals(Buffer.from(alone.buffer)) };
  `);
  assert.equal(r.result.code, 1);
  assert.ok(r.result.same);
});

test('Workers that used the package and ended leave a process that still computes and exits cleanly', () => {
  // Each Worker's environment unloads its addons; the pool its calls started
  // keeps running this module's code.
  const r = runPackage(`
    const { Worker } = require('node:worker_threads');
    for (let k = 0; k < 4; k++) {
      const w = new Worker(\`
        const { parentPort, workerData } = require('node:worker_threads');
        const o = require(workerData);
        o.prefilterSpecularAsync(o.testLight(64, 32), 0.5).then((m) => parentPort.postMessage(m.data[0]));
      \`, { eval: true, workerData: root });
      const exited = new Promise((resolve) => w.once('exit', resolve));
      await new Promise((resolve) => w.once('message', resolve));
      await exited;
    }
    return o.prefilterSpecular(o.testLight(64, 32), 0.5).data[0];
  `);
  assert.equal(typeof r.result, 'number');
});

test('Promise forms give the bits of the synchronous forms', async () => {
  const light = o.testLight(64, 32);
  const cases = [
    ['testLight', [64, 32]],
    ['downsample', [light]],
    ['prefilterSpecular', [light, 0.35]],
    ['irradiance', [o.downsample(light), { scale: 2 }]],
    ['cubeFace', [light, '-z', 16]],
    ['cubeFaces', [light, 8]],
    ['sphericalHarmonics', [light]],
  ];
  const flat = (v) => (Array.isArray(v) ? v.flatMap(flat) : v.data ? [v.data] : [v.coefficients, v.matrices, v.reconstruction.data]);
  for (const [name, args] of cases) {
    const want = flat(o[name](...args));
    const got = flat(await o[`${name}Async`](...args));
    assert.equal(got.length, want.length, name);
    got.forEach((g, i) => assert.ok(sameBits(g, want[i]), `${name} part ${i}`));
  }
  const promises = require('../../lib/promises');
  assert.ok(sameBits((await promises.prefilterSpecular(light, 0.35)).data, o.prefilterSpecular(light, 0.35).data));
});

test('a throwing onProgress ends its call with that error', async () => {
  const boom = new Error('boom');
  await assert.rejects(o.irradianceAsync(o.testLight(128, 64), {}, { onProgress: () => { throw boom; } }), (e) => e === boom);
  // The next call runs normally.
  assert.equal((await o.testLightAsync(8, 4)).data[0], 1);
});

test('the BRDF table is the one of brdfIntegrate, bit for bit, and a cached table is a fresh copy', async () => {
  const { brdfIntegrate } = require('../../lib/api/brdf');
  for (const [size, samples] of [[16, 1024], [33, 100], [8, 1]]) {
    const want = new Float32Array(size * size * 2);
    for (let j = 0; j < size; j++) {
      for (let i = 0; i < size; i++) {
        const { scale, bias } = brdfIntegrate((i + 0.5) / size, (j + 0.5) / size, samples);
        want[(j * size + i) * 2] = scale;
        want[(j * size + i) * 2 + 1] = bias;
      }
    }
    const sync = o.brdfLut({ size, samples });
    assert.ok(sameBits(sync.data, want), `${size} x ${size}, ${samples} samples`);
    sync.data.fill(0);
    const again = await o.brdfLutAsync({ size, samples });
    assert.ok(sameBits(again.data, want), 'the cache is not the caller\'s array');
  }
});

test('the core module checks its own arguments: what it is handed directly throws, never reaches a kernel', async () => {
  const core = require('../../lib/native/load').loadCore();
  const px = new Float32Array(8 * 4 * 3);
  const small = new Float32Array(5);
  const detached = new Float32Array(96);
  structuredClone(detached.buffer, { transfer: [detached.buffer] });
  const cases = [
    [() => core.prefilterSync(px, 8, 4, 0.5, small), RangeError],
    [() => core.prefilterSync(small, 8, 4, 0.5, px), RangeError],
    [() => core.prefilterSync(px, 8, 4, 2, px.slice()), RangeError],
    [() => core.prefilterSync(new Float64Array(96), 8, 4, 0.5, px.slice()), TypeError],
    [() => core.prefilterSync(detached, 8, 4, 0.5, px.slice()), TypeError],
    [() => core.prefilterSync(px, 1 << 16, 1 << 16, 0.5, px.slice()), RangeError],
    [() => core.irradianceSync(px, 8, 4, Infinity, px.slice()), RangeError],
    [() => core.downsampleSync(px, 3, 4, px.slice()), RangeError],
    [() => core.downsampleSync(px, 8, 4, small), RangeError],
    [() => core.cubeFacesSync(px, 8, 4, 12, [0], [new Float32Array(432)]), RangeError],
    [() => core.cubeFacesSync(px, 8, 4, 8, [6], [new Float32Array(192)]), RangeError],
    [() => core.cubeFacesSync(px, 8, 4, 8, [0, 1], [new Float32Array(192)]), RangeError],
    [() => core.cubeFacesSync(px, 8, 4, 8, [0], [new Float32Array(191)]), RangeError],
    [() => core.sphericalHarmonicsSync(px, 8, 4, px.subarray(0, 27), new Float32Array(48)), RangeError],
    [() => core.sphericalHarmonicsSync(px, 8, 4, new Float32Array(26), new Float32Array(48)), RangeError],
    [() => core.testLightSync(px, 8.5, 4), RangeError],
    [() => core.brdfSync(8, 0, new Float32Array(128)), RangeError],
    [() => core.brdfSync(8, 16, new Float32Array(127)), RangeError],
    [() => core.prefilter('often', null, px, 8, 4, 0.5, px.slice()), TypeError],
    [() => core.prefilter(null, new Uint32Array(1), px, 8, 4, 0.5, px.slice()), TypeError],
  ];
  for (const [call, type] of cases) assert.throws(call, type, call.toString());
  // The calls that do pass their checks still work.
  const out = new Float32Array(96);
  core.testLightSync(out, 8, 4);
  assert.equal(out[0], 1);
  assert.equal(await core.prefilter(null, null, out, 8, 4, 0.5, px), true);
});

test('one signal for many calls: no listener warning, and its abort rejects every one of them', () => {
  const r = runPackage(`
    const ac = new AbortController();
    const map = o.testLight(64, 32);
    const calls = Array.from({ length: 20 }, () => o.prefilterSpecularAsync(map, 0.5, { signal: ac.signal }).then(() => 'done', (e) => e.name));
    const first = await calls[0];
    ac.abort();
    const rest = await Promise.all(calls.slice(1));
    // After the abort the signal is done with: a new call rejects at once.
    const late = await o.testLightAsync(8, 4, { signal: ac.signal }).then(() => 'done', (e) => e.name);
    return { first, rest, late };
  `);
  assert.doesNotMatch(r.stderr, /MaxListenersExceeded/);
  assert.equal(r.result.first, 'done');
  // The call running at the abort may finish; every queued one is stopped.
  assert.ok(r.result.rest.filter((x) => x === 'AbortError').length >= 18, r.result.rest.join());
  assert.equal(r.result.late, 'AbortError');
});

test('before an exit, the large buffers of finished calls go back to the system; every other byte stays', () => {
  const r = runPackage(`
    const core = require(require('node:path').join(root, 'lib', 'native', 'load')).loadCore();
    const filled = (w, h) => ({ width: w, height: h, data: new Float32Array(w * h * 3).fill(2) });
    const large = filled(4096, 2048);  // 96 MiB: remembered
    const untouched = filled(4096, 2048);  // never given to a call
    // Shared memory may still be read by other threads: left alone.
    const shared = { width: 4096, height: 2048, data: new Float32Array(new SharedArrayBuffer(4096 * 2048 * 12)).fill(2) };
    await o.downsampleAsync(shared);
    const half = await o.downsampleAsync(large);  // 24 MiB, under the threshold: left alone
    const lit = await o.testLightAsync(4096, 2048);  // a 96 MiB output: remembered too
    const rssBefore = process.memoryUsage().rss;
    const released = core.releaseLargeBuffers();
    const rssAfter = process.memoryUsage().rss;
    const zeros = (a) => a.every((v) => v === 0);
    const mid = (a) => a.subarray(a.length / 2 - 4096, a.length / 2 + 4096);
    return {
      released, again: core.releaseLargeBuffers(), rssDrop: rssBefore - rssAfter,
      largeZero: zeros(mid(large.data)), outputZero: zeros(mid(lit.data)),
      smallKept: half.data.every((v) => v === 2), untouchedKept: untouched.data.every((v) => v === 2) && shared.data.every((v) => v === 2),
    };
  `);
  const mib = 2 ** 20;
  const { released, again, rssDrop, largeZero, outputZero, smallKept, untouchedKept } = r.result;
  // Both 96 MiB buffers, less at most a partial page at each end.
  assert.ok(released > 2 * 96 * mib - 4 * 65536 && released <= 2 * 96 * mib, `released ${released}`);
  assert.equal(again, 0);
  assert.ok(rssDrop > 150 * mib, `rss fell by ${rssDrop}`);
  assert.ok(largeZero && outputZero);
  assert.ok(smallKept && untouchedKept);
});
