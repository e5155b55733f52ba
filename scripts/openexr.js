'use strict';
// What binding.gyp needs to build the OpenEXR reader: the library's compiler
// flags, linker flags or define, found with pkg-config, printed on one line;
// nothing at all when pkg-config or the library is missing (the package then
// reads OpenEXR files with three.js's loader). ORBISENE_NO_OPENEXR=1 builds
// without it on purpose.
//
//   node scripts/openexr.js found | cflags | libs | defines | version
const { execFileSync } = require('node:child_process');

const MODULE = 'OpenEXR';

function pkgConfig(...args) {
  try {
    return execFileSync('pkg-config', [...args, MODULE], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return null;
  }
}

function found() {
  if (process.env.ORBISENE_NO_OPENEXR === '1') return false;
  return pkgConfig('--atleast-version=3.1') !== null;
}

const what = process.argv[2];
if (what === 'found') {
  process.stdout.write(found() ? 'yes\n' : 'no\n');
  process.exit(0);
}
if (!found()) process.exit(0);
const out = {
  cflags: () => pkgConfig('--cflags'),
  libs: () => pkgConfig('--libs'),
  version: () => pkgConfig('--modversion'),
}[what];
if (!out) {
  console.error('usage: node scripts/openexr.js found | cflags | libs | defines | version');
  process.exit(2);
}
process.stdout.write(`${out() || ''}\n`);
