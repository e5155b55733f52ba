'use strict';
// Damaged image files for the readers: truncations, bit flips, inflated sizes
// and random bytes of small valid .hdr, .exr and KTX2 files. A case is plain
// data made from (seed, index), so any one can be replayed. Cases run in a
// child process that announces each one; the parent stops a case that takes
// longer than its bound and blames it, and reads each case's peak memory.
//
//   node scripts/fuzz.js --files --cases 20000 --seed 7    a longer run
//   node scripts/fuzz.js --files --seed 7 --case 1234      replay one case
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const CASE_MS = 2000;
// How far one case may raise the process's peak memory. A step, not a level:
// under the sanitizers the process's memory grows case by case anyway.
const CASE_GROWTH_MB = 256;

// ---------------------------------------------------------------- fixtures

const { mulberry32, caseSeed } = require('./fuzz-random');

function smallMap(width, height, seed) {
  const r = mulberry32(seed);
  const data = new Float32Array(width * height * 3);
  for (let i = 0; i < data.length; i++) data[i] = r() < 0.3 ? data[Math.max(0, i - 3)] : r() * 8;
  return { width, height, data };
}

let fixtureCache = null;
// Small valid files of every kind the readers take, with where their sizes sit.
function fixtures() {
  if (fixtureCache) return fixtureCache;
  const { writeHdr } = require('../lib/formats/hdr');
  const { writeKtx2 } = require('../lib/formats/ktx2');
  const { writeExr } = require('../test/fixtures/exr-writer');
  const list = [
    { name: 'hdr-rle', kind: 'hdr', bytes: writeHdr(smallMap(16, 6, 1)) },
    { name: 'hdr-flat', kind: 'hdr', bytes: writeHdr(smallMap(5, 4, 2)) },
  ];
  for (const [type, compression] of [['half', 'none'], ['half', 'rle'], ['float', 'zips'], ['half', 'zip'], ['float', 'zip']]) {
    list.push({ name: `exr-${type}-${compression}`, kind: 'exr', bytes: writeExr(smallMap(7, 20, 3), { type, compression }) });
  }
  // Written by ImageMagick through the OpenEXR library: PIZ, which our writer does not make.
  list.push({ name: 'exr-piz', kind: 'exr', bytes: require('node:fs').readFileSync(path.join(__dirname, '..', 'test', 'fixtures', 'piz-64x32.exr')) });
  const faces = (n) => Array.from({ length: 6 }, (_, f) => smallMap(n, n, 10 + f + n).data);
  list.push({ name: 'ktx2-cube', kind: 'ktx2', bytes: writeKtx2({ width: 8, height: 8, levels: [faces(8), faces(4), faces(2)] }) });
  list.push({ name: 'ktx2-2d', kind: 'ktx2', bytes: writeKtx2({ width: 8, height: 4, format: 'rgba32f', levels: [[smallMap(8, 4, 5).data]] }) });
  fixtureCache = list;
  return list;
}

// Byte offsets of declared sizes: what an "inflated size" case overwrites.
function sizeFields(fx) {
  const b = fx.bytes;
  if (fx.kind === 'hdr') {
    const i = b.indexOf('-Y ');
    return [{ at: i, hdrLine: true }];
  }
  if (fx.kind === 'exr') {
    const dw = b.indexOf('dataWindow\0box2i\0') + 'dataWindow\0box2i\0'.length + 4;
    const table = b.indexOf('\0', b.indexOf('screenWindowWidth')) + 1 + 'float'.length + 1 + 4 + 4 + 1;
    return [{ at: dw + 8, int32: true }, { at: dw + 12, int32: true }, { at: dw, int32: true }, { at: b.indexOf('channels\0chlist\0') + 16, int32: true },
      { at: table, u64: true }, { at: table + 12, int32: true }];
  }
  return [20, 24, 28, 32, 36, 40, 48, 52, 56, 60, 80, 88, 96, 104].map((at) => ({ at, u32: true }));
}

const HUGE = [0, 1, 2, 7, 8, 255, 256, 32767, 32768, 65535, 65536, 16384, 8192, 16385, 1e6, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1];

// ---------------------------------------------------------------- cases

