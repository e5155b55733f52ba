'use strict';
// `npm test`: the lint, the JS suites under Node's test runner, then the
// native unit tests under ctest. Builds the addons first when they are
// missing. A full run first checks that every tool the suites need is there,
// and says in one line each what to install (`bash .ci/run`, as root on
// Debian, installs them all and runs everything).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { testFiles } = require('./test-files.js');

const root = path.join(__dirname, '..');

function run(cmd, args, opts = {}) {
  console.log(`> ${cmd} ${args.join(' ')}`);
  const res = spawnSync(cmd, args, { stdio: 'inherit', cwd: root, ...opts });
  if (res.error) throw res.error;
  return res.status === null ? 1 : res.status;
}

function onPath(name) {
  return (process.env.PATH || '').split(path.delimiter).some((dir) => dir && fs.existsSync(path.join(dir, name)));
}

// [what is missing, how to get it] for each tool a full run needs and does not find.
function missingTools() {
  const browser = process.env.ORBISENE_CHROMIUM
    ? fs.existsSync(process.env.ORBISENE_CHROMIUM)
    : ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome'].some(onPath);
  const gtest = ['/usr/include/gtest/gtest.h', '/usr/local/include/gtest/gtest.h'].some((f) => fs.existsSync(f));
  return [
    [onPath('cmake') && onPath('ctest'), 'cmake (the native unit tests)', 'apt-get install cmake'],
    [gtest, 'GoogleTest (the native unit tests)', 'apt-get install libgtest-dev'],
    [fs.existsSync('/usr/include/zlib.h'), 'zlib\'s header (the native unit tests)', 'apt-get install zlib1g-dev'],
    [onPath('clang-format'), 'clang-format (the lint)', 'apt-get install clang-format'],
    [browser, 'Chromium (the browser tests)', 'apt-get install chromium, or set ORBISENE_CHROMIUM to a Chromium binary'],
    [onPath('redis-server'), 'redis-server (the queue tests)', 'apt-get install redis-server'],
  ].filter(([found]) => !found).map(([, what, how]) => [what, how]);
}

if (process.argv.length <= 2) {
  const missing = missingTools();
  for (const [what, how] of missing) console.error(`npm test: ${what} is missing: ${how}`);
  if (missing.length) {
    console.error('npm test: bash .ci/run (as root on Debian) installs all of them and runs every test');
    process.exit(1);
  }
}

// The modules as the sources are now: the build skips itself when they are up to date.
if (run(process.execPath, [path.join(__dirname, 'build.js')]) !== 0) process.exit(1);

// Bakes cache the BRDF tables they compute: in a folder of this run, not the user's.
const cacheDir = process.env.ORBISENE_CACHE_DIR ? null : fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-test-cache-'));
if (cacheDir) process.env.ORBISENE_CACHE_DIR = cacheDir;

// `npm test -- test/raw` (folders or files) runs a part of the JS suite
// alone; arguments starting with - go to the test runner as they are.
const only = process.argv.slice(2);
const runnerArgs = only.filter((a) => a.startsWith('-'));
const targets = only.filter((a) => !a.startsWith('-'));
let files;
try {
  files = testFiles(targets.length ? targets : undefined);
} catch (err) {
  console.error(err.message);
  process.exit(2);
}

let failed = 0;
if (!only.length) failed |= run(process.execPath, [path.join(__dirname, 'lint.js')]);
if (files.length) failed |= run(process.execPath, ['--test', ...runnerArgs, ...files]);

if (!only.length && process.env.ORBISENE_SKIP_NATIVE !== '1') {
  const buildDir = path.join(root, process.env.ORBISENE_NATIVE_BUILD || 'build-native');
  const extra = process.env.ORBISENE_CMAKE_ARGS ? process.env.ORBISENE_CMAKE_ARGS.split(' ') : [];
  // The native suite runs whatever the JS suite gave, so one run shows both.
  let native = run('cmake', ['-S', root, '-B', buildDir, ...extra]);
  if (!native) native = run('cmake', ['--build', buildDir, '--parallel']);
  if (!native) native = run('ctest', ['--test-dir', buildDir, '--output-on-failure', '--parallel', '4']);
  failed |= native;
}
if (cacheDir) fs.rmSync(cacheDir, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
