'use strict';
// Random arguments straight to the Node-API module's synchronous functions,
// in a child process: each call returns or throws TypeError / RangeError,
// never crashes, and never writes outside the views it was given (canary
// floats sit on both sides of every view).
const test = require('node:test');
const assert = require('node:assert/strict');
const { runPackage } = require('../helpers/child');

test('the core module takes any arguments: an answer or a TypeError / RangeError, and no byte outside its views', () => {
  const r = runPackage(`
    const core = require(root + '/lib/native/load').loadCore();
    let seed = 20261221;
    const rnd = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
    const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
    const CANARY = -7.25;
    const views = [];
    // A Float32Array of n floats inside a host with canaries around it.
    function view(n) {
      const pad = 4;
      const host = new Float32Array(n + 2 * pad).fill(CANARY);
      const v = host.subarray(pad, pad + n);
      v.fill(0.5);
      views.push({ host, pad, n });
      return v;
    }
    // Valid sizes often, so that many calls get through their checks.
    const sizes = [8, 4, 8, 4, 16, 8, 2, 1, 1024, 0, 3, 7, -1, 2.5, NaN, Infinity, 2 ** 31, 1 << 16, '8', null, undefined];
    function arg(kind) {
      if (kind === 'size') return pick(sizes);
      if (kind === 'number') return pick([0, 0.5, 1, -1, 2, NaN, Infinity, 1e39, -0, '0.5', undefined]);
      const r = rnd();
      if (r < 0.6) return view(pick([0, 1, 3, 12, 27, 48, 96, 96, 128, 192, 384, 384, 768]));
      if (r < 0.65) return new Float64Array(96);
      if (r < 0.7) return new Uint8Array(384);
      if (r < 0.75) { const d = new Float32Array(96); structuredClone(d.buffer, { transfer: [d.buffer] }); return d; }
      if (r < 0.8) return new Float32Array(new SharedArrayBuffer(384));
      if (r < 0.85) return [view(192)];
      if (r < 0.9) return [0, 1];
      return pick([null, undefined, 'x', {}, 3]);
    }
    const shapes = {
      prefilterSync: ['map', 'size', 'size', 'number', 'map'],
      irradianceSync: ['map', 'size', 'size', 'number', 'map'],
      downsampleSync: ['map', 'size', 'size', 'map'],
      cubeFacesSync: ['map', 'size', 'size', 'size', 'map', 'map'],
      sphericalHarmonicsSync: ['map', 'size', 'size', 'map', 'map'],
      testLightSync: ['map', 'size', 'size'],
      brdfSync: ['size', 'size', 'map'],
    };
    const counts = { ok: 0, TypeError: 0, RangeError: 0 };
    const bad = [];
    for (let k = 0; k < 3000; k++) {
      const name = pick(Object.keys(shapes));
      views.length = 0;
      const args = shapes[name].map(arg);
      try {
        core[name](...args);
        counts.ok++;
      } catch (e) {
        if (e instanceof TypeError || e instanceof RangeError) counts[e.constructor.name]++;
        else bad.push(name + ': ' + e);
      }
      for (const { host, pad, n } of views) {
        for (let i = 0; i < pad; i++) {
          if (!Object.is(host[i], CANARY) || !Object.is(host[pad + n + i], CANARY)) { bad.push(name + ' wrote outside a view (case ' + k + ')'); break; }
        }
      }
    }
    return { counts, bad };
  `, { timeout: 300000 });
  assert.equal(r.stdout, '');
  assert.deepEqual(r.result.bad, []);
  // The draw reaches every outcome.
  for (const outcome of ['ok', 'TypeError', 'RangeError']) assert.ok(r.result.counts[outcome] > 0, JSON.stringify(r.result.counts));
});
