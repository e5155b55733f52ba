'use strict';
// The package as a user gets it: require('orbisene') / import from a project
// that has it as a dependency, the friendly layer and the TypeScript types.
// Every call of the native module runs in a child process.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { runInstalled, installedProject, root } = require('../helpers/child');

test('require and import load the addon from the package folder and pass the six functions through', () => {
  const names = ['prefilter', 'prefilterDiff', 'nextlevel', 'getCubmap', 'calcSH9', 'test1'];
  const cjs = runInstalled(`
const o = require('orbisene');
const addon = require(o.addonPath);
function main() { return { same: ${JSON.stringify(names)}.map((n) => o[n] === addon[n]), keys: Object.keys(addon), inPackage: o.addonPath }; }`);
  assert.deepEqual(cjs.result.same, names.map(() => true));
  assert.deepEqual(cjs.result.keys, names);
  // Inside the package folder (build/Release, or the sanitizer run's build-asan).
  const inside = path.relative(fs.realpathSync(root), fs.realpathSync(cjs.result.inPackage));
  assert.ok(!inside.startsWith('..') && !path.isAbsolute(inside), inside);
  const esm = runInstalled(`
import orbisene, { prefilter, nextlevel, testLight } from 'orbisene';
import { createRequire } from 'node:module';
const req = createRequire(import.meta.url);
function main() { return [prefilter === req('orbisene').prefilter, nextlevel === orbisene.nextlevel, testLight(8, 4).data[0]]; }`, { esm: true });
  assert.deepEqual(esm.result, [true, true, 1]);
});

test('friendly functions return values and agree with the raw calls', () => {
  const r = runInstalled(`
const o = require('orbisene');
function main() {
  const light = o.testLight(16, 8);
  const raw = new Float32Array(16 * 8 * 3);
  o.test1(raw, 16, 8);
  const half = o.downsample(light);
  const rawHalf = new Float32Array(8 * 4 * 3);
  o.nextlevel(raw, 16, 8, rawHalf);
  const sizes = [[16, 8], [1, 8], [8, 1], [1, 1]].map(([w, h]) => { const m = o.downsample(o.createMap(w, h)); return [m.width, m.height, m.data.length]; });
  const constant = { width: 16, height: 8, data: new Float32Array(16 * 8 * 3).fill(0.75) };
  const face = o.cubeFace(constant, '-z', 8);
  const faces = o.cubeFaces(light, 16);
  const before = light.data.slice();
  const sh = o.sphericalHarmonics(light);
  // A view that does not start at its buffer's byte 0 is taken as itself.
  const host = new Float32Array(16 * 8 * 3 + 6);
  host.set(light.data, 6);
  const viaView = o.downsample({ width: 16, height: 8, data: host.subarray(6) });
  return {
    light: Array.from(light.data), raw: Array.from(raw), half: Array.from(half.data), rawHalf: Array.from(rawHalf), sizes,
    faceValues: [...new Set(face.data)], faceSizes: faces.map((f) => [f.width, f.height, f.data.length]),
    untouched: before.every((v, i) => v === light.data[i]), shLengths: [sh.coefficients.length, sh.matrices.length, sh.reconstruction.data.length],
    upperZeros: [0, 1, 2].every((c) => [1, 2, 3, 6, 7, 11].every((i) => sh.matrices[16 * c + i] === 0)),
    viaView: Array.from(viaView.data),
  };
}`);
  assert.equal(r.stdout, '', 'these calls print nothing');
  const v = r.result;
  assert.deepEqual(v.light, v.raw);
  assert.deepEqual(v.half, v.rawHalf);
  assert.deepEqual(v.viaView, v.rawHalf);
  assert.deepEqual(v.sizes, [[8, 4, 96], [1, 4, 12], [4, 1, 12], [1, 1, 3]]);
  assert.deepEqual(v.faceValues, [0.75]);
  assert.deepEqual(v.faceSizes, Array(6).fill([16, 16, 768]));
  assert.ok(v.untouched, 'sphericalHarmonics leaves its input alone');
  assert.deepEqual(v.shLengths, [27, 48, 384]);
  assert.ok(v.upperZeros);
});