/** The file bytes of case (seed, index) and what was done to them. */
function makeCase(seed, index) {
  const r = mulberry32(caseSeed(seed, index));
  const int = (lo, hi) => lo + Math.floor(r() * (hi - lo + 1));
  const pick = (a) => a[Math.floor(r() * a.length)];
  const list = fixtures();
  const fx = list[index % list.length];
  let bytes = Buffer.from(fx.bytes);
  const kinds = ['truncate', 'truncate', 'flip', 'flip', 'size', 'size', 'random-tail', 'random', 'splice'];
  const kind = pick(kinds);
  let what;
  if (kind === 'truncate') {
    // Cuts inside the header are the most telling, so half of them land there.
    const cut = r() < 0.5 ? int(0, Math.min(bytes.length - 1, 400)) : int(0, bytes.length - 1);
    bytes = bytes.subarray(0, cut);
    what = `cut to ${cut} bytes`;
  } else if (kind === 'flip') {
    const n = int(1, 8);
    const at = [];
    for (let k = 0; k < n; k++) {
      const i = r() < 0.5 ? int(0, Math.min(bytes.length - 1, 400)) : int(0, bytes.length - 1);
      const bit = int(0, 7);
      bytes[i] ^= 1 << bit;
      at.push(`${i}.${bit}`);
    }
    what = `bits flipped at ${at.join(' ')}`;
  } else if (kind === 'size') {
    const field = pick(sizeFields(fx));
    const v = pick(HUGE);
    if (field.hdrLine) {
      const end = bytes.indexOf(0x0a, field.at);
      const line = `-Y ${r() < 0.5 ? v : 6} +X ${r() < 0.5 ? v : 16}`;
      bytes = Buffer.concat([bytes.subarray(0, field.at), Buffer.from(line), bytes.subarray(end)]);
      what = `size line "${line}"`;
    } else if (field.u64) {
      bytes.writeBigUInt64LE(BigInt(v) * BigInt(int(1, 3)), field.at);
      what = `u64 at ${field.at} = ${v}`;
    } else if (field.int32) {
      bytes.writeInt32LE(v | 0, field.at);
      what = `int32 at ${field.at} = ${v | 0}`;
    } else {
      bytes.writeUInt32LE(v >>> 0, field.at);
      what = `u32 at ${field.at} = ${v >>> 0}`;
    }
  } else if (kind === 'random-tail') {
    const keep = int(2, Math.min(bytes.length, 24));
    const tail = Buffer.from(Array.from({ length: int(0, 600) }, () => int(0, 255)));
    bytes = Buffer.concat([bytes.subarray(0, keep), tail]);
    what = `first ${keep} bytes, then ${tail.length} random`;
  } else if (kind === 'random') {
    bytes = Buffer.from(Array.from({ length: int(0, 300) }, () => int(0, 255)));
    what = `${bytes.length} random bytes`;
  } else {
    // A stretch of the file repeated or dropped: chunk tables that point astray.
    const a = int(0, bytes.length - 1);
    const b = int(a, Math.min(bytes.length, a + 64));
    bytes = r() < 0.5 ? Buffer.concat([bytes.subarray(0, b), bytes.subarray(a)]) : Buffer.concat([bytes.subarray(0, a), bytes.subarray(b)]);
    what = `bytes ${a}..${b} spliced`;
  }
  return { seed, index, fixture: fx.name, kind: fx.kind, what, bytes };
}

// ---------------------------------------------------------------- judging

const ERROR_NAMES = { hdr: 'HdrError', exr: 'ExrError', ktx2: 'Ktx2Error' };

/** Runs one case; returns the problems found (none when the reader behaved). */
async function judge(c) {
  const { readHdr } = require('../lib/formats/hdr');
  const { readExr } = require('../lib/formats/exr');
  const { readKtx2 } = require('../lib/formats/ktx2');
  const read = { hdr: readHdr, exr: readExr, ktx2: readKtx2 }[c.kind];
  const problems = [];
  let result;
  try {
    result = await read(c.bytes);
    c.accepted = true;
  } catch (err) {
    if (!(err instanceof RangeError) || err.name !== ERROR_NAMES[c.kind]) problems.push(`threw ${err && err.name}: ${err && err.message}`);
    else if (/\n/.test(err.message) || err.message.length > 200) problems.push(`message of more than one short line: ${JSON.stringify(err.message)}`);
    return problems;
  }
  if (c.kind === 'ktx2') {
    for (const l of result.levels) if (l.byteOffset + l.byteLength > c.bytes.length) problems.push('a level past the end of the file');
  } else if (!(result.data instanceof Float32Array) || result.data.length !== result.width * result.height * 3) {
    problems.push(`read a ${result.width}x${result.height} map with ${result.data && result.data.length} values`);
  }
  return problems;
}

