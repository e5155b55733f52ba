'use strict';
// The bake's BRDF table is computed once: the default one by the build, any
// other by the first bake that needs it, then read from the cache folder by
// every later bake (in a fresh process: nothing is kept in memory), bit for
// bit; a damaged or missing file is computed again, a folder that cannot be
// written only costs the computation.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runPackage } = require('../helpers/child');

const root = path.join(__dirname, '..', '..');
const lutModule = path.join(root, 'lib', 'bake', 'lut.js');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-lut-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// bakeLut in a child with its own cache folder: how many tables it computed
// and the bytes of the one it returned. (The package entry loads the bake
// only when it is called, so lut.js takes the counting function.)
function bakeLutInChild(cacheDir, size) {
  const { result } = runPackage(`
    const brdf = require(root + '/lib/api/brdf.js');
    let computed = 0;
    const compute = brdf.brdfLutAsync;
    brdf.brdfLutAsync = (...a) => { computed++; return compute(...a); };
    const table = await require(root + '/lib/bake/lut.js').bakeLut(${size});
    return { computed, bytes: Buffer.from(table.data.buffer) };`, { env: { ORBISENE_CACHE_DIR: cacheDir } });
  return { computed: result.computed, bytes: Buffer.from(result.bytes) };
}

test('a table is computed by the first bake that needs it and read, bit for bit, by every later one', () => {
  const { brdfLut } = require(root);
  const { fileName } = require(lutModule);
  const cache = path.join(work, 'cache');
  const exact = Buffer.from(brdfLut({ size: 24 }).data.buffer);
  const first = bakeLutInChild(cache, 24);
  assert.equal(first.computed, 1);
  assert.ok(first.bytes.equals(exact));
  const file = path.join(cache, fileName(24, 1024));
  assert.ok(fs.existsSync(file), 'stored under the version and build in its name');
  const again = bakeLutInChild(cache, 24);
  assert.deepEqual([again.computed, again.bytes.equals(exact)], [0, true]);

  // Damaged: computed again and stored whole again.
  const bytes = fs.readFileSync(file);
  bytes[bytes.length - 3] ^= 0x40;
  fs.writeFileSync(file, bytes);
  const repaired = bakeLutInChild(cache, 24);
  assert.deepEqual([repaired.computed, repaired.bytes.equals(exact)], [1, true]);
  assert.deepEqual(bakeLutInChild(cache, 24).computed, 0);
  fs.writeFileSync(file, bytes.subarray(0, 100));
  assert.deepEqual(bakeLutInChild(cache, 24).computed, 1);
  assert.equal(fs.readdirSync(cache).filter((f) => f.endsWith('.tmp')).length, 0, 'no temporary file left');
});

test('a cache folder that cannot be made costs only the computation', () => {
  const { brdfLut } = require(root);
  const blocker = path.join(work, 'a-file');
  fs.writeFileSync(blocker, 'not a folder');
  const r = bakeLutInChild(path.join(blocker, 'cache'), 20);
  assert.deepEqual([r.computed, r.bytes.equals(Buffer.from(brdfLut({ size: 20 }).data.buffer))], [1, true]);
});

test('the build stores the default table beside the native modules; bakes of the default size compute none', () => {
  const { tableDirs, fileName } = require(lutModule);
  assert.ok(fs.existsSync(path.join(tableDirs()[0], fileName(256, 1024))), 'the build folder holds the default table');
  const r = bakeLutInChild(path.join(work, 'empty-cache'), 256);
  assert.equal(r.computed, 0);
  assert.ok(!fs.existsSync(path.join(work, 'empty-cache')), 'nothing written to the cache');
});
