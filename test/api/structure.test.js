'use strict';
// The package's shape: its modules require one another without a cycle (lazy
// requires inside functions count), and production code reads no switch that
// only tests set.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const lib = path.join(root, 'lib');

function filesIn(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return filesIn(full);
    return /\.(c|m)?js$/.test(e.name) ? [full] : [];
  });
}

// Relative require() / import of a file, to the file it names.
function dependencies(file) {
  const text = fs.readFileSync(file, 'utf8');
  const found = [];
  for (const m of text.matchAll(/(?:require\(|import\(|from\s+)\s*['"](\.{1,2}\/[^'"]+)['"]/g)) {
    const base = path.resolve(path.dirname(file), m[1]);
    const target = [base, `${base}.js`, path.join(base, 'index.js')].find((f) => fs.existsSync(f) && fs.statSync(f).isFile());
    if (target && target.startsWith(lib + path.sep)) found.push(target);
  }
  return found;
}

test('no module of lib/ reaches itself through its requires', () => {
  const files = filesIn(lib);
  const graph = new Map(files.map((f) => [f, dependencies(f)]));
  const state = new Map();
  const cycles = [];
  const visit = (f, trail) => {
    if (state.get(f) === 'done') return;
    if (state.get(f) === 'open') {
      cycles.push([...trail.slice(trail.indexOf(f)), f].map((x) => path.relative(root, x)).join(' -> '));
      return;
    }
    state.set(f, 'open');
    for (const d of graph.get(f) || []) visit(d, [...trail, f]);
    state.set(f, 'done');
  };
  for (const f of files) visit(f, []);
  assert.deepEqual(cycles, []);
  // The walk saw the layers it is meant to check.
  for (const layer of ['formats', 'native', 'api', 'bake', 'cli']) assert.ok(files.some((f) => f.includes(`${path.sep}${layer}${path.sep}`)), layer);
});

test('production code reads no test-only switch', () => {
  const offenders = filesIn(lib).filter((f) => /ORBISENE_TEST|ForTesting|process\.env\.ORBISENE_(?!NATIVE_DIR|THREADS|CHROMIUM|CACHE_DIR)/.test(fs.readFileSync(f, 'utf8')));
  assert.deepEqual(offenders.map((f) => path.relative(root, f)), []);
});