// ---------------------------------------------------------------- running

function childMain(argv) {
  const [seed, start, count] = argv.map(Number);
  (async () => {
    for (let i = start; i < start + count; i++) {
      process.stdout.write(`start ${i}\n`);
      const c = makeCase(seed, i);
      const t = process.hrtime.bigint();
      const peakBefore = process.resourceUsage().maxRSS;
      const problems = await judge(c);
      const accepted = !!c.accepted;
      const ms = Number(process.hrtime.bigint() - t) / 1e6;
      const rssMb = process.resourceUsage().maxRSS / 1024;
      const growthMb = rssMb - peakBefore / 1024;
      process.stdout.write(`${JSON.stringify({ i, ms, rssMb, growthMb, problems, accepted })}\n`);
    }
  })();
}

function describe(c) {
  return `${c.fixture}: ${c.what}`;
}

// Runs cases [start, start + count) in child processes, a fresh one after a case is stopped.
function runCases({ seed, start = 0, count, caseMs = CASE_MS, growthMb = CASE_GROWTH_MB }) {
  const failures = [];
  let slowest = 0;
  let peak = 0;
  let accepted = 0;
  const runFrom = (from) => new Promise((resolve) => {
    const child = spawn(process.execPath, [__filename, '--child', String(seed), String(from), String(start + count - from)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let current = null;
    let timer = null;
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        failures.push({ index: current, problems: [`took more than ${caseMs} ms`] });
        child.kill('SIGKILL');
      }, caseMs);
    };
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('start ')) { current = Number(line.slice(6)); arm(); return; }
      clearTimeout(timer);
      const r = JSON.parse(line);
      slowest = Math.max(slowest, r.ms);
      const problems = [...r.problems];
      if (r.growthMb > growthMb) problems.push(`raised the peak memory by ${r.growthMb.toFixed(0)} MB`);
      peak = Math.max(peak, r.rssMb);
      if (r.accepted) accepted++;
      if (problems.length) failures.push({ index: r.i, problems });
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      if (signal !== 'SIGKILL' && code !== 0) failures.push({ index: current, problems: [`child ended with ${signal || code}`] });
      resolve(signal === 'SIGKILL' || code !== 0 ? (current === null ? start + count : current + 1) : start + count);
    });
  });
  return (async () => {
    let from = start;
    while (from < start + count) from = await runFrom(from);
    for (const f of failures) f.case = makeCase(seed, f.index);
    return { ran: count, failures, accepted, slowestMs: slowest, peakRssMb: peak };
  })();
}

async function main(argv) {
  const opts = { seed: 1, cases: 2000, one: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--seed') opts.seed = Number(argv[++i]);
    else if (argv[i] === '--cases') opts.cases = Number(argv[++i]);
    else if (argv[i] === '--case') opts.one = Number(argv[++i]);
    else if (argv[i] !== '--files') { console.error(`unknown option ${argv[i]}`); return 2; }
  }
  if (opts.one !== null) {
    const c = makeCase(opts.seed, opts.one);
    console.log(`case ${opts.one} (seed ${opts.seed}): ${describe(c)}, ${c.bytes.length} bytes`);
    const problems = await judge(c);
    console.log(problems.length ? problems.join('\n') : 'ok');
    return problems.length ? 1 : 0;
  }
  const res = await runCases({ seed: opts.seed, count: opts.cases });
  for (const f of res.failures) {
    console.log(`case ${f.index}: ${describe(f.case)}\n  ${f.problems.join('\n  ')}`);
    console.log(`  replay: node scripts/fuzz.js --files --seed ${opts.seed} --case ${f.index}`);
  }
  console.log(`${res.ran} file cases, ${res.accepted} read, ${res.failures.length} failing; slowest ${res.slowestMs.toFixed(1)} ms, peak memory ${res.peakRssMb.toFixed(0)} MB`);
  return res.failures.length ? 1 : 0;
}

module.exports = { makeCase, judge, runCases, fixtures, describe, main, CASE_MS, CASE_GROWTH_MB };

if (require.main === module) {
  if (process.argv[2] === '--child') childMain(process.argv.slice(3));
  else main(process.argv.slice(2)).then((code) => { process.exitCode = code; });
}
