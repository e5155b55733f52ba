'use strict';
// Runs code against the package in a fresh Node process: `o` is
// require('orbisene'), the body is an async function whose return value comes
// back (structured clone) on fd 3. The raw module prints, so every test that
// uses it runs there; a child that does not end by itself fails on the timeout.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const v8 = require('node:v8');

const root = path.join(__dirname, '..', '..');

const childMain = `
const fs = require('node:fs');
const v8 = require('node:v8');
const o = require(process.env.ORBISENE_ROOT);
const body = new Function('o', 'require', 'return (async () => {' + process.env.ORBISENE_BODY + '\\n})();');
body(o, require).then((result) => {
  fs.writeSync(3, v8.serialize(result === undefined ? null : result));
}, (err) => {
  process.stderr.write(String(err && err.stack || err));
  process.exitCode = 70;
});
`;

/** { status, signal, stdout, stderr, result } of `body` run in a child. */
function inChild(body, { env = {}, timeout = 120000 } = {}) {
  const res = spawnSync(process.execPath, ['-e', childMain], {
    env: { ...process.env, ORBISENE_ROOT: root, ORBISENE_BODY: body, ...env },
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    maxBuffer: 1 << 28,
    timeout,
  });
  const out3 = res.output && res.output[3];
  return {
    status: res.status,
    signal: res.signal,
    stdout: res.stdout.toString('utf8'),
    stderr: res.stderr.toString('utf8'),
    result: out3 && out3.length ? v8.deserialize(out3) : undefined,
  };
}

module.exports = { inChild, root };
