'use strict';
// The JS test files: every *.test.js below test/ (or below the folders and
// files given), as paths relative to the package root, sorted so every run
// takes them in the same order.
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');

function walk(rel) {
  const full = path.join(root, rel);
  if (!fs.existsSync(full)) throw new Error(`${rel}: no such test file or folder`);
  if (!fs.statSync(full).isDirectory()) return [rel];
  return fs.readdirSync(full, { withFileTypes: true }).flatMap((e) => {
    const child = path.join(rel, e.name);
    if (e.isDirectory()) return e.name === 'node_modules' ? [] : walk(child);
    return e.name.endsWith('.test.js') ? [child] : [];
  });
}

/** Test files below `targets` (folders or files, relative to the root or absolute; default test/). */
function testFiles(targets = ['test']) {
  const found = targets.flatMap((t) => walk(path.relative(root, path.resolve(root, t))));
  return [...new Set(found)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

module.exports = { testFiles };
