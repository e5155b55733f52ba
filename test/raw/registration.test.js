'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { runRaw } = require('../helpers/child');

const ORDER = ['prefilter', 'prefilterDiff', 'nextlevel', 'getCubmap', 'calcSH9', 'test1'];

test('exports carry the six functions in registration order, named, length 0', () => {
  const { result } = runRaw(`
    return Object.keys(m).map((k) => {
      const d = Object.getOwnPropertyDescriptor(m, k);
      return { key: k, type: typeof d.value, name: d.value.name, length: d.value.length,
               writable: d.writable, enumerable: d.enumerable, configurable: d.configurable };
    });
  `);
  assert.deepStrictEqual(result, ORDER.map((key) => ({
    key, type: 'function', name: key, length: 0, writable: true, enumerable: true, configurable: true,
  })));
});

test('a call without arguments reports argument 0 and returns undefined', () => {
  // Each function names its first argument in its own words.
  const { stdout, result } = runRaw(`
    const names = ${JSON.stringify(ORDER)};
    return names.map((n) => m[n]() === undefined);
  `);
  assert.deepStrictEqual(result, ORDER.map(() => true));
  assert.strictEqual(stdout,
    'param 0 error, need ArrayBuffer\n' +
    'param 1 error:inbuff {ArrayBuffer}\n' +
    'param 0 error: ibuff {ArrayBuffer}\n' +
    'param 0 error: ibuff {ArrayBuffer}\n' +
    'param 0 error, need ArrayBuffer\n' +
    'param 0 error, need ArrayBuffer\n');
});

test('no failure becomes an exception; success returns undefined too', () => {
  const { stdout, result } = runRaw(`
    const px = new Float32Array(12);
    const out = [];
    out.push(m.nextlevel(px, 2, 2, new Float32Array(3)));    // success
    out.push(m.nextlevel(px, 3, 2, new Float32Array(3)));    // worker message
    out.push(m.nextlevel(px, 2, 2, new Float32Array(2)));    // output too short
    out.push(m.nextlevel('x', 2, 2, px));                     // bad argument
    out.push(m.test1(px, 2, 2));
    out.push(m.nextlevel.call({}, px, 2, 2, new Float32Array(3)));
    const constructed = new m.nextlevel(px, 2, 2, new Float32Array(3));
    return { values: out, constructed: typeof constructed };
  `);
  assert.deepStrictEqual(result, { values: Array(6).fill(undefined), constructed: 'object' });
  assert.strictEqual(stdout,
    'width [3] eror\n' +
    'out buffer size [8] too small, should:12\n' +
    'param 0 error: ibuff {ArrayBuffer}\n');
});
