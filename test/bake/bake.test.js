'use strict';
// `orbisene bake` end to end, through the command line in child processes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { SMALL, runCliSync } = require('../helpers/cli');

const root = path.join(__dirname, '..', '..');
const { readHdr, writeHdr } = require(path.join(root, 'lib', 'formats', 'hdr.js'));
const { readKtx2, fromHalf } = require(path.join(root, 'lib', 'formats', 'ktx2.js'));
const { decodePng } = require(path.join(root, 'lib', 'formats', 'png.js'));
const { writeExr } = require(path.join(__dirname, '..', 'fixtures', 'exr-writer.js'));
const { directionMap } = require(path.join(__dirname, '..', 'fixtures', 'direction-map.js'));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-bake-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const run = (args) => runCliSync(args, { cwd: work });

// The texel that a GL cube-map lookup picks, as three.js samples a loaded
// cube texture (it looks up (-x, y, z)).
function cubeLookup(level, n, dir, texelBytes) {
  const g = [-dir[0], dir[1], dir[2]];
  const a = g.map(Math.abs);
  let face, sc, tc, ma;
  if (a[0] >= a[1] && a[0] >= a[2]) { ma = a[0]; [face, sc, tc] = g[0] > 0 ? [0, -g[2], -g[1]] : [1, g[2], -g[1]]; }
  else if (a[1] >= a[2]) { ma = a[1]; [face, sc, tc] = g[1] > 0 ? [2, g[0], g[2]] : [3, g[0], -g[2]]; }
  else { ma = a[2]; [face, sc, tc] = g[2] > 0 ? [4, g[0], -g[1]] : [5, -g[0], -g[1]]; }
  const col = Math.min(n - 1, Math.floor(((sc / ma + 1) / 2) * n));
  const row = Math.min(n - 1, Math.floor(((tc / ma + 1) / 2) * n));
  const o = ((face * n + row) * n + col) * texelBytes;
  return [0, 1, 2].map((c) => fromHalf(level.readUInt16LE(o + 2 * c)));
}

