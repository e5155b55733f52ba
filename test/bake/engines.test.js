'use strict';
// --engines: which engines' files a bake writes, how bake.json records it and
// how batches skip by it; the SH change of basis the engines share.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { SMALL, runCliSync, filesIn } = require('../helpers/cli');

const { NAMES, parseEngines } = require('../../lib/engines');
const sh = require('../../lib/engines/sh');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-engines-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const run = (args) => runCliSync(args, { cwd: work });

const manifestOf = (dir) => JSON.parse(fs.readFileSync(path.join(dir, 'bake.json'), 'utf8'));

// Every file under dir, relative, bake.json left out.
const listFiles = (dir) => filesIn(dir).filter((f) => f !== 'bake.json');

test('--engines values: lists in any order, canonical order out, one clear error otherwise', () => {
  assert.deepEqual(parseEngines(undefined), NAMES);
  assert.deepEqual(parseEngines(NAMES.slice().reverse().join(',')), NAMES);
  assert.deepEqual(parseEngines(' three , three'), ['three']);
  assert.deepEqual(parseEngines(['three']), ['three']);
  // [value, error class, what else its line names]
  for (const [bad, Class, names] of [['', RangeError], ['three,', RangeError], ['three,unreal', RangeError, '"unreal"'], [[1], TypeError], [42, TypeError]]) {
    assert.throws(() => parseEngines(bad), (e) => e instanceof Class && e.parameter === 'engines' && e.message.includes(names || 'engines'), String(bad));
  }
  const res = run(['bake', '--out', path.join(work, 'bad'), ...SMALL, '--engines', 'three,unreal']);
  // A usage error: status 2, the option named by its flag, and the command's usage line.
  assert.equal(res.status, 2);
  assert.equal(res.stderr.trim().split('\n').length, 2, res.stderr);
  assert.match(res.stderr, /^orbisene: --engines names an unknown engine "unreal"/);
  assert.equal(fs.existsSync(path.join(work, 'bad')), false);
});

test('each engine writes its own files, the summary names them and how to load them, bake.json records both', () => {
  const all = path.join(work, 'all');
  const res = run(['bake', '--out', all, ...SMALL]);
  assert.equal(res.status, 0, res.stderr);
  const m = manifestOf(all);
  assert.deepEqual(m.options.engines, NAMES);
  assert.deepEqual(Object.keys(m.engines), NAMES);
  // The files on disk are the engines' plus the SH and the previews, each listed once.
  const common = ['sh.json', ...m.previews, m.contactSheet];
  const listed = [...Object.values(m.engines).flatMap((e) => e.files), ...common];
  assert.equal(new Set(listed).size, listed.length);
  assert.deepEqual(listFiles(all), listed.slice().sort());
  assert.deepEqual(m.files.map((f) => f.file).sort(), listed.slice().sort());
  for (const [name, e] of Object.entries(m.engines)) {
    assert.ok(res.stdout.includes(e.load), `${name}'s load line in the summary`);
  }

  // three alone: today's files, nothing of the other engines.
  const three = path.join(work, 'three');
  assert.equal(run(['bake', '--out', three, ...SMALL, '--engines', 'three']).status, 0);
  const t = manifestOf(three);
  assert.deepEqual(Object.keys(t.engines), ['three']);
  assert.deepEqual(listFiles(three), [...t.engines.three.files, ...common].sort());
  for (const f of t.engines.three.files) assert.ok(fs.readFileSync(path.join(three, f)).equals(fs.readFileSync(path.join(all, f))), f);
});

test('a batch skips a map whose bake has the same engines (and engine face size) and bakes it again for others', () => {
  const maps = path.join(work, 'maps');
  fs.mkdirSync(maps, { recursive: true });
  const { writeHdr } = require('../../lib/formats/hdr');
  const { directionMap } = require('../fixtures/direction-map');
  fs.writeFileSync(path.join(maps, 'a.hdr'), writeHdr(directionMap(128, 64)));
  const out = path.join(work, 'batch');
  const batch = (engines, more = []) => {
    const res = run(['batch', maps, '--out', out, '--quiet', ...SMALL, ...(engines ? ['--engines', engines] : []), ...more]);
    assert.equal(res.status, 0, res.stderr);
    return JSON.parse(fs.readFileSync(path.join(out, 'batch.json'), 'utf8')).entries[0].status;
  };
  assert.equal(batch('three'), 'baked');
  assert.equal(batch('three'), 'skipped');
  if (NAMES.length > 1) {
    assert.equal(batch(null), 'baked');
    assert.equal(batch(NAMES.join(',')), 'skipped');
    // Another cap on the engines' faces is another bake.
    assert.equal(batch(null, ['--engine-face-size', '16']), 'baked');
    assert.equal(batch(null, ['--engine-face-size', '16']), 'skipped');
    assert.equal(batch('three'), 'baked');
  }
  assert.deepEqual(manifestOf(path.join(out, 'a')).options.engines, ['three']);
});

