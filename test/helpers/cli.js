'use strict';
// The command line in child processes (runCliSync, or runCli to watch its
// output as it comes), small distinct maps, and bake folders compared file by
// file. A CLI run's status is what its tests check, so neither throws on one.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const cli = path.join(root, 'bin', 'orbisene.js');
const { writeHdr } = require(path.join(root, 'lib', 'formats', 'hdr.js'));
const { writeExr } = require(path.join(__dirname, '..', 'fixtures', 'exr-writer.js'));

// Small enough to bake in well under a second each.
const SMALL = ['--size', '128', '--lut-size', '16', '--diffuse-size', '32'];

// bake.json fields that describe the run, not the result.
const VOLATILE = ['timings', 'seconds', 'machine', 'jobs'];

// A 128x64 map of its own for every seed: a sky gradient and a sun.
function sky(seed) {
  const width = 128, height = 64;
  const data = new Float32Array(width * height * 3);
  const sunRow = 8 + (seed * 5) % 20, sunCol = (seed * 37) % width;
  for (let i = 0; i < height; i++) {
    for (let j = 0; j < width; j++) {
      const t = i / height;
      const o = (i * width + j) * 3;
      data[o] = 0.2 + 0.6 * (1 - t) + 0.01 * seed;
      data[o + 1] = 0.3 + 0.5 * (1 - t);
      data[o + 2] = 0.5 + 0.4 * (1 - t) + 0.02 * ((seed + j) % 3);
      if (Math.abs(i - sunRow) <= 1 && Math.abs(j - sunCol) <= 1) data.fill(50 + seed, o, o + 3);
    }
  }
  return { width, height, data };
}

/** Writes maps into dir: names ending in .exr are OpenEXR, others Radiance. */
function writeMaps(dir, names) {
  fs.mkdirSync(dir, { recursive: true });
  names.forEach((name, k) => {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, name.endsWith('.exr') ? writeExr(sky(k + 1), { type: 'float', compression: 'zip' }) : writeHdr(sky(k + 1)));
  });
}

/** Runs the CLI to its end: spawnSync's { status, signal, stdout, stderr, error } (options: cwd, env, timeout, ...). */
function runCliSync(args, { env, timeout = 120000, ...options } = {}) {
  return spawnSync(process.execPath, [cli, ...args], { encoding: 'utf8', timeout, ...options, env: { ...process.env, ...env } });
}

/** Runs the CLI; resolves with { status, signal, stdout, stderr }. */
function runCli(args, { cwd, env, onStdout, timeout = 180000 } = {}) {
  const child = spawn(process.execPath, [cli, ...args], { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const done = new Promise((resolve, reject) => {
    let stdout = '';
    let stderr = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`orbisene ${args.join(' ')} did not end in ${timeout} ms\n${stdout}\n${stderr}`)); }, timeout);
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (c) => { stdout += c; if (onStdout) onStdout(stdout, child); });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('error', reject);
    child.on('close', (status, signal) => { clearTimeout(timer); resolve({ status, signal, stdout, stderr }); });
  });
  return Object.assign(done, { child });
}

// Every file below dir, relative, sorted.
function filesIn(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) walk(full);
      else out.push(path.relative(dir, full));
    }
  };
  walk(dir);
  return out.sort();
}

function manifestOf(dir) {
  const m = JSON.parse(fs.readFileSync(path.join(dir, 'bake.json'), 'utf8'));
  for (const k of VOLATILE) delete m[k];
  return m;
}

/** Two bake folders hold the same files, byte for byte but bake.json's run fields. */
function assertSameBake(actual, expected) {
  assert.deepEqual(filesIn(actual), filesIn(expected), `${actual} and ${expected} hold other files`);
  for (const f of filesIn(expected)) {
    if (f === 'bake.json') assert.deepEqual(manifestOf(actual), manifestOf(expected), `${actual}/bake.json`);
    else assert.ok(fs.readFileSync(path.join(actual, f)).equals(fs.readFileSync(path.join(expected, f))), `${actual}/${f} differs`);
  }
}

/** A bake folder is complete: bake.json lists every file at its size. */
function assertCompleteBake(dir) {
  const m = JSON.parse(fs.readFileSync(path.join(dir, 'bake.json'), 'utf8'));
  const listed = m.files.map((f) => f.file).concat('bake.json').sort();
  assert.deepEqual(filesIn(dir), listed, dir);
  for (const f of m.files) assert.equal(fs.statSync(path.join(dir, f.file)).size, f.bytes, `${dir}/${f.file}`);
}

module.exports = { SMALL, VOLATILE, sky, writeMaps, runCli, runCliSync, filesIn, assertSameBake, assertCompleteBake, cli, root };