test('bake of the built-in light writes every file, and they read back', async () => {
  const out = path.join(work, 'light');
  const res = run(['bake', '--out', out, ...SMALL]);
  assert.equal(res.status, 0, res.stderr);
  assert.match(res.stdout, /Took \d+\.\d s .* on \d+ cores/);
  assert.match(res.stdout, new RegExp(`^View it: orbisene view ${path.relative(work, out)}$`, 'm'));
  const m = JSON.parse(fs.readFileSync(path.join(out, 'bake.json'), 'utf8'));
  assert.equal(m.input, 'built-in test light');
  assert.deepEqual([m.width, m.height], [128, 64]);
  for (const f of m.files) assert.equal(fs.statSync(path.join(out, f.file)).size, f.bytes, f.file);

  // Specular chain: halving maps, faces from 32 down to 8, roughness 0 to 1.
  assert.deepEqual(
    m.specular.map((l) => [l.width, l.height, l.faceSize, l.roughness]),
    [
      [128, 64, 32, 0],
      [64, 32, 16, 0.5],
      [32, 16, 8, 1],
    ],
  );
  for (const l of m.specular) {
    const map = readHdr(fs.readFileSync(path.join(out, l.file)));
    assert.deepEqual([map.width, map.height], [l.width, l.height]);
    assert.deepEqual(Object.keys(l.faces), ['px', 'nx', 'py', 'ny', 'pz', 'nz']);
    for (const file of Object.values(l.faces)) {
      const face = readHdr(fs.readFileSync(path.join(out, file)));
      assert.deepEqual([face.width, face.height], [l.faceSize, l.faceSize], file);
    }
  }
  // Level 0 is the source itself: the test light's pole row is 1.
  const level0 = readHdr(fs.readFileSync(path.join(out, m.specular[0].file)));
  assert.deepEqual(Array.from(level0.data.subarray(0, 3)), [1, 1, 1]);
  const irr = readHdr(fs.readFileSync(path.join(out, m.irradiance.file)));
  assert.deepEqual([irr.width, irr.height], [32, 16]);
  // Facing the cap of light is brighter than facing away from it.
  assert.ok(irr.data[0] > 0 && irr.data[0] > irr.data[(15 * 32) * 3], 'irradiance at the poles');

  // KTX2: cube, half floats, exactly the specular levels (no tail below 8x8).
  const { read } = await import('ktx-parse');
  const ktxBytes = fs.readFileSync(path.join(out, m.ktx2.file));
  const c = read(new Uint8Array(ktxBytes));
  assert.deepEqual(
    [c.vkFormat, c.pixelWidth, c.pixelHeight, c.faceCount, c.levels.length, c.supercompressionScheme],
    [97, 32, 32, 6, 3, 0],
  );
  c.levels.forEach((level, k) => assert.equal(level.levelData.byteLength, 6 * (32 >> k) ** 2 * 8, `level ${k}`));
  // The face files are the KTX2 faces, in the same order and orientation.
  c.levels.forEach((level, k) => ['px', 'nx', 'py', 'ny', 'pz', 'nz'].forEach((name, f) => {
    const n = 32 >> k;
    const face = readHdr(fs.readFileSync(path.join(out, m.specular[k].faces[name])));
    const texels = new DataView(level.levelData.buffer, level.levelData.byteOffset + f * n * n * 8, n * n * 8);
    for (const p of [0, n + 1, (n * n) >> 1, n * n - 1]) {
      const half = fromHalf(texels.getUint16(p * 8, true));
      assert.ok(Math.abs(face.data[p * 3] - half) <= 0.01 * half + 1e-3, `level ${k} ${name} texel ${p}: ${face.data[p * 3]} vs ${half}`);
    }
  }));
  assert.deepEqual(JSON.parse(readKtx2(ktxBytes).keyValues['orbisene.roughness']), [0, 0.5, 1]);
  const irrKtx = read(new Uint8Array(fs.readFileSync(path.join(out, m.ktx2.irradiance))));
  assert.deepEqual([irrKtx.pixelWidth, irrKtx.faceCount, irrKtx.levels.length], [8, 6, 1]);

  // SH: nine RGB coefficients, three lower-triangular matrices.
  const sh = JSON.parse(fs.readFileSync(path.join(out, m.sh), 'utf8'));
  assert.equal(sh.coefficients.length, 9);
  assert.ok(sh.coefficients.every((k) => k.length === 3 && k.every(Number.isFinite)));
  for (const ch of ['r', 'g', 'b']) {
    assert.equal(sh.matrices[ch].length, 4);
    for (let p = 0; p < 4; p++) for (let q = p + 1; q < 4; q++) assert.equal(sh.matrices[ch][p][q], 0);
  }

  // BRDF table: 16-bit PNG and float32 file of the same values.
  const lutPng = decodePng(fs.readFileSync(path.join(out, m.brdfLut.png)));
  assert.deepEqual([lutPng.width, lutPng.height, lutPng.depth], [16, 16, 16]);
  const lutF = new Float32Array(new Uint8Array(fs.readFileSync(path.join(out, m.brdfLut.float))).buffer);
  assert.equal(lutF.length, 16 * 16 * 2);
  const pngTexel = (x, yFromBottom) => lutPng.data[((15 - yFromBottom) * 16 + x) * 4];
  assert.equal(pngTexel(3, 2), Math.round(lutF[(2 * 16 + 3) * 2] * 65535));

  // Previews and the contact sheet decode.
  for (const file of [...m.previews, m.contactSheet]) {
    const p = decodePng(fs.readFileSync(path.join(out, file)));
    assert.ok(p.width > 0 && p.height > 0 && p.depth === 8, file);
  }
  assert.equal(m.previews.length, 1 + 2 + 2);
});

test('cube map faces sit where three.js looks them up', () => {
  const input = path.join(work, 'directions.hdr');
  fs.writeFileSync(input, writeHdr(directionMap(256, 128)));
  const out = path.join(work, 'directions');
  const res = run(['bake', input, '--out', out, ...SMALL]);
  assert.equal(res.status, 0, res.stderr);
  const k = readKtx2(fs.readFileSync(path.join(out, 'specular.ktx2')));
  const n = k.header.pixelWidth;
  const texelSpan = 2.5 / n; // a nearest texel of the half-pixel-shifted faces, plus RGBE rounding
  let worst = 0;
  for (let i = 0; i < 500; i++) {
    const z = 2 * ((i * 0.618034) % 1) - 1;
    const phi = 2 * Math.PI * ((i * 0.414214) % 1);
    const r = Math.sqrt(1 - z * z);
    const d = [r * Math.cos(phi), z, r * Math.sin(phi)];
    const got = cubeLookup(k.levels[0].data, n, d, 8);
    worst = Math.max(worst, ...got.map((v, c) => Math.abs(v - (1 + d[c]) / 2)));
  }
  assert.ok(worst < texelSpan, `largest difference ${worst}`);
});

