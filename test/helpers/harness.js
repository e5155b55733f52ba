'use strict';
// Runs code against the built addon in a child process. The test runner reads
// each test file's stdout as its own protocol, so the module's printf lines must
// never reach it: the child prints them, we capture them exactly.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const v8 = require('node:v8');

// The raw module of the build the package loads (ORBISENE_NATIVE_DIR: another build's folder).
const addonPath = path.join(process.env.ORBISENE_NATIVE_DIR || path.join(__dirname, '..', '..', 'build', 'Release'), 'orbisene.node');

// The child reads `input` (structured-clone) from stdin, runs `body` as an async
// function of (m, input) and writes its return value back on fd 3.
const childMain = `
const fs = require('node:fs');
const v8 = require('node:v8');
const m = require(process.env.ORBISENE_ADDON);
const input = v8.deserialize(fs.readFileSync(0));
const body = new Function('m', 'input', 'require', 'return (async () => {' + process.env.ORBISENE_BODY + '\\n})();');
body(m, input, require).then((result) => {
  const out = v8.serialize(result === undefined ? null : result);
  fs.writeSync(3, out);
}, (err) => {
  process.stderr.write(String(err && err.stack || err));
  process.exitCode = 70;
});
`;

/**
 * Run `body` (the text of an async function body; `m` is the addon, `input`
 * the deserialised `input` argument) in a fresh Node process.
 * Returns { stdout, stderr, status, signal, result }.
 */
function runModule(body, input = null, options = {}) {
  const env = { ...process.env, ORBISENE_ADDON: options.addon || addonPath, ORBISENE_BODY: body, ...(options.env || {}) };
  const res = spawnSync(options.execPath || process.execPath, [...(options.nodeArgs || []), '-e', childMain], {
    input: v8.serialize(input),
    env,
    stdio: ['pipe', 'pipe', 'pipe', 'pipe'],
    maxBuffer: 1 << 30,
    timeout: options.timeout || 600000,
  });
  const out3 = res.output && res.output[3];
  let result;
  if (out3 && out3.length) result = v8.deserialize(out3);
  if (res.status !== 0 && !options.allowFailure) {
    throw new Error(`child failed (status ${res.status}, signal ${res.signal}):\n${res.stderr}\nstdout:\n${res.stdout}`);
  }
  return {
    stdout: res.stdout.toString('utf8'),
    stderr: res.stderr.toString('utf8'),
    status: res.status,
    signal: res.signal,
    result,
  };
}

/** Bit pattern of each float, so NaN and -0 compare exactly. */
function bits(f32) {
  return Array.from(new Uint32Array(f32.buffer, f32.byteOffset, f32.length));
}

module.exports = { runModule, bits, addonPath };
