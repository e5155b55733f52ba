'use strict';
// `npm test`: the JS suites under Node's test runner, then the native unit tests
// under ctest. Builds the addon first when it is missing.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');

function run(cmd, args, opts = {}) {
  console.log(`> ${cmd} ${args.join(' ')}`);
  const res = spawnSync(cmd, args, { stdio: 'inherit', cwd: root, ...opts });
  if (res.error) throw res.error;
  return res.status === null ? 1 : res.status;
}

if (!fs.existsSync(path.join(root, 'build', 'Release', 'orbisene.node'))) {
  if (run(process.execPath, [path.join(__dirname, 'build.js')]) !== 0) process.exit(1);
}

const testDir = path.join(root, 'test');
const only = process.argv.slice(2);
const files = only.length ? only : fs.readdirSync(testDir).filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join('test', f));

let failed = 0;
if (files.length) failed |= run(process.execPath, ['--test', ...files]);

if (!only.length && process.env.ORBISENE_SKIP_NATIVE !== '1') {
  const buildDir = path.join(root, process.env.ORBISENE_NATIVE_BUILD || 'build-native');
  const extra = process.env.ORBISENE_CMAKE_ARGS ? process.env.ORBISENE_CMAKE_ARGS.split(' ') : [];
  // The native suite runs whatever the JS suite gave, so one run shows both.
  let native = run('cmake', ['-S', root, '-B', buildDir, ...extra]);
  if (!native) native = run('cmake', ['--build', buildDir, '--parallel']);
  if (!native) native = run('ctest', ['--test-dir', buildDir, '--output-on-failure', '--parallel', '4']);
  failed |= native;
}
process.exit(failed ? 1 : 0);