test('an existing bake is kept unless --force is given', () => {
  const out = path.join(work, 'again');
  assert.equal(run(['bake', '--out', out, ...SMALL, '--quiet']).status, 0);
  const manifest = path.join(out, 'bake.json');
  const before = fs.readFileSync(manifest, 'utf8');
  fs.writeFileSync(manifest, 'mine');
  const refused = run(['bake', '--out', out, ...SMALL, '--quiet']);
  assert.notEqual(refused.status, 0);
  assert.match(refused.stderr, /already exists.*--force/);
  assert.equal(fs.readFileSync(manifest, 'utf8'), 'mine');
  const forced = run(['bake', '--out', out, ...SMALL, '--quiet', '--force']);
  assert.equal(forced.status, 0, forced.stderr);
  assert.equal(JSON.parse(fs.readFileSync(manifest, 'utf8')).width, JSON.parse(before).width);
});

test('--clamp compresses bright pixels of an EXR input before filtering', () => {
  const map = directionMap(128, 64);
  // One small, very bright sun.
  for (const [i, j] of [[20, 40], [20, 41], [21, 40], [21, 41]]) map.data.fill(5000, (i * 128 + j) * 3, (i * 128 + j) * 3 + 3);
  const input = path.join(work, 'sun.exr');
  fs.writeFileSync(input, writeExr(map, { type: 'float', compression: 'zip' }));
  const bakeWith = (name, extra) => {
    const out = path.join(work, name);
    const res = run(['bake', input, '--out', out, ...SMALL, '--quiet', ...extra]);
    assert.equal(res.status, 0, res.stderr);
    const m = JSON.parse(fs.readFileSync(path.join(out, 'bake.json'), 'utf8'));
    const level1 = readHdr(fs.readFileSync(path.join(out, m.specular[1].file)));
    return { m, peak: Math.max(...level1.data) };
  };
  const plain = bakeWith('sun-plain', []);
  const clamped = bakeWith('sun-clamped', ['--clamp', '2']);
  assert.equal(plain.m.clampedPixels, 0);
  assert.ok(clamped.m.clampedPixels >= 4);
  assert.ok(clamped.peak <= 2 && plain.peak > 10, `peaks ${plain.peak} and ${clamped.peak}`);
});

test('tiled and multi-part OpenEXR files bake, and bake.json names the reader', () => {
  const reader = require(path.join(root, 'lib', 'formats', 'exr.js')).exrReader();
  const fixtures = path.join(__dirname, '..', 'fixtures', 'exr');
  const names = ['bake-tiled-piz', 'bake-multipart-dwaa'];
  for (const name of names) {
    const out = path.join(work, name);
    const res = run(['bake', path.join(fixtures, `${name}.exr`), '--out', out, ...SMALL, '--quiet']);
    if (!reader.native) {
      // The fallback reads single-part scanline files only, and says so.
      assert.equal(res.status, 1);
      assert.match(res.stderr, /^orbisene: .*OpenEXR files are not supported/);
      continue;
    }
    assert.equal(res.status, 0, res.stderr);
    const m = JSON.parse(fs.readFileSync(path.join(out, 'bake.json'), 'utf8'));
    assert.deepEqual([m.width, m.height, m.inputReader], [128, 64, reader.name], name);
  }
  const hdr = path.join(work, 'plain.hdr');
  fs.writeFileSync(hdr, writeHdr(directionMap(128, 64)));
  assert.equal(run(['bake', hdr, '--out', path.join(work, 'plain'), ...SMALL, '--quiet']).status, 0);
  assert.match(JSON.parse(fs.readFileSync(path.join(work, 'plain', 'bake.json'), 'utf8')).inputReader, /^Radiance \.hdr/);
});