test('friendly functions throw TypeError or RangeError naming the argument instead of printing', () => {
  // [call, class, the parameter the error names]
  const cases = [
    ['o.downsample(null)', 'TypeError', 'map'],
    ['o.downsample({ width: 4, height: 2, data: [0] })', 'TypeError', 'map.data'],
    ['o.downsample({ width: "4", height: 2, data: new Float32Array(24) })', 'TypeError', 'map.width'],
    ['o.downsample({ width: 4, height: 2, data: new Float32Array(23) })', 'RangeError', 'map.data'],
    ['o.downsample({ width: 2.5, height: 2, data: new Float32Array(24) })', 'RangeError', 'map.width'],
    ['o.downsample(o.createMap(6, 3))', 'RangeError', 'map.height'],
    ['o.prefilterSpecular(o.createMap(4, 2), 1.5)', 'RangeError', 'roughness'],
    ['o.prefilterSpecular(o.createMap(4, 2), "0.5")', 'TypeError', 'roughness'],
    ['o.cubeFace(o.createMap(4, 2), 6, 8)', 'RangeError', 'face'],
    ['o.cubeFace(o.createMap(4, 2), "+w", 8)', 'RangeError', 'face'],
    ['o.cubeFace(o.createMap(4, 2), 0, 2048)', 'RangeError', 'size'],
    ['o.cubeFaces(o.createMap(4, 2), 12)', 'RangeError', 'size'],
    ['o.irradiance(o.createMap(4, 2), { scale: "2" })', 'TypeError', 'scale'],
    ['o.testLight(0, 4)', 'RangeError', 'width'],
    ['o.createMap(1 << 16, 1 << 16)', 'RangeError', 'map.width'],
    ['o.clampLuminance(o.createMap(4, 2), 0)', 'RangeError', 'maxLuminance'],
    ['o.filterCubes(o.createMap(4, 2), { levels: [{ faceSize: 12, roughness: 0 }] })', 'RangeError', 'plan.levels[0].faceSize'],
    ['o.filterCubes(o.createMap(4, 2), { levels: [{ faceSize: 8, roughness: -1 }] })', 'RangeError', 'plan.levels[0].roughness'],
    ['o.brdfIntegrate(0.5, 2)', 'RangeError', 'roughness'],
  ];
  const r = runInstalled(`
const o = require('orbisene');
function main() {
  return ${JSON.stringify(cases.map((c) => c[0]))}.map((expr) => {
    try { eval(expr); return ['none']; } catch (e) { return [e.constructor.name, e.parameter, e.code, e.message]; }
  });
}`);
  assert.equal(r.stdout, '', 'nothing reaches stdout');
  const code = { TypeError: 'ERR_ORBISENE_INVALID_TYPE', RangeError: 'ERR_ORBISENE_OUT_OF_RANGE' };
  cases.forEach(([expr, type, parameter], i) => {
    const [name, param, errCode, message] = r.result[i];
    assert.deepEqual([name, param, errCode], [type, parameter, code[type]], `${expr}: ${message}`);
    assert.ok(message.includes(parameter) && !message.includes('\n'), `${expr}: one line naming ${parameter}: ${message}`);
  });
});

test('async variants run in-process: same bits, progress reported, nothing printed by either form', () => {
  const r = runInstalled(`
const o = require('orbisene');
async function main() {
  const light = o.testLight(32, 16);
  const seen = [];
  const quiet = await o.prefilterSpecularAsync(light, 0.4, { onProgress: (f) => seen.push(f) });
  const diffuse = await o.irradianceAsync(o.downsample(light), { scale: 2 });
  let error = null;
  try { await o.prefilterSpecularAsync(light, -1); } catch (e) { error = e.constructor.name; }
  const sync = o.prefilterSpecular(light, 0.4);
  const raw = new Float32Array(32 * 16 * 3);
  process.stdout.write('RAW-START\\n');
  o.prefilter(light.data, 32, 16, 0.4, raw);
  return { same: quiet.data.every((v, i) => Object.is(v, sync.data[i]) && Object.is(v, raw[i])), seen, diffuse: [diffuse.width, diffuse.height, diffuse.data.some((v) => v > 0)], error };
}`);
  assert.ok(r.result.same);
  // Only the raw call prints: its 16 row lines and the last one.
  const [before, rawLines] = r.stdout.split('RAW-START\n');
  assert.equal(before, '');
  assert.equal(rawLines.split('\n').filter((l) => l.startsWith('y=')).length, 16);
  const seen = r.result.seen;
  assert.ok(seen.length >= 1 && seen.at(-1) === 1);
  assert.ok(seen.every((f, i) => i === 0 || f >= seen[i - 1]), 'progress never goes back');
  assert.deepEqual(r.result.diffuse, [16, 8, true]);
  assert.equal(r.result.error, 'RangeError');
});

test('the TypeScript declarations type-check the example and reject misuse', () => {
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const good = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'examples', 'tsconfig.json')], { encoding: 'utf8' });
  assert.equal(good.status, 0, good.stdout + good.stderr);
  const project = installedProject();
  fs.writeFileSync(path.join(project, 'bad.ts'), `import { cubeFace, testLight, bake, prefilterSpecularAsync } from 'orbisene';
cubeFace(testLight(8, 4), 7, 64);
bake({ size: 64 });
prefilterSpecularAsync(testLight(8, 4), 0.5, { onProgress: 'often' });
`);
  fs.writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({ compilerOptions: { strict: true, noEmit: true, module: 'node16', moduleResolution: 'node16', target: 'es2022', lib: ['es2022'], types: [] }, files: ['bad.ts'] }));
  const bad = spawnSync(process.execPath, [tsc, '-p', path.join(installedProject(), 'tsconfig.json')], { encoding: 'utf8' });
  assert.notEqual(bad.status, 0);
  assert.match(bad.stdout, /bad\.ts\(2,/);
  assert.match(bad.stdout, /bad\.ts\(3,/);
  assert.match(bad.stdout, /bad\.ts\(4,/);
});
