'use strict';
// binding.gyp is the one description of both modules' sources and flags; the
// sanitizer build reads it through scripts/gyp.js. A source left out of it,
// or a flag that lets the compiler reorder floating point, breaks the
// modules' bit-for-bit results or their sanitized twin.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { readTargets, toJson } = require('../../scripts/gyp.js');

const root = path.join(__dirname, '..', '..');
const targets = readTargets(path.join(root, 'binding.gyp'), { OS: 'linux' });
const byName = Object.fromEntries(targets.map((t) => [t.name, t]));

function sourcesUnder(dir) {
  return fs.readdirSync(path.join(root, dir), { withFileTypes: true }).flatMap((e) => {
    const rel = `${dir}/${e.name}`;
    if (e.isDirectory()) return sourcesUnder(rel);
    return e.name.endsWith('.cc') ? [rel] : [];
  });
}

test('the reader takes gyp comments and trailing commas, and leaves strings alone', () => {
  const cases = [
    ['{"a": [1, 2,],}', { a: [1, 2] }],
    ['{"a": 1, # a comment, ]\n "b": 2}', { a: 1, b: 2 }],
    ['{"s": "# not a comment,]", "t": "say \\"x\\", ]"}', { s: '# not a comment,]', t: 'say "x", ]' }],
    ['[\n  "x", # one\n  "y", # two\n]', ['x', 'y']],
  ];
  for (const [text, want] of cases) assert.deepEqual(JSON.parse(toJson(text)), want, text);
});

test('both modules, every source listed once and present', () => {
  assert.deepEqual(targets.map((t) => t.name).sort(), ['orbisene', 'orbisene_napi']);
  for (const t of targets) {
    assert.equal(new Set(t.sources).size, t.sources.length, `${t.name}: a source listed twice`);
    for (const s of t.sources) assert.ok(fs.existsSync(path.join(root, s)), `${t.name}: ${s} does not exist`);
  }
});

test('every native source is built into a module, and the raw one holds no Node-API or filter code', () => {
  const built = new Set(targets.flatMap((t) => t.sources));
  // Built only where libzstd is, under binding.gyp's zstd condition.
  const zstd = byName.orbisene_napi.defines.includes('ORBISENE_ZSTD');
  const zstdSources = ['csrc/formats/zstandard.cc', 'csrc/napi/zstd.cc'];
  if (zstd) for (const s of zstdSources) assert.ok(built.has(s), `${s} is not built though libzstd is found`);
  for (const s of sourcesUnder('csrc')) assert.ok(built.has(s) || (!zstd && zstdSources.includes(s)), `${s} is in no target of binding.gyp`);
  const raw = byName.orbisene.sources;
  assert.ok(raw.includes('csrc/raw/main.cc'));
  assert.deepEqual(raw.filter((s) => !/^csrc\/(raw|core)\//.test(s)), []);
  // The kernels both modules share are the same files in both.
  const core = (t) => t.sources.filter((s) => s.startsWith('csrc/core/'));
  for (const s of core(byName.orbisene)) assert.ok(core(byName.orbisene_napi).includes(s), s);
});

test('every module is compiled without floating-point contraction or fast math', () => {
  for (const t of targets) {
    for (const flag of ['-std=c++17', '-ffp-contract=off', '-fno-fast-math']) {
      assert.ok(t.cflagsCc.includes(flag), `${t.name}: ${flag} missing`);
    }
    assert.deepEqual(t.cflagsCc.filter((f) => /fast-math|-Ofast|fp-contract=fast/.test(f) && f !== '-fno-fast-math'), []);
  }
  // Node-API throws C++ exceptions; the module stays loaded for its pool's threads.
  assert.ok(byName.orbisene_napi.cflagsCc.includes('-fexceptions'));
  assert.ok(byName.orbisene_napi.ldflags.includes('-Wl,-z,nodelete'));
});
