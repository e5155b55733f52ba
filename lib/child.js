'use strict';
// Runs a friendly function in a child process: the native progress lines stay
// out of this process's stdout and turn into progress callbacks, and several
// calls can run side by side.
const { spawn } = require('node:child_process');
const path = require('node:path');
const v8 = require('node:v8');

const CHILD = path.join(__dirname, 'child-main.js');
const PROGRESS = /^y=(-?\d+) (-?[\d.]+)%$/;

const CALLABLE = new Set(['testLight', 'downsample', 'prefilterSpecular', 'irradiance', 'cubeFace', 'cubeFaces', 'sphericalHarmonics']);

/**
 * Calls friendly function `fn` with `args` in a fresh Node process.
 * options.onProgress(fraction, line) is called for every progress line.
 * Resolves with the function's result; rejects with its error.
 */
function callInChild(fn, args = [], { onProgress, onLine } = {}) {
  if (!CALLABLE.has(fn)) return Promise.reject(new TypeError(`callInChild: unknown function "${fn}"`));
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [CHILD], { stdio: ['pipe', 'pipe', 'pipe', 'pipe'] });
    const result = [];
    const errText = [];
    let pending = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        if (onLine) onLine(line);
        const m = PROGRESS.exec(line);
        if (m && onProgress) onProgress(Number(m[2]) / 100, line);
        else if (line.startsWith('complete!') && onProgress) onProgress(1, line);
      }
    });
    child.stderr.on('data', (c) => errText.push(c));
    child.stdio[3].on('data', (c) => result.push(c));
    child.on('error', reject);
    child.on('close', (code, signal) => {
      if (code === 0 && result.length) {
        try { resolve(v8.deserialize(Buffer.concat(result))); } catch (e) { reject(e); }
        return;
      }
      const text = Buffer.concat(errText).toString().trim();
      const m = /^(TypeError|RangeError): (.*)$/s.exec(text);
      if (m) reject(new (m[1] === 'TypeError' ? TypeError : RangeError)(m[2]));
      else reject(new Error(`orbisene child for ${fn} failed (${signal || `exit ${code}`})${text ? `: ${text}` : ''}`));
    });
    child.stdin.on('error', () => {});
    child.stdin.end(v8.serialize({ fn, args }));
  });
}

module.exports = { callInChild };
