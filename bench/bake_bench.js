'use strict';
// The bake's stages on photo-like maps (bench/maps.js, generated once into a
// folder of the system's temporary one): for each size a bake in a process
// of its own, its wall time, CPU time and peak memory (process.resourceUsage
// in the child) and the seconds of each stage that bake.json records;
// medians of the runs. With --against DIR the same bakes run with the
// package in DIR too (another checkout, built), alternated with these, and
// both are shown with their ratio. `batch` times one-process batches of 2048
// x 1024 maps instead, at the concurrencies asked for, in maps per hour.
// --engines LIST bakes only those engines' files (three: the files of the
// bakes before there were others). It measures and prints; it never fails
// on a time.
//
//   node bench/bake_bench.js [--sizes 1024,4096,8192] [--runs 3] [--engines LIST] [--against DIR] [--json]
//   node bench/bake_bench.js batch [--maps 24] [--concurrency 1,4] [--runs 3] [--engines LIST] [--against DIR]
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writePhotoLikeMaps } = require('./maps');

const root = path.join(__dirname, '..');

function parse(argv) {
  const o = { mode: 'bake', sizes: [1024, 4096, 8192], runs: 3, against: null, json: false, maps: 24, concurrency: [1, 4], engines: null };
  const list = (v) => v.split(',').map(Number);
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === 'batch' || a === 'bake') o.mode = a;
    else if (a === '--sizes') o.sizes = list(argv[++i]);
    else if (a === '--runs') o.runs = Number(argv[++i]);
    else if (a === '--against') o.against = path.resolve(argv[++i]);
    else if (a === '--maps') o.maps = Number(argv[++i]);
    else if (a === '--concurrency') o.concurrency = list(argv[++i]);
    else if (a === '--engines') o.engines = argv[++i];
    else if (a === '--json') o.json = true;
    else throw new Error(`bake_bench: unknown argument ${a}`);
  }
  return o;
}

const mapsDir = path.join(os.tmpdir(), 'orbisene-bench-maps');

// The input of a bake at `size`: a map of that width (of 2048 for 1024, as
// maps come larger than the working size).
function inputFor(size) {
  const width = Math.max(2048, size);
  return writePhotoLikeMaps(mapsDir, 1, width, width / 2, { seed: 101 })[0];
}

// One bake in a child process of the package at pkg: what the child measured.
const CHILD = `
  const [pkg, input, size, out, engines] = process.argv.slice(1);
  const t0 = process.hrtime.bigint();
  require(pkg).bake({ input, size: Number(size), out, force: true, ...(engines ? { engines } : {}) }).then((m) => {
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    const ru = process.resourceUsage();
    process.stdout.write(JSON.stringify({ wall, cpu: (ru.userCPUTime + ru.systemCPUTime) / 1e6, peakMiB: ru.maxRSS / 1024,
      seconds: m.seconds, timings: m.timings }));
  });`;

function bakeOnce(pkg, size, out, engines) {
  const t0 = process.hrtime.bigint();
  const res = spawnSync(process.execPath, ['-e', CHILD, pkg, inputFor(size), String(size), out, engines || ''], { encoding: 'utf8', maxBuffer: 1 << 24 });
  if (res.status !== 0) throw new Error(`bake_bench: the bake at ${size} with ${pkg} failed: ${res.stderr}`);
  const r = JSON.parse(res.stdout);
  r.process = Number(process.hrtime.bigint() - t0) / 1e9;
  return r;
}

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Medians of each figure over the runs.
function summary(runs) {
  const keys = new Set(runs.flatMap((r) => Object.keys(r.timings)));
  const timings = Object.fromEntries([...keys].map((k) => [k, median(runs.map((r) => r.timings[k]).filter((v) => v !== undefined))]));
  return { wall: median(runs.map((r) => r.wall)), process: median(runs.map((r) => r.process)), cpu: median(runs.map((r) => r.cpu)),
    peakMiB: median(runs.map((r) => r.peakMiB)), seconds: median(runs.map((r) => r.seconds)), timings };
}

function table(header, rows) {
  const widths = header.map((h, c) => Math.max(h.length, ...rows.map((r) => String(r[c]).length)));
  const line = (cells) => `| ${cells.map((cell, c) => (c === 0 ? String(cell).padEnd(widths[c]) : String(cell).padStart(widths[c]))).join(' | ')} |`;
  console.log(line(header));
  console.log(`|${widths.map((w, c) => (c === 0 ? '-'.repeat(w + 2) : `${'-'.repeat(w + 1)}:`)).join('|')}|`);
  for (const r of rows) console.log(line(r));
}

function machineLine() {
  let cpu = (os.cpus()[0] || {}).model || 'unknown CPU';
  try {
    const m = fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.+)$/m);
    if (m) cpu = m[1].trim();
  } catch { /* not Linux */ }
  const avail = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  return `${cpu}, ${avail} processors available, ${os.platform()} ${os.arch()}, Node ${process.version}, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`;
}

