'use strict';
// Builds both native modules (the raw addon and the Node-API core) from the
// sources and flags of binding.gyp with AddressSanitizer and
// UndefinedBehaviorSanitizer into build-asan/ (build/ is left alone), runs
// the JS suite and a fuzz run against them, then builds and runs the native
// tests sanitized in build-native-asan/.
//
//   node scripts/sanitize.js [--fuzz-cases N] [--fuzz-seed S] [--skip-js] [--skip-fuzz] [--skip-native]
//
// Node itself is not instrumented, so the ASan runtime has to be loaded first:
// every process that loads the sanitized addon gets LD_PRELOAD of gcc's libasan.
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { readTargets } = require('./gyp.js');
const { testFiles } = require('./test-files.js');

const root = path.join(__dirname, '..');
const outDir = path.join(root, 'build-asan');
const nativeDir = path.join(root, 'build-native-asan');
const cxx = process.env.CXX || 'g++';

const SANITIZE = ['-fsanitize=address,undefined,float-cast-overflow', '-fno-sanitize-recover=all', '-fno-omit-frame-pointer'];

function parseArgs(argv) {
  const o = { fuzzCases: 4000, fuzzSeed: 2, js: true, fuzz: true, native: true };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--fuzz-cases') o.fuzzCases = Number(argv[++i]);
    else if (a === '--fuzz-seed') o.fuzzSeed = Number(argv[++i]);
    else if (a === '--skip-js') o.js = false;
    else if (a === '--skip-fuzz') o.fuzz = false;
    else if (a === '--skip-native') o.native = false;
    else { console.error(`unknown option ${a}`); process.exit(2); }
  }
  return o;
}

// The headers of the running Node: beside its binary, or node-gyp's copy.
function nodeIncludeDir() {
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  const candidates = [
    path.join(prefix, 'include', 'node'),
    path.join(os.homedir(), '.cache', 'node-gyp', process.versions.node, 'include', 'node'),
    path.join(os.homedir(), '.node-gyp', process.versions.node, 'include', 'node'),
  ];
  const found = candidates.find((d) => fs.existsSync(path.join(d, 'node.h')));
  if (!found) throw new Error(`Node headers not found in ${candidates.join(', ')}`);
  return found;
}

function gccFile(name) {
  const p = execFileSync('gcc', [`-print-file-name=${name}`], { encoding: 'utf8' }).trim();
  if (!path.isAbsolute(p) || !fs.existsSync(p)) throw new Error(`gcc does not know ${name}`);
  return fs.realpathSync(p);
}