test('bad texels are taken as 0, counted in bake.json and the summary; --filter module keeps the raw functions', () => {
  const map = directionMap(128, 64);
  // A NaN, an infinity and a negative ring texel beside a bright one.
  map.data[(10 * 128 + 20) * 3] = NaN;
  map.data[(30 * 128 + 70) * 3 + 1] = Infinity;
  map.data.fill(-3, (31 * 128 + 70) * 3, (31 * 128 + 70) * 3 + 3);
  const input = path.join(work, 'bad-texels.exr');
  fs.writeFileSync(input, writeExr(map, { type: 'float', compression: 'zip' }));
  for (const [name, extra, filter] of [['bad-exact', [], 'exact'], ['bad-module', ['--filter', 'module'], 'module'], ['bad-clamp', ['--clamp', '0.9'], 'exact']]) {
    const out = path.join(work, name);
    const res = run(['bake', input, '--out', out, ...SMALL, '--quiet', ...extra]);
    assert.equal(res.status, 0, res.stderr);
    assert.match(res.stdout, new RegExp(`with the ${filter} filter`));
    assert.match(res.stdout, /bad texels {8}3 \(NaN, infinite or negative values taken as 0\)/);
    const m = JSON.parse(fs.readFileSync(path.join(out, 'bake.json'), 'utf8'));
    assert.equal(m.filter, filter, name);
    assert.equal(m.options.filter, filter, name);
    assert.equal(m.badTexels, 3, name);
    for (const file of [...m.specular.flatMap((l) => [l.file, ...Object.values(l.faces)]), m.irradiance.file]) {
      const px = readHdr(fs.readFileSync(path.join(out, file))).data;
      assert.ok(px.every((v) => Number.isFinite(v) && v >= 0), `${name}: ${file}`);
    }
    const sh = JSON.parse(fs.readFileSync(path.join(out, 'sh.json'), 'utf8'));
    assert.doesNotMatch(JSON.stringify(sh), /null|NaN/, name);
    assert.match(sh.about.three, filter === 'module' ? /--filter module/ : /integrated exactly/, name);
    if (name === 'bad-exact') {
      // The light probe sees the cubes' map: the bad texels as 0.
      const clean = { ...map, data: map.data.map((v) => (v >= 0 && v < Infinity ? v : 0)) };
      const exact = threeProjection(clean, 8);
      sh.three.forEach((v, k) => assert.ok(Math.abs(v - exact[k]) < 1e-4, `${name}: three[${k}] = ${v}, exact ${exact[k]}`));
    }
  }
});

test('--levels sets the chain length down to 4x4 faces; every KTX2 level is a prefiltered one', () => {
  const cases = [
    // [extra arguments, face sizes, roughness, vkFormat]
    [[], [32, 16, 8], [0, 0.5, 1], 97],
    [['--levels', '4', '--ktx-format', 'rgba32f'], [32, 16, 8, 4], [0, 1 / 3, 2 / 3, 1], 109],
    [['--levels', '2'], [32, 16], [0, 1], 97],
  ];
  for (const [extra, sizes, roughness, vkFormat] of cases) {
    const out = path.join(work, `levels-${extra.join('')}`);
    const res = run(['bake', '--out', out, ...SMALL, '--quiet', ...extra]);
    assert.equal(res.status, 0, res.stderr);
    const m = JSON.parse(fs.readFileSync(path.join(out, 'bake.json'), 'utf8'));
    assert.deepEqual(m.specular.map((l) => l.faceSize), sizes, extra.join(' '));
    assert.deepEqual(m.specular.map((l) => l.roughness), roughness, extra.join(' '));
    const k = readKtx2(fs.readFileSync(path.join(out, m.ktx2.file)));
    assert.deepEqual([k.header.vkFormat, k.header.levelCount, k.levels.length], [vkFormat, sizes.length, sizes.length], extra.join(' '));
    assert.deepEqual(JSON.parse(k.keyValues['orbisene.roughness']), roughness);
    const texel = vkFormat === 109 ? 16 : 8;
    k.levels.forEach((level, i) => assert.equal(level.byteLength, 6 * sizes[i] ** 2 * texel, `${extra.join(' ')} level ${i}`));
    const last = m.specular[m.specular.length - 1];
    const face = readHdr(fs.readFileSync(path.join(out, last.faces.pz)));
    assert.deepEqual([face.width, face.height], [last.faceSize, last.faceSize]);
  }
  for (const [levels, message] of [['5', /--levels must be an integer from 2 to 4 for faces of 32/], ['1', /--levels must be an integer from 2/], ['2.5', /--levels must be an integer/]]) {
    const res = run(['bake', '--out', path.join(work, 'never'), ...SMALL, '--levels', levels]);
    assert.notEqual(res.status, 0, levels);
    assert.match(res.stderr, message, levels);
  }
});