test('SH in another basis and frame: the same function, to rounding', () => {
  const coefficients = Array.from({ length: 27 }, (_, i) => Math.sin(1.7 * i + 0.3));
  // A quarter turn about y and a mirror, as engines' frames differ from the map's.
  const toMap = (d) => [d[2], d[1], d[0]];
  // On three's basis in a mirrored, turned frame the coefficients rebuild
  // the same function at every direction.
  const back = sh.reproject(coefficients, sh.THREE_BASIS, toMap);
  for (const d of [[0.3, 0.5, -0.81], [-0.9, 0.1, 0.42], [0, -1, 0]]) {
    const n = Math.hypot(...d);
    const u = d.map((x) => x / n);
    const want = sh.evaluate(coefficients, sh.THREE_BASIS, toMap(u));
    sh.evaluate(back, sh.THREE_BASIS, u).forEach((v, c) => assert.ok(Math.abs(v - want[c]) < 1e-12, `${d}: ${v} vs ${want[c]}`));
  }
  // A basis with other signs and scales gets them in its coefficients.
  const scaled = (x, y, z) => sh.THREE_BASIS(x, y, z).map((v, k) => (k % 2 ? -2 : 1) * v);
  sh.reproject(coefficients, scaled, toMap).forEach((v, i) => assert.ok(Math.abs(v - (Math.floor(i / 3) % 2 ? -2 : 1) * back[i]) < 1e-12));
  // Irradiance: a constant radiance 1 gives E = pi, band 1 scaled by 2 pi / 3.
  const constant = new Array(27).fill(0);
  constant[0] = constant[1] = constant[2] = 2 * Math.sqrt(Math.PI);
  const e = sh.evaluate(sh.toIrradiance(constant), sh.THREE_BASIS, [0, 1, 0]);
  e.forEach((v) => assert.ok(Math.abs(v - Math.PI) < 1e-12));
});

test('RGBD keeps a colour within its 8-bit steps from 0 to 255 and clips above', () => {
  const { encodeRgbd, decodeRgbd } = require('../../lib/formats/rgbd');
  for (const gammaSpace of [false, true]) {
    // [value, relative error allowed]: half a gamma-encoded step of the
    // brightest channel; 2.2 times that when the colour is gamma-encoded twice.
    for (const [v, linear] of [[0.2, 0.01], [0.5, 0.005], [0.99, 0.005], [1.5, 0.005], [17.3, 0.005], [200, 0.005], [254, 0.005]]) {
      const tolerance = gammaSpace ? 2.2 * linear : linear;
      const back = decodeRgbd(encodeRgbd(Float32Array.of(v, v / 2, 0), 1, { gammaSpace }), 1, { gammaSpace });
      assert.ok(Math.abs(back[0] - v) <= tolerance * v, `${v} (gamma ${gammaSpace}): ${back[0]}`);
      assert.ok(Math.abs(back[1] - v / 2) <= 2.5 * tolerance * v / 2, `${v / 2} beside ${v}: ${back[1]}`);
      assert.equal(back[2], 0);
    }
  }
  const clipped = decodeRgbd(encodeRgbd(Float32Array.of(1000, 10, 0), 1), 1);
  assert.equal(clipped[0], 255);
  assert.ok(Math.abs(clipped[1] - 10) < 0.5);
});