function runAsync(cmd, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'inherit', 'inherit'], cwd: root });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${cmd} ${args.join(' ')} failed (${code})`))));
  });
}

// One flat folder of objects: csrc/raw/main.cc becomes csrc-raw-main.o.
function objectOf(objDir, src) {
  return path.join(objDir, src.replace(/[\\/]/g, '-').replace(/\.cc$/, '.o'));
}

// Compiles `sources` (paths from the package root) a few at a time and links `output`.
async function buildModule(sources, flags, output, linkFlags) {
  const objDir = path.join(outDir, 'obj', path.basename(output, '.node'));
  fs.mkdirSync(objDir, { recursive: true });
  const queue = sources.slice();
  const workers = Array.from({ length: Math.min(4, queue.length) }, async () => {
    while (queue.length) {
      const src = queue.shift();
      await runAsync(cxx, [...flags, '-c', src, '-o', objectOf(objDir, src)]);
    }
  });
  await Promise.all(workers);
  const objects = sources.map((s) => objectOf(objDir, s));
  await runAsync(cxx, ['-shared', '-pthread', ...SANITIZE, ...linkFlags, '-o', path.join(outDir, output), ...objects]);
}

// What node-gyp's own defaults give every C++ file that a target may remove
// (cflags_cc!); RTTI stays, for UndefinedBehaviorSanitizer's vptr check.
const NODE_GYP_DEFAULTS = ['-fno-exceptions'];

// Both modules as binding.gyp describes them, with its sources, defines,
// include folders and flags; only the optimisation differs (-O1 -g).
async function buildAddon() {
  const include = nodeIncludeDir();
  for (const t of readTargets(path.join(root, 'binding.gyp'), { OS: 'linux' })) {
    const removed = new Set(t.removedCflagsCc);
    const flags = [...NODE_GYP_DEFAULTS.filter((f) => !removed.has(f)), ...t.cflagsCc.filter((f) => !/^-O/.test(f)),
      '-O1', '-g', '-fPIC', '-pthread', ...SANITIZE, '-isystem', include, '-DBUILDING_NODE_EXTENSION',
      ...t.includeDirs.flatMap((d) => ['-isystem', d]), ...t.defines.map((d) => `-D${d}`)];
    await buildModule(t.sources, flags, `${t.name}.node`, [...t.ldflags, ...t.libraries]);
  }
}

function sanitizerEnv() {
  return {
    ...process.env,
    LD_PRELOAD: [gccFile('libasan.so'), process.env.LD_PRELOAD].filter(Boolean).join(':'),
    // V8 keeps much of its memory until exit; leaks are not what this run is for.
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1:print_summary=1',
    UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
    // The package (require('orbisene')) loads both modules from here.
    ORBISENE_NATIVE_DIR: outDir,
  };
}

function step(name, fn) {
  const t0 = Date.now();
  console.log(`== ${name}`);
  const ok = fn();
  const s = ((Date.now() - t0) / 1000).toFixed(1);
  console.log(`== ${name}: ${ok ? 'ok' : 'FAILED'} (${s} s)`);
  return { name, ok, seconds: Number(s) };
}

function run(cmd, args, env) {
  console.log(`> ${cmd} ${args.join(' ')}`);
  const res = spawnSync(cmd, args, { stdio: 'inherit', cwd: root, env: env || process.env });
  if (res.error) throw res.error;
  return res.status === 0;
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const results = [];
  const t0 = Date.now();
  if (o.js || o.fuzz) {
    const tb = Date.now();
    console.log('== sanitized addon build');
    await buildAddon();
    // The default BRDF table beside the modules, as scripts/build.js stores it.
    run(process.execPath, ['-e', "require('./lib/bake/lut').ensureDefaultTable().then((ok) => process.exit(ok ? 0 : 1))"], sanitizerEnv());
    results.push({ name: 'sanitized addon build', ok: true, seconds: Number(((Date.now() - tb) / 1000).toFixed(1)) });
  }
  const env = o.js || o.fuzz ? sanitizerEnv() : process.env;
  if (o.js) {
    results.push(step('JS suite on the sanitized addon', () => run(process.execPath, ['--test', ...testFiles()], env)));
  }
  if (o.fuzz) {
    results.push(step(`fuzz run (${o.fuzzCases} cases, seed ${o.fuzzSeed})`, () => run(process.execPath,
      [path.join('scripts', 'fuzz.js'), '--cases', String(o.fuzzCases), '--seed', String(o.fuzzSeed)], env)));
  }
  if (o.native) {
    const nenv = { ...process.env, ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1', UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1' };
    results.push(step('native tests, sanitized', () =>
      run('cmake', ['-S', root, '-B', nativeDir, '-DORBISENE_SANITIZE=ON', '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
        '-DCMAKE_CXX_FLAGS=-fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow']) &&
      run('cmake', ['--build', nativeDir, '--parallel', '4']) &&
      run('ctest', ['--test-dir', nativeDir, '--output-on-failure', '--parallel', '2'], nenv)));
  }
  console.log('\nsummary:');
  for (const r of results) console.log(`  ${r.ok ? 'ok    ' : 'FAILED'} ${r.name} (${r.seconds} s)`);
  console.log(`  total ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  process.exit(results.every((r) => r.ok) ? 0 : 1);
}

main().catch((err) => {
  console.error(err.message || err);
  process.exit(1);
});