// Σ coefficient · basis at unit direction d, with the basis as sh.json states it.
function rawSh(sh, d, c) {
  const [x, y, z] = d;
  const K0 = 0.28209479177387814, K1 = 0.4886025119029199, K2 = 1.0925484305920792, K20 = 0.31539156525252005, K22 = 0.5462742152960396;
  const basis = [K0, K1 * x, K1 * y, -K1 * z, -K2 * x * z, -K2 * y * z, K20 * (3 * y * y - 1), K2 * x * y, K22 * (x * x - z * z)];
  return basis.reduce((s, b, k) => s + sh.coefficients[k][c] * b, 0);
}

// The radiance of a map (texels as constant patches, texel (x, y) spanning
// azimuths -pi + 2 pi [x, x + 1] / w and polar angles pi [y, y + 1] / h from
// +y) projected on SphericalHarmonics3's basis with n x n samples per texel at
// equal solid angles: 27 numbers in fromArray's order.
function threeProjection(map, n) {
  const { width: w, height: h, data } = map;
  const K0 = 0.28209479177387814, K1 = 0.4886025119029199, K2 = 1.0925484305920792, K20 = 0.31539156525252005, K22 = 0.5462742152960396;
  const out = new Array(27).fill(0);
  for (let y = 0; y < h; y++) {
    const c0 = Math.cos((Math.PI * y) / h), c1 = Math.cos((Math.PI * (y + 1)) / h);
    const dOmega = ((2 * Math.PI) / w / n) * ((c0 - c1) / n);
    for (let i = 0; i < n; i++) {
      const u = c0 + ((c1 - c0) * (i + 0.5)) / n, s = Math.sqrt(1 - u * u);
      for (let x = 0; x < w; x++) {
        const p = (y * w + x) * 3;
        for (let j = 0; j < n; j++) {
          const phi = -Math.PI + (2 * Math.PI * (x + (j + 0.5) / n)) / w;
          const dx = s * Math.cos(phi), dy = u, dz = s * Math.sin(phi);
          const basis = [
            K0,
            K1 * dy,
            K1 * dz,
            K1 * dx,
            K2 * dx * dy,
            K2 * dy * dz,
            K20 * (3 * dz * dz - 1),
            K2 * dx * dz,
            K22 * (dx * dx - dy * dy),
          ];
          for (let k = 0; k < 9; k++) for (let c = 0; c < 3; c++) out[3 * k + c] += basis[k] * data[p + c] * dOmega;
        }
      }
    }
  }
  return out;
}

