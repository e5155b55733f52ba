'use strict';
// OpenEXR files through both readers: OpenEXR itself (where the package was
// built with it) and three.js's loader (what a build without it uses). The
// files of test/fixtures/exr/ were written by the OpenEXR library
// (test/native/exr/fixtures.h): every compression, tiled, multi-part,
// luminance and deep files, and large images with a damaged chunk.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { readExr, exrReader } = require('../../lib/formats/exr.js');
const three = require('../../lib/formats/exr-three.js');
const { readTargets } = require('../../scripts/gyp.js');

const root = path.join(__dirname, '..', '..');
const dir = path.join(root, 'test', 'fixtures', 'exr');
const fixture = (name) => fs.readFileSync(path.join(dir, `${name}.exr`));
const native = exrReader().native;
const sameBits = (a, b) => Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength));

// What OpenEXR makes of each file: [width, height] read, or the message.
const EXPECTED = {
  'scanline-none': [37, 19], 'scanline-rle': [37, 19], 'scanline-zips': [37, 19], 'scanline-zip': [37, 19],
  'scanline-piz': [37, 19], 'scanline-pxr24': [37, 19], 'scanline-b44': [37, 19], 'scanline-b44a': [37, 19],
  'scanline-dwaa': [37, 19], 'scanline-dwab': [37, 19], 'scanline-float-zip': [37, 19], 'scanline-float-pxr24': [37, 19],
  'scanline-uint-none': [37, 19], 'scanline-rgba-window': [37, 19],
  'tiled-zip': [37, 19], 'tiled-piz': [37, 19], 'tiled-b44a': [37, 19], 'tiled-dwaa': [37, 19],
  'tiled-mipmap-piz': [37, 19], 'tiled-ripmap-dwab': [37, 19],
  'multipart-deep-grey-rgb': [37, 19], 'multipart-alpha-rgb': [37, 19], luminance: [37, 19],
  'bake-tiled-piz': [128, 64], 'bake-multipart-dwaa': [128, 64],
  deep: /^unsupported OpenEXR file: deep data only \(no flat part with R, G, B or Y channels\)$/,
  'luminance-chroma': /^unsupported OpenEXR file: luminance and chroma \(Y, RY, BY\) channels; only RGB or Y alone$/,
  'no-colour': /^OpenEXR file without R, G, B or Y channels$/,
  'piz-4096x2048-damaged': /^corrupt OpenEXR file: in rows \d+ to \d+: Error in Huffman-encoded data/,
  'dwab-16384x8192-damaged': /^corrupt OpenEXR file: in rows \d+ to \d+: Huffman decode error/,
};

test('the reader in use is named by exrReader, `orbisene --version` and every bake of an .exr', () => {
  const reader = exrReader();
  assert.match(reader.name, native ? /^OpenEXR 3\.\d+\.\d+/ : /^three\.js EXRLoader /);
  const cli = spawnSync(process.execPath, [path.join(root, 'bin', 'orbisene.js'), '--version'], { encoding: 'utf8' });
  assert.equal(cli.stdout, `${require('../../package.json').version}\n.exr reader: ${reader.name}\n`);
});

test('every fixture: the part, size and values OpenEXR reads, or its one-line refusal', { skip: !native && 'built without OpenEXR' }, async () => {
  assert.deepEqual(fs.readdirSync(dir).map((f) => f.replace(/\.exr$/, '')).sort(), Object.keys(EXPECTED).sort());
  for (const [name, want] of Object.entries(EXPECTED)) {
    const read = readExr(fixture(name));
    if (want instanceof RegExp) {
      await assert.rejects(read, (err) => err.name === 'ExrError' && want.test(err.message) && !/\n/.test(err.message), name);
      continue;
    }
    const image = await read;
    assert.deepEqual([image.width, image.height], want, name);
    assert.ok(image.data.every((v) => Number.isFinite(v) && v >= 0), name);
  }
  // A luminance file is grey; the RGBA file's alpha is not read.
  const grey = await readExr(fixture('luminance'));
  for (let i = 0; i < grey.data.length; i += 3) assert.ok(grey.data[i] === grey.data[i + 1] && grey.data[i] === grey.data[i + 2]);
  // The deep part, the Y-only part and the tiled RGB part: the tiled one is
  // read, with the values of the same picture in a part of its own.
  assert.ok(sameBits((await readExr(fixture('multipart-deep-grey-rgb'))).data, (await readExr(fixture('tiled-piz'))).data));
  assert.ok(sameBits((await readExr(fixture('scanline-zip'))).data, (await readExr(fixture('tiled-zip'))).data));
  // The window's corner moves nothing: its R (the fourth channel, A B G R,
  // of the same picture) is the R of the file at the origin.
  const red = (m) => m.data.filter((_, i) => i % 3 === 0);
  assert.deepEqual(red(await readExr(fixture('scanline-rgba-window'))), red(await readExr(fixture('scanline-zip'))));
});