const s = (v) => (v === undefined ? '-' : v.toFixed(v >= 10 ? 1 : 2));

function bakeBench(o) {
  const trees = [{ name: 'this', pkg: root }, ...(o.against ? [{ name: path.basename(o.against), pkg: o.against }] : [])];
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-bench-bake-'));
  const results = {};
  try {
    for (const size of o.sizes) {
      inputFor(size);
      for (const t of trees) results[`${t.name} ${size}`] = [];
      for (let run = 0; run < o.runs; run++) {
        // Alternated, so that the machine's drift touches both alike.
        for (const t of run % 2 ? trees.slice().reverse() : trees) {
          results[`${t.name} ${size}`].push(bakeOnce(t.pkg, size, path.join(work, `${t.name}-${size}`), o.engines));
        }
      }
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  const which = o.engines ? `--engines ${o.engines}` : 'every engine';
  console.log(`\nBake stages on photo-like maps (${which}), medians of ${o.runs} runs; ${machineLine()}\n`);
  for (const t of trees) {
    const sums = Object.fromEntries(o.sizes.map((size) => [size, summary(results[`${t.name} ${size}`])]));
    const stages = [...new Set(o.sizes.flatMap((size) => Object.keys(sums[size].timings)))];
    const rows = [
      ['process wall (s)', ...o.sizes.map((size) => s(sums[size].process))],
      ['bake (s)', ...o.sizes.map((size) => s(sums[size].seconds))],
      ['CPU (s)', ...o.sizes.map((size) => s(sums[size].cpu))],
      ['peak memory (MiB)', ...o.sizes.map((size) => sums[size].peakMiB.toFixed(0))],
      ...stages.map((k) => [`  ${k}`, ...o.sizes.map((size) => s(sums[size].timings[k]))]),
    ];
    console.log(`${t.name === 'this' ? 'this package' : t.pkg}:\n`);
    table(['stage (bake.json timings)', ...o.sizes.map((size) => `--size ${size}`)], rows);
    console.log('');
  }
  if (o.against) {
    const ratio = (k) => o.sizes.map((size) => {
      const a = summary(results[`this ${size}`])[k], b = summary(results[`${trees[1].name} ${size}`])[k];
      return `${(a / b).toFixed(2)}x`;
    });
    table(['this / other', ...o.sizes.map((size) => `--size ${size}`)], [['process wall', ...ratio('process')], ['CPU', ...ratio('cpu')], ['peak memory', ...ratio('peakMiB')]]);
  }
  if (o.json) console.log(JSON.stringify(results));
}

function batchOnce(pkg, inputs, concurrency, out, engines) {
  fs.rmSync(out, { recursive: true, force: true });
  const t0 = process.hrtime.bigint();
  const args = ['batch', ...inputs, '--out', out, '--concurrency', String(concurrency), '--quiet'];
  // A checkout from before there were other engines writes three's files only, and knows no --engines.
  if (engines && fs.existsSync(path.join(pkg, 'lib', 'engines'))) args.push('--engines', engines);
  const res = spawnSync(process.execPath, [path.join(pkg, 'bin', 'orbisene.js'), ...args], { encoding: 'utf8', maxBuffer: 1 << 24 });
  if (res.status !== 0) throw new Error(`bake_bench: the batch with ${pkg} failed: ${res.stderr}`);
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

function batchBench(o) {
  const inputs = writePhotoLikeMaps(mapsDir, o.maps, 2048, 1024, { seed: 1 });
  const trees = [{ name: 'this', pkg: root }, ...(o.against ? [{ name: path.basename(o.against), pkg: o.against }] : [])];
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-bench-batch-'));
  const times = {};
  try {
    for (let run = 0; run < o.runs; run++) {
      for (const c of o.concurrency) {
        for (const t of run % 2 ? trees.slice().reverse() : trees) {
          (times[`${t.name} ${c}`] ||= []).push(batchOnce(t.pkg, inputs, c, path.join(work, 'out'), o.engines));
        }
      }
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  const which = o.engines ? `--engines ${o.engines}` : 'every engine';
  console.log(`\nOne-process batches of ${o.maps} photo-like maps of 2048 x 1024 at the default size (${which}), medians of ${o.runs} runs; ${machineLine()}\n`);
  const rows = [];
  for (const t of trees) {
    for (const c of o.concurrency) {
      const m = median(times[`${t.name} ${c}`]);
      rows.push([`${t.name === 'this' ? 'this package' : t.pkg}, --concurrency ${c}`, `${m.toFixed(2)} s`, Math.round((o.maps / m) * 3600)]);
    }
  }
  table(['batch', `${o.maps} maps took`, 'maps per hour'], rows);
  if (o.json) console.log(JSON.stringify(times));
}

const o = parse(process.argv.slice(2));
if (o.mode === 'batch') batchBench(o);
else bakeBench(o);
