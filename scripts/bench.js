'use strict';
// `npm run bench`: builds the native benchmark programs (bench/*_bench.cc) in
// build-bench/, runs each and prints one table of their results. Each program
// times the module's kernels on one thread, with the pool, and the baseline
// (the straightforward evaluation, or a memcpy) in the same run, and prints one
// JSON line per workload; any other line it prints (progress) is ignored.
// Then bench/promise_bench.js times the Promise form of prefilterSpecular
// against the raw call on the same map, and bench/bake_bench.js the stages of
// whole bakes (wall, CPU, peak memory, bake.json's timings) at --size 1024,
// 4096 and 8192 on photo-like maps. It measures and reports; it never fails
// on a time.
//
//   npm run bench                  all programs
//   npm run bench -- sh cube       only bench/sh_bench.cc and bench/cube_bench.cc
//   npm run bench -- promise       only bench/promise_bench.js
//   npm run bench -- --json        the raw JSON lines after the table
//   npm run bench -- bake [--sizes 1024,4096,8192] [--runs 3] [--against DIR]
//                                  only the bake's stages (DIR: another
//                                  checkout, built, baked alternately)
//   npm run bench -- batch [--maps 24] [--concurrency 1,4] [--runs 3] [--against DIR]
//                                  one-process batches of 2048 x 1024 maps
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const buildDir = path.join(root, 'build-bench');
const args = process.argv.slice(2);

// The whole-bake benchmarks take their own arguments.
if (args[0] === 'bake' || args[0] === 'batch') {
  const res = spawnSync(process.execPath, [path.join(root, 'bench', 'bake_bench.js'), ...args], { cwd: root, stdio: 'inherit' });
  process.exit(res.status === null ? 1 : res.status);
}
const wantJson = args.includes('--json');
const only = args.filter((a) => !a.startsWith('--'));

function run(cmd, cmdArgs) {
  const res = spawnSync(cmd, cmdArgs, { cwd: root, stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 28 });
  if (res.error) throw res.error;
  return res;
}

function step(cmd, cmdArgs) {
  console.log(`> ${cmd} ${cmdArgs.join(' ')}`);
  const res = run(cmd, cmdArgs);
  if (res.status !== 0) {
    process.stdout.write(res.stdout);
    console.error(`bench: ${cmd} failed (status ${res.status})`);
    process.exit(1);
  }
}

step('cmake', ['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release']);
step('cmake', ['--build', buildDir, '--target', 'benchmarks', '--parallel']);

const programs = fs.readdirSync(path.join(root, 'bench'))
  .filter((f) => f.endsWith('_bench.cc'))
  .map((f) => f.slice(0, -3))
  .filter((name) => !only.length || only.some((o) => name === o || name === `${o}_bench`))
  .sort();

const rows = [];
const raw = [];
for (const name of programs) {
  const exe = path.join(buildDir, name);
  console.log(`> ${path.relative(root, exe)}`);
  const res = run(exe, []);
  if (res.status !== 0) {
    console.error(`bench: ${name} exited with status ${res.status}${res.signal ? ` (${res.signal})` : ''}`);
    continue;
  }
  for (const line of res.stdout.toString('utf8').split('\n')) {
    if (!line.startsWith('{')) continue;
    try {
      rows.push(JSON.parse(line));
      raw.push(line);
    } catch {
      console.error(`bench: ${name}: unreadable line ${line}`);
    }
  }
}

function cpuModel() {
  try {
    const m = fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.+)$/m);
    if (m) return m[1].trim();
  } catch { /* not Linux */ }
  return (os.cpus()[0] || {}).model || 'unknown CPU';
}

const ms = (v) => (v >= 0 ? (v >= 100 ? v.toFixed(0) : v >= 10 ? v.toFixed(1) : v.toFixed(2)) : '-');
const ratio = (a, b) => (a > 0 && b > 0 ? `${(a / b).toFixed(a / b >= 10 ? 0 : 1)}x` : '-');
function rate(items, msValue) {
  if (!(msValue > 0)) return '-';
  const perSecond = items / (msValue / 1000);
  const units = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k']];
  for (const [scale, suffix] of units) if (perSecond >= scale) return `${(perSecond / scale).toFixed(1)} ${suffix}`;
  return perSecond.toFixed(0);
}

const header = ['function', 'workload', 'baseline', 'baseline ms', 'fast 1 thread ms', 'pool ms',
  '1 thread vs baseline', 'pool vs 1 thread', 'items/s 1 thread', 'items/s pool'];
const table = rows.map((r) => [
  r.function,
  r.workload,
  r.reference,
  ms(r.reference_ms),
  ms(r.fast_ms),
  ms(r.pool_ms),
  ratio(r.reference_ms, r.fast_ms),
  ratio(r.fast_ms, r.pool_ms),
  `${rate(r.items, r.fast_ms)} ${r.unit}`,
  r.pool_ms >= 0 ? `${rate(r.items, r.pool_ms)} ${r.unit}` : '-',
]);

const avail = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
console.log('');
console.log(`${cpuModel()}, ${avail} processors available, ${os.platform()} ${os.arch()}; median times`);
console.log('');
const widths = header.map((h, c) => Math.max(h.length, ...table.map((row) => row[c].length)));
const line = (cells) => `| ${cells.map((cell, c) => (c < 3 ? cell.padEnd(widths[c]) : cell.padStart(widths[c]))).join(' | ')} |`;
console.log(line(header));
console.log(`|${widths.map((w, c) => (c < 3 ? '-'.repeat(w + 2) : `${'-'.repeat(w + 1)}:`)).join('|')}|`);
for (const row of table) console.log(line(row));

// The Promise form against the raw call, in a process of its own.
if (!only.length || only.includes('promise')) {
  console.log('');
  const res = run(process.execPath, [path.join(root, 'bench', 'promise_bench.js')]);
  const line = res.status === 0 && res.stdout.toString('utf8').split('\n').find((l) => l.startsWith('{"bench":"promise"'));
  if (!line) {
    console.error(`bench: promise_bench.js exited with status ${res.status}`);
  } else {
    raw.push(line);
    const p = JSON.parse(line);
    const overhead = ((p.promise_ms / p.raw_ms - 1) * 100).toFixed(1);
    console.log(`Promise form vs raw call, ${p.workload}: prefilterSpecularAsync ${ms(p.promise_ms)} ms, raw prefilter ${ms(p.raw_ms)} ms (${overhead >= 0 ? '+' : ''}${overhead} %), synchronous prefilterSpecular ${ms(p.sync_ms)} ms; medians of ${p.runs} interleaved runs`);
  }
}
if (wantJson) {
  console.log('');
  for (const l of raw) console.log(l);
}

// Whole bakes, in processes of their own.
if (!only.length) {
  const res = spawnSync(process.execPath, [path.join(root, 'bench', 'bake_bench.js'), 'bake'], { cwd: root, stdio: 'inherit' });
  if (res.status !== 0) console.error(`bench: bench/bake_bench.js exited with status ${res.status}`);
}
