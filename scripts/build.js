'use strict';
// Builds build/Release/orbisene.node with node-gyp against the headers that ship
// with the running Node, so no header download is needed; falls back to
// node-gyp's default (download) only when they are missing.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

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
const args = [gyp, 'rebuild', ...process.argv.slice(2)];
const nodedir = localNodeDir();
if (nodedir) args.push(`--nodedir=${nodedir}`);
else console.log('orbisene: Node headers not found beside the Node binary; node-gyp will fetch them');
const jobs = process.env.JOBS || 'max';
args.push(`--jobs=${jobs}`);
const res = spawnSync(process.execPath, args, { stdio: 'inherit', cwd: path.join(__dirname, '..') });
process.exit(res.status === null ? 1 : res.status);