test('babylon/environment.env: the container Babylon reads, every mip to 1 x 1, the same light as sh.json; gltf/environment.gltf: a valid glTF of the light', () => {
  const dir = path.join(work, 'all');
  const m = manifestOf(dir);
  const face0 = 32; // --size 128
  const env = fs.readFileSync(path.join(dir, 'babylon', 'environment.env'));
  assert.deepEqual([...env.subarray(0, 8)], [0x86, 0x16, 0x87, 0x96, 0xf6, 0xd6, 0x96, 0x36]);
  const end = env.indexOf(0, 8);
  const info = JSON.parse(env.subarray(8, end).toString('latin1'));
  assert.deepEqual([info.version, info.width, info.imageType, info.specular.lodGenerationScale], [2, face0, 'image/png', 0.8]);
  const images = [...info.specular.mipmaps, ...info.irradiance.irradianceTexture.faces];
  assert.equal(info.specular.mipmaps.length, 6 * (Math.log2(face0) + 1));
  // Images back to back from just after the manifest's 0 byte, to the file's end.
  images.reduce((at, e) => { assert.equal(e.position, at); return at + e.length; }, 0);
  assert.equal(end + 1 + images.reduce((s, e) => s + e.length, 0), env.length);
  const { decodePng } = require('../../lib/formats/png');
  info.specular.mipmaps.forEach((e, i) => {
    const png = decodePng(env.subarray(end + 1 + e.position, end + 1 + e.position + e.length));
    assert.deepEqual([png.width, png.height, png.depth], [face0 >> Math.floor(i / 6), face0 >> Math.floor(i / 6), 8]);
    assert.equal(env[end + 1 + e.position + 25], 6, 'RGBA');
  });
  // The polynomial is what Babylon turns back into sh.json's harmonics.
  const sh = JSON.parse(fs.readFileSync(path.join(dir, 'sh.json'), 'utf8'));
  const p = info.irradiance;
  const P = Math.PI;
  for (let c = 0; c < 3; c++) {
    const h = [
      P * (0.376127 * p.xx[c] + 0.376127 * p.yy[c] + 0.376126 * p.zz[c]),
      -P * 0.977204 * p.y[c], P * 0.977204 * p.z[c], -P * 0.977204 * p.x[c],
      P * 1.16538 * p.xy[c], -P * 1.16538 * p.yz[c],
      P * (1.34567 * p.zz[c] - 0.672834 * p.xx[c] - 0.672834 * p.yy[c]),
      -P * 1.16538 * p.zx[c], P * 1.16538 * (p.xx[c] - p.yy[c]),
    ];
    h.forEach((v, k) => assert.ok(Math.abs(v - sh.babylon[k][c]) <= 1e-12 + 1e-9 * Math.abs(v), `l${k} channel ${c}: ${v} vs ${sh.babylon[k][c]}`));
  }
  // The glTF: its light, its images (every one there, RGBA), the same coefficients as sh.json.
  const g = JSON.parse(fs.readFileSync(path.join(dir, 'gltf', 'environment.gltf'), 'utf8'));
  assert.equal(g.asset.version, '2.0');
  assert.deepEqual(g.extensionsUsed, ['EXT_lights_image_based']);
  assert.equal(g.scenes[g.scene].extensions.EXT_lights_image_based.light, 0);
  const light = g.extensions.EXT_lights_image_based.lights[0];
  assert.equal(light.specularImageSize, face0);
  assert.deepEqual(light.irradianceCoefficients, sh.gltf);
  assert.equal(light.intensity, 1);
  // Down to 16 x 16: faces 32 and 16, roughness 0 and 1.
  assert.equal(light.specularImages.length, 2);
  light.specularImages.flat().forEach((i, k) => {
    const png = decodePng(fs.readFileSync(path.join(dir, 'gltf', g.images[i].uri)));
    const n = face0 >> Math.floor(k / 6);
    assert.deepEqual([png.width, png.height], [n, n]);
    assert.equal(g.images[i].mimeType, 'image/png');
    // Colour type 6, RGBA: the extension reads a 3-channel PNG as plain LDR.
    assert.equal(fs.readFileSync(path.join(dir, 'gltf', g.images[i].uri))[25], 6);
  });
  assert.deepEqual(m.engines.gltf.files.slice(1).sort(), g.images.map((im) => `gltf/${im.uri}`).sort());
});