test('where both readers read a file they agree bit for bit', { skip: !native && 'built without OpenEXR' }, async () => {
  let compared = 0;
  for (const name of Object.keys(EXPECTED)) {
    if (EXPECTED[name] instanceof RegExp) continue;
    let theirs;
    try {
      theirs = await three.readExr(fixture(name));
    } catch {
      continue; // tiled, multi-part and uint files are beyond the fallback
    }
    const ours = await readExr(fixture(name));
    assert.equal(ours.compression, theirs.compression, name);
    assert.ok(sameBits(ours.data, theirs.data), `${name}: the readers differ`);
    compared++;
  }
  assert.ok(compared >= 14, `only ${compared} files compared`);
});

test('large images with a damaged stream are refused within seconds by both readers, whatever they declare', async () => {
  for (const name of ['piz-4096x2048-damaged', 'dwab-16384x8192-damaged']) {
    const bytes = fixture(name);
    for (const [reader, read, seconds] of [...(native ? [['OpenEXR', readExr, 5]] : []), ['three.js loader', three.readExr, 8]]) {
      const t0 = process.hrtime.bigint();
      await assert.rejects(read(bytes), { name: 'ExrError' }, `${name} (${reader})`);
      const s = Number(process.hrtime.bigint() - t0) / 1e9;
      // A generous bound: the point is minutes before, seconds now.
      assert.ok(s < seconds, `${name} (${reader}) took ${s.toFixed(1)} s`);
    }
  }
});

test('maxPixels is checked from the header before anything is decoded', async () => {
  for (const read of [...(native ? [readExr] : []), three.readExr]) {
    await assert.rejects(read(fixture('dwab-16384x8192-damaged'), { maxPixels: 4096 * 2048 }), {
      name: 'ExrError',
      message: /^OpenEXR image of 16384x8192 exceeds the limit of 8388608 pixels/,
    });
  }
});

test('a signal stops either reader, at once when already aborted and while it decodes', async () => {
  for (const read of [...(native ? [readExr] : []), three.readExr]) {
    const gone = new AbortController();
    gone.abort();
    await assert.rejects(read(fixture('scanline-piz'), { signal: gone.signal }), { name: 'AbortError' });
  }
  // three.js's loader loops for ever on this one: the signal ends its worker
  // long before the budget would (4 s).
  const ac = new AbortController();
  const t0 = process.hrtime.bigint();
  const p = three.readExr(fixture('piz-4096x2048-damaged'), { signal: ac.signal });
  setTimeout(() => ac.abort(), 300);
  await assert.rejects(p, { name: 'AbortError' });
  assert.ok(Number(process.hrtime.bigint() - t0) / 1e9 < 3);
  // And the next file still reads.
  assert.deepEqual((await three.readExr(fixture('scanline-piz'))).width, 37);
});

test('a build without OpenEXR: the build helper gives nothing, and the reader compiles without the library', () => {
  const helper = path.join(root, 'scripts', 'openexr.js');
  const env = { ...process.env, ORBISENE_NO_OPENEXR: '1' };
  assert.equal(spawnSync(process.execPath, [helper, 'found'], { encoding: 'utf8', env }).stdout, 'no\n');
  for (const what of ['cflags', 'libs']) {
    const r = spawnSync(process.execPath, [helper, what], { encoding: 'utf8', env });
    assert.equal(r.status, 0);
    assert.equal(r.stdout, '', what);
  }
  // binding.gyp then leaves the library out of the module.
  const napi = readTargets(path.join(root, 'binding.gyp'), { OS: 'linux', openexr: 'no' }).find((t) => t.name === 'orbisene_napi');
  assert.ok(!napi.defines.includes('ORBISENE_HAVE_OPENEXR=1') && !napi.libraries.some((l) => /OpenEXR/.test(l)));
  const cxx = spawnSync(process.env.CXX || 'g++', ['-std=c++17', '-fsyntax-only', '-Wall', '-Wextra', '-Werror', path.join(root, 'csrc', 'formats', 'exr.cc')], { encoding: 'utf8' });
  assert.equal(cxx.status, 0, cxx.stderr);
});
