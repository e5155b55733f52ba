'use strict';
// How fast a bake stops: each stage of a --size N bake (16384 by default) is
// started on its own, its AbortSignal aborted part-way, and the time from
// abort() to its rejection printed; then the CLI is sent SIGINT at points
// through a whole bake and the time to its exit printed, with the stage it
// was in. A stage that runs on the JS thread cannot hear a signal until it
// returns: its latency is what is left of it. It measures and prints; it
// never fails on a time.
//
//   node bench/stop-latency.js [--size 16384] [--input FILE.hdr|.exr] [--no-cli] [--json]
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const root = path.join(__dirname, '..');
const { promises, replaceBadTexelsInPlaceAsync, clampLuminanceAsync } = require('../lib/api/functions');
const { filterCubesAsync, cubesToLatLongAsync } = require('../lib/api/filter');
const { decodeImage } = require('../lib/formats/images');
const { readExr, exrReader } = require('../lib/formats/exr');
const exrThree = require('../lib/formats/exr-three');
const { writeHdr } = require('../lib/formats/hdr');

const args = process.argv.slice(2);
const opt = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const size = Number(opt('--size', 16384));
const input = opt('--input', null);
const json = args.includes('--json');

const now = () => Number(process.hrtime.bigint()) / 1e6;
const ms = (v) => `${v.toFixed(0)} ms`;

// Starts op(signal), aborts after `after` ms, and gives the time from the
// abort to the end (null when it ended before the abort).
async function latency(op, after) {
  const ac = new AbortController();
  const started = now();
  let aborted = null;
  const timer = setTimeout(() => { aborted = now(); ac.abort(); }, after);
  try {
    await op(ac.signal);
  } catch (err) {
    if (err.name !== 'AbortError') throw err;
  } finally {
    clearTimeout(timer);
  }
  const end = now();
  return { ran: end - started, latency: aborted === null ? null : end - aborted };
}

// A cached input of the size: the file given, or the test light written once.
async function inputFile(kind) {
  if (input) return input;
  const file = path.join(os.tmpdir(), `orbisene-stop-${size}.${kind}`);
  if (!fs.existsSync(file)) {
    const map = await promises.testLight(size, size / 2);
    const bytes = kind === 'hdr' ? writeHdr(map) : require('../test/fixtures/exr-writer').writeExr(map, { compression: 'zip' });
    fs.writeFileSync(`${file}.tmp`, bytes);
    fs.renameSync(`${file}.tmp`, file);
  }
  return file;
}

async function stages() {
  const rows = [];
  const add = (stage, r, note = '') => {
    rows.push({ stage, ranMs: +r.ran.toFixed(1), latencyMs: r.latency === null ? null : +r.latency.toFixed(1), note });
    if (!json) console.log(`${stage.padEnd(34)} ${r.latency === null ? 'ended before the abort' : `stopped ${ms(r.latency)} after abort()`}  ${note}`);
  };
  const exr = fs.readFileSync(await inputFile('exr'));
  add(`decode .exr (${exrReader().name})`, await latency((signal) => readExr(exr, { signal }), 150));
  add('decode .exr (three.js loader)', await latency((signal) => exrThree.readExr(exr, { signal }), 150));
  const hdr = fs.readFileSync(await inputFile('hdr'));
  add('decode .hdr', await latency((signal) => decodeImage(hdr, { signal }), 150), 'runs on the JS thread until it moves to the pool');
  const map = await promises.testLight(size, size / 2);
  add('bad texels', await latency((signal) => replaceBadTexelsInPlaceAsync(map, { signal }), 20));
  add('--clamp', await latency((signal) => clampLuminanceAsync(map, 2, { signal }), 20));
  add('halving', await latency((signal) => promises.downsample(map, { signal }), 20));
  const face = Math.min(1024, size / 4);
  const levels = Array.from({ length: 8 }, (_, k) => ({ faceSize: face >> k, roughness: k / 7 }));
  const plan = { levels, irradianceFaceSize: 32, harmonics: true };
  add('pyramid (filterCubes, early)', await latency((signal) => filterCubesAsync(map, plan, { signal }), 100));
  add('levels (filterCubes, later)', await latency((signal) => filterCubesAsync(map, plan, { signal }), 1500));
  add('spherical harmonics', await latency((signal) => promises.sphericalHarmonics(map, { signal }), 100));
  const cube = { faceSize: face / 2, faces: Array.from({ length: 6 }, () => new Float32Array(3 * (face / 2) ** 2).fill(1)) };
  add('lat-long maps', await latency((signal) => cubesToLatLongAsync([{ cube, width: size / 2, height: size / 4 }], { signal }), 20));
  return rows;
}

// SIGINT to `orbisene bake` at `at` ms; the time to its exit and its last words.
function cliStop(file, at) {
  return new Promise((resolve) => {
    const out = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-stop-out-'));
    const cliArgs = [path.join(root, 'bin', 'orbisene.js'), 'bake', file, '--size', String(size), '--out', out, '--force'];
    const child = spawn(process.execPath, cliArgs, { stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    child.stdout.on('data', (d) => { text += d; });
    child.stderr.on('data', (d) => { text += d; });
    let sent = null;
    const timer = setTimeout(() => { sent = now(); child.kill('SIGINT'); }, at);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      const lines = text.split(/[\r\n]+/).map((l) => l.trim()).filter(Boolean);
      const before = lines.filter((l) => !/stopped|SIGINT|interrupted/i.test(l));
      fs.rmSync(out, { recursive: true, force: true });
      resolve({ at, latency: sent === null ? null : now() - sent, code, signal, stage: (before[before.length - 1] || '').slice(0, 60) });
    });
  });
}

async function main() {
  if (!json) console.log(`stop latency at --size ${size} (${os.cpus().length} CPUs; a loaded machine stretches every figure)`);
  const rows = await stages();
  const cli = [];
  if (!args.includes('--no-cli')) {
    const file = await inputFile('exr');
    for (const at of [300, 1000, 2000, 3000, 4500, 6000, 7500, 9000, 10500, 12000, 14000, 17000, 21000, 26000, 32000]) {
      const r = await cliStop(file, at);
      cli.push(r);
      if (!json) console.log(`SIGINT at ${String(at / 1000).padStart(4)} s: ${r.latency === null ? 'the bake had ended' : `exit ${r.code} after ${ms(r.latency)}`}  (${r.stage})`);
      if (r.latency === null) break;
    }
  }
  if (json) console.log(JSON.stringify({ size, stages: rows, cli }));
}

main().catch((err) => { console.error(err); process.exit(1); });