test('--engine-face-size caps the .env\'s and the glTF\'s faces, not the bake\'s own, and bake.json records it', () => {
  const { decodePng } = require('../../lib/formats/png');
  const out = path.join(work, 'capped');
  // [--engine-face-size, the .env's and glTF's first face]: faces of 32 (--size 128) capped, or not.
  for (const [cap, face] of [[16, 16], [64, 32]]) {
    const res = run(['bake', '--out', out, ...SMALL, '--force', '--engine-face-size', String(cap)]);
    assert.equal(res.status, 0, res.stderr);
    const m = manifestOf(out);
    assert.equal(m.options.engineFaceSize, cap);
    assert.equal(m.ktx2.faceSize, 32);
    const env = fs.readFileSync(path.join(out, 'babylon', 'environment.env'));
    const end = env.indexOf(0, 8);
    const info = JSON.parse(env.subarray(8, end).toString('latin1'));
    assert.equal(info.width, face);
    assert.equal(info.specular.mipmaps.length, 6 * (Math.log2(face) + 1));
    const first = decodePng(env.subarray(end + 1, end + 1 + info.specular.mipmaps[0].length));
    assert.deepEqual([first.width, first.height], [face, face]);
    // The glTF light halves down to 16 x 16, and has two mips at least.
    const light = JSON.parse(fs.readFileSync(path.join(out, 'gltf', 'environment.gltf'), 'utf8')).extensions.EXT_lights_image_based.lights[0];
    assert.deepEqual([light.specularImageSize, light.specularImages.length], [face, Math.max(2, Math.log2(face / 16) + 1)]);
    assert.deepEqual(m.engines.gltf.files.length, 1 + 6 * light.specularImages.length);
  }
  // The uncapped bake is the default one where the cap is above its faces.
  for (const f of ['babylon', 'gltf'].flatMap((e) => manifestOf(out).engines[e].files)) assert.ok(fs.readFileSync(path.join(out, f)).equals(fs.readFileSync(path.join(work, 'all', f))), f);
  for (const bad of ['100', '8', '2048']) {
    const res = run(['bake', '--out', path.join(work, 'bad-cap'), ...SMALL, '--engine-face-size', bad]);
    assert.equal(res.status, 2, bad);
    assert.match(res.stderr, /^orbisene: --engine-face-size must be a power of two from 16 to 1024/, bad);
  }
  assert.equal(fs.existsSync(path.join(work, 'bad-cap')), false);
});

test('with --filter module the Babylon.js and glTF files still come from the exact filter, byte for byte', () => {
  const out = path.join(work, 'module');
  assert.equal(run(['bake', '--out', out, ...SMALL, '--filter', 'module']).status, 0);
  const exact = manifestOf(path.join(work, 'all'));
  for (const name of ['babylon', 'gltf']) {
    for (const f of exact.engines[name].files) assert.ok(fs.readFileSync(path.join(out, f)).equals(fs.readFileSync(path.join(work, 'all', f))), f);
  }
  const a = JSON.parse(fs.readFileSync(path.join(out, 'sh.json'), 'utf8'));
  const b = JSON.parse(fs.readFileSync(path.join(work, 'all', 'sh.json'), 'utf8'));
  for (const name of ['babylon', 'gltf']) assert.deepEqual(a[name], b[name]);
});

test('a cube turned or mirrored by a signed permutation: every texel from the one its direction names', () => {
  const { glDirection, glFace, reorient } = require('../../lib/engines/cube');
  // Every signed permutation of the axes: quarter turns, half turns, mirrors.
  const perms = [[0, 1, 2], [0, 2, 1], [1, 0, 2], [1, 2, 0], [2, 0, 1], [2, 1, 0]];
  const signed = (p, signs) => (d) => p.map((k, i) => ((signs >> i) & 1 ? -d[k] : d[k]));
  const all = perms.flatMap((p) => [0, 1, 2, 3, 4, 5, 6, 7].map((signs) => signed(p, signs)));
  for (const n of [1, 2, 5, 8]) {
    const face = (f) => Float32Array.from({ length: n * n * 3 }, (_, i) => f * 1000 + i);
    const cube = { faceSize: n, faces: [0, 1, 2, 3, 4, 5].map(face) };
    for (const axes of all) {
      const turned = reorient(cube, axes);
      for (let f = 0; f < 6; f++) {
        for (let j = 0; j < n; j++) {
          for (let i = 0; i < n; i++) {
            const [g, s, t] = glFace(axes(glDirection(f, (2 * i + 1) / n - 1, (2 * j + 1) / n - 1)));
            const at = (Math.round(((t + 1) * n - 1) / 2) * n + Math.round(((s + 1) * n - 1) / 2)) * 3;
            assert.equal(turned.faces[f][(j * n + i) * 3 + 1], cube.faces[g][at + 1], `n ${n} face ${f} texel ${i},${j}`);
          }
        }
      }
    }
  }
});
