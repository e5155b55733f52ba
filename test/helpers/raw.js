'use strict';
// Helpers of the raw module's tests: float bits, calls cut apart by markers,
// sentinel buffers, map makers and the runs pinned to one processor.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { runRaw } = require('./child');

/** Bit pattern of each float, so NaN and -0 compare exactly. */
function bits(f32) {
  return Array.from(new Uint32Array(f32.buffer, f32.byteOffset, f32.length));
}

const MARK = '\x1e\n';
const SENTINEL = -12345.5;
const sentinelBits = bits(new Float32Array([SENTINEL]))[0];

// Runs every argument list against m[fn] in one child; each call's own stdout
// is cut out between markers.
function callEach(fn, calls) {
  const body = `
    const fs = require('node:fs');
    const out = [];
    for (const args of input) {
      fs.writeSync(1, ${JSON.stringify(MARK)});
      const ret = m[${JSON.stringify(fn)}](...args);
      out.push({ ret, args });
    }
    return out;`;
  const { stdout, result } = runRaw(body, calls);
  const texts = stdout.split(MARK);
  assert.equal(texts.shift(), '');
  assert.equal(texts.length, calls.length);
  return result.map((r, i) => ({ ret: r.ret, args: r.args, stdout: texts[i] }));
}

// A width x height map whose pixel (i, j) is pixel(i, j), as an ArrayBuffer.
function mapOf(width, height, pixel) {
  const px = new Float32Array(width * height * 3);
  for (let i = 0; i < height; i++) {
    for (let j = 0; j < width; j++) px.set(pixel(i, j), (i * width + j) * 3);
  }
  return px.buffer;
}

// Channels in [0, 4), [0, 1) and [0, 0.25) from a linear congruential stream.
function randomMap(width, height, seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
  return mapOf(width, height, () => [next() * 4, next(), next() * 0.25]);
}

// A buffer of `bytes` bytes, every whole float of it SENTINEL.
function sentinel(bytes) {
  const buf = new ArrayBuffer(bytes);
  new Float32Array(buf, 0, bytes >> 2).fill(SENTINEL);
  return buf;
}

function assertUntouched(buf, fromByte = 0, message = 'untouched') {
  const floats = new Float32Array(buf, fromByte, (buf.byteLength - fromByte) >> 2);
  assert.ok(bits(floats).every((b) => b === sentinelBits), message);
}

const isNaNBits = (u) => (u & 0x7f800000) === 0x7f800000 && (u & 0x007fffff) !== 0;

// Whether a child can be pinned to processor 0.
const canPin = process.platform === 'linux' && spawnSync('taskset', ['-c', '0', 'true']).status === 0;

// Runs `body` on `calls` in one child, pinned to processor 0 when `pinned`.
function runPinned(body, calls, pinned) {
  const options = pinned ? { execPath: 'taskset', nodeArgs: ['-c', '0', process.execPath] } : {};
  const { stdout, result } = runRaw(body, calls, options);
  return { stdout, outputs: result };
}

module.exports = {
  bits,
  MARK,
  SENTINEL,
  sentinelBits,
  callEach,
  mapOf,
  randomMap,
  sentinel,
  assertUntouched,
  isNaNBits,
  canPin,
  runPinned,
};