test('sh.json: the raw block is what it says, and the three block is the same light in SphericalHarmonics3', async () => {
  const THREE = await import('three');
  const input = path.join(work, 'sh-directions.hdr');
  // As wide as --size, so the bake filters the map as written.
  fs.writeFileSync(input, writeHdr(directionMap(128, 64)));
  const out = path.join(work, 'sh');
  assert.equal(run(['bake', input, '--out', out, ...SMALL, '--quiet']).status, 0);
  const sh = JSON.parse(fs.readFileSync(path.join(out, 'sh.json'), 'utf8'));
  assert.match(sh.about.three, /patch of directions around its centre/);
  // The three block is the map's radiance (as read back from the file)
  // projected in the map's conventions: 8 x 8 samples per texel leave 1e-5.
  const exact = threeProjection(readHdr(fs.readFileSync(input)), 8);
  sh.three.forEach((v, k) => assert.ok(Math.abs(v - exact[k]) < 1e-4, `three[${k}] = ${v}, exact ${exact[k]}`));
  const three = new THREE.SphericalHarmonics3().fromArray(sh.three);
  // The map's radiance is (1 + d) / 2, linear in d, so nine terms rebuild it
  // up to the quadrature of the projection: wrong axes or signs show at once.
  // The map samples (1 + d) / 2 at texel corners, so the three block, which
  // takes texels as patches around their centres, sees it moved by half a
  // texel in both angles (pi / 128 each here: at most 0.5 sqrt(2) pi / 128 =
  // 0.017 in value; 0.015 measured), and calcSH9, which samples corners,
  // differs from it by as much (0.013 measured; 0.003 from the closed form).
  const quadrature = 0.02;
  const halfTexel = 0.02;
  const agree = 1e-5;
  for (let i = 0; i < 200; i++) {
    const z = 2 * ((i * 0.618034) % 1) - 1;
    const phi = 2 * Math.PI * ((i * 0.414214) % 1);
    const r = Math.sqrt(1 - z * z);
    const d = [r * Math.cos(phi), z, r * Math.sin(phi)];
    const fromThree = three.getAt(new THREE.Vector3(...d), new THREE.Vector3()).toArray();
    for (let c = 0; c < 3; c++) {
      const raw = rawSh(sh, d, c);
      assert.ok(Math.abs(raw - (1 + d[c]) / 2) < quadrature, `raw SH at ${d}: ${raw}`);
      assert.ok(Math.abs(fromThree[c] - (1 + d[c]) / 2) < halfTexel, `three SH at ${d}: ${fromThree[c]}`);
      assert.ok(Math.abs(fromThree[c] - raw) < halfTexel, `three SH at ${d}: ${fromThree[c]} vs raw ${raw}`);
      // The matrices give back the same radiance at n = (x, -z, y, 1).
      const M = sh.matrices['rgb'[c]];
      const n = [d[0], -d[2], d[1], 1];
      let q = 0;
      for (let p = 0; p < 4; p++) for (let s = 0; s < 4; s++) q += n[p] * M[p][s] * n[s];
      assert.ok(Math.abs(q - raw) < agree, `matrix at ${d}: ${q} vs ${raw}`);
    }
  }
});

test('--preview-size bounds the previews (area means of the maps); the contact sheet stays; bake.json records it', () => {
  const { testLight } = require(root);
  const { toneMap } = require(path.join(root, 'lib', 'formats', 'png.js'));
  const small = path.join(work, 'previews-64');
  const full = path.join(work, 'previews-full');
  const common = ['bake', '--size', '256', '--lut-size', '16', '--diffuse-size', '32', '--engines', 'three'];
  assert.equal(run([...common, '--out', small, '--preview-size', '64']).status, 0);
  assert.equal(run([...common, '--out', full]).status, 0);
  const m = JSON.parse(fs.readFileSync(path.join(small, 'bake.json'), 'utf8'));
  assert.equal(m.options.previewSize, 64);
  assert.equal(JSON.parse(fs.readFileSync(path.join(full, 'bake.json'), 'utf8')).options.previewSize, 2048);
  const sizes = (dir) => m.previews.map((f) => { const p = decodePng(fs.readFileSync(path.join(dir, f))); return [p.width, p.height]; });
  // source, specular 1 to 3, irradiance, sh
  assert.deepEqual(sizes(small), [[64, 32], [64, 32], [64, 32], [32, 16], [32, 16], [64, 32]]);
  assert.deepEqual(sizes(full), [[256, 128], [128, 64], [64, 32], [32, 16], [32, 16], [256, 128]]);
  assert.ok(fs.readFileSync(path.join(small, m.contactSheet)).equals(fs.readFileSync(path.join(full, m.contactSheet))), 'the same contact sheet');
  // source.png: the tone-mapped means of 4 x 4 texels of the map.
  const light = testLight(256, 128);
  const mean = new Float32Array(64 * 32 * 3);
  for (let y = 0; y < 32; y++) {
    for (let x = 0; x < 64; x++) {
      for (let c = 0; c < 3; c++) {
        let sum = 0;
        for (let yy = 4 * y; yy < 4 * y + 4; yy++) for (let xx = 4 * x; xx < 4 * x + 4; xx++) sum += light.data[(yy * 256 + xx) * 3 + c];
        mean[(y * 64 + x) * 3 + c] = sum / 16;
      }
    }
  }
  const want = toneMap({ width: 64, height: 32, data: mean });
  const got = decodePng(fs.readFileSync(path.join(small, 'preview', 'source.png'))).data;
  for (let i = 0; i < 64 * 32; i++) assert.deepEqual([got[4 * i], got[4 * i + 1], got[4 * i + 2]], [want[3 * i], want[3 * i + 1], want[3 * i + 2]], `texel ${i}`);
});
