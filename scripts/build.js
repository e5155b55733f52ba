'use strict';
// Builds the two native modules (build/Release/orbisene.node and
// orbisene_napi.node) with node-gyp against the headers that ship with the
// running Node, so no header download is needed; falls back to node-gyp's
// default (download) only when they are missing. An install skips the build
// when the modules were built from the same sources, build description and
// Node; `npm run build` (--force) always builds. Then the bake's default
// BRDF table is computed once, into the build folder beside the modules.
//
//   node scripts/build.js [--force] [node-gyp options]
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const release = path.join(root, 'build', 'Release');
const STAMP = path.join(release, '.orbisene-build');
const MODULES = ['orbisene.node', 'orbisene_napi.node'];

// What the modules are built from: every native source and the build
// description, the Node they are built for, the build options given.
function buildKey(options) {
  const hash = crypto.createHash('sha256');
  const walk = (dir) => {
    for (const e of fs.readdirSync(path.join(root, dir), { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const rel = path.join(dir, e.name);
      if (e.isDirectory()) walk(rel);
      else hash.update(`${rel}\0`).update(fs.readFileSync(path.join(root, rel)));
    }
  };
  walk('csrc');
  // binding.gyp and the scripts it runs (pkg-config lookups and the like).
  const gyp = fs.readFileSync(path.join(root, 'binding.gyp'), 'utf8');
  const helpers = [...new Set(gyp.match(/scripts\/[\w./-]+\.js/g) || [])];
  for (const f of ['binding.gyp', ...helpers]) {
    if (fs.existsSync(path.join(root, f))) hash.update(`${f}\0`).update(fs.readFileSync(path.join(root, f)));
  }
  // The libraries binding.gyp finds with pkg-config, as they are now (installed or not, their version).
  const libraries = [...new Set([...gyp.matchAll(/pkg-config [^)"]*?([\w+.-]+)\s*(?:&&|\))/g)].map((m) => m[1]))].sort();
  for (const lib of libraries) {
    const res = spawnSync('pkg-config', ['--modversion', lib], { encoding: 'utf8' });
    hash.update(`${lib}=${res.status === 0 ? res.stdout.trim() : 'missing'}\0`);
  }
  hash.update(JSON.stringify([process.version, process.arch, process.platform, options, process.env.CXX || '', process.env.CXXFLAGS || '']));
  return hash.digest('hex');
}

function upToDate(key) {
  try {
    return fs.readFileSync(STAMP, 'utf8').trim() === key && MODULES.every((m) => fs.existsSync(path.join(release, m)));
  } catch {
    return false;
  }
}

const argv = process.argv.slice(2);
const force = argv.includes('--force');
const gypOptions = argv.filter((a) => a !== '--force');
const key = buildKey(gypOptions);
// In a process of its own, so that a module just built is loaded fresh.
function storeDefaultTable() {
  const res = spawnSync(process.execPath, ['-e', "require('./lib/bake/lut').ensureDefaultTable().then((ok) => process.exit(ok ? 0 : 1), () => process.exit(1))"],
    { stdio: 'inherit', cwd: root });
  // Without it every bake of the default size computes the table (and caches it) itself.
  if (res.status !== 0) console.log('orbisene: the default BRDF table could not be stored in the build folder; bakes compute it when they first need it');
}

if (!force && upToDate(key)) {
  console.log('orbisene: the native modules are up to date (npm run build rebuilds them)');
  storeDefaultTable();
  process.exit(0);
}

function findNodeGyp() {
  if (process.env.npm_config_node_gyp && fs.existsSync(process.env.npm_config_node_gyp)) {
    return process.env.npm_config_node_gyp;
  }
  const candidates = [];
  try { candidates.push(require.resolve('node-gyp/bin/node-gyp.js')); } catch { /* not a dependency */ }
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  candidates.push(path.join(prefix, 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'));
  candidates.push(path.join(path.dirname(process.execPath), 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'));
  return candidates.find((p) => fs.existsSync(p));
}

function localNodeDir() {
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  const ok = fs.existsSync(path.join(prefix, 'include', 'node', 'node.h')) &&
             fs.existsSync(path.join(prefix, 'include', 'node', 'common.gypi'));
  return ok ? prefix : null;
}

const gyp = findNodeGyp();
if (!gyp) {
  console.error('orbisene: node-gyp not found (it ships with npm)');
  process.exit(1);
}
const args = [gyp, 'rebuild', ...gypOptions];
const nodedir = localNodeDir();
if (nodedir) args.push(`--nodedir=${nodedir}`);
else console.log('orbisene: Node headers not found beside the Node binary; node-gyp will fetch them');
const jobs = process.env.JOBS || 'max';
args.push(`--jobs=${jobs}`);
const res = spawnSync(process.execPath, args, { stdio: 'inherit', cwd: root });
if (res.status !== 0) process.exit(res.status === null ? 1 : res.status);
fs.writeFileSync(STAMP, `${key}\n`);
storeDefaultTable();
