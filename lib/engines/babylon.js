'use strict';
// Babylon.js: babylon/environment.env, its own prefiltered-environment
// container, which `new CubeTexture(url, scene)` loads as it is. The file:
// 8 magic bytes, a JSON manifest ended by a 0 byte, then the images it lists
// (positions counted from just after that 0 byte): every mip of the specular
// cube from the face size (the bake's, at most --engine-face-size) down to
// 1 x 1, six faces each in GL order, then the irradiance cube's six faces
// (E / pi, which its PBR shader then takes for the diffuse light instead of
// the harmonics); all RGBD PNGs whose rows run from the bottom of the GL face
// (t = 1) up, as Babylon writes its own. The manifest's irradiance block
// holds the light's spherical polynomial (x, y, z, xx, yy, zz, yz, zx, xy,
// an rgb triple each).
//
// Babylon's PBR shader reads mip lod = lodGenerationScale * log2(size *
// alphaG) with alphaG = roughness^2 (plus a minimum 0.0005), and mixes the
// radiance it reads with the irradiance by alphaG. So mip k holds GGX at
// alpha 2^(k / scale) / size, with Babylon's own scale 0.8 (the mips then sit
// where its own prefiltering puts them); the mips past alpha 1 hold alpha 1,
// the roughest lobe there is (a roughness-1 surface reads lod 0.8 log2(size),
// between the last two, and takes its light from the irradiance anyway).
// Mip 0 is the map itself: every alphaG up to 1 / size reads it.
const { rgbdPngJob } = require('../formats/rgbd');
const { faceWalk, flippedWalk, engineFace } = require('./cube');
const { reproject, COSINE_BANDS } = require('./sh');

const FILE = 'babylon/environment.env';
const MAGIC = Buffer.from([0x86, 0x16, 0x87, 0x96, 0xf6, 0xd6, 0x96, 0x36]);
// What Babylon's own prefiltering uses, and what it takes when a file has none.
const LOD_SCALE = 0.8;

/** The mips of a face size: [{ faceSize, roughness }] down to 1 x 1. */
function mips(size) {
  const out = [];
  for (let k = 0, n = size; n >= 1; k++, n >>= 1) {
    const alpha = k === 0 ? 0 : 2 ** (k / LOD_SCALE) / size;
    out.push({ faceSize: n, roughness: Math.min(1, Math.sqrt(alpha)) });
  }
  return out;
}

// Babylon's world direction b sees the map's direction toMap(b): Babylon is
// left-handed and its HDRCubeTexture shows an equirectangular map a quarter
// turn from three.js's view of it (measured in the browser test).
const toMap = ([x, y, z]) => [z, y, x];
// The bake's cubes show the map's (-x, y, z) at GL direction (x, y, z).
const fromBakeCube = (d) => { const m = toMap(d); return [-m[0], m[1], m[2]]; };

// Babylon's SH basis (its SphericalHarmonics: real, with the Condon-Shortley
// signs, the zonal axis along z) as functions of its direction.
const C0 = Math.sqrt(1 / (4 * Math.PI)), C1 = Math.sqrt(3 / (4 * Math.PI)), C2 = Math.sqrt(15 / (4 * Math.PI));
const C20 = Math.sqrt(5 / (16 * Math.PI)), C22 = Math.sqrt(15 / (16 * Math.PI));
const BABYLON_BASIS = (x, y, z) => [
  C0,
  -C1 * y,
  C1 * z,
  -C1 * x,
  C2 * x * y,
  -C2 * y * z,
  C20 * (3 * z * z - 1),
  -C2 * x * z,
  C22 * (x * x - y * y),
];
const BANDS = [0, 1, 1, 1, 2, 2, 2, 2, 2];
const NAMES = ['l00', 'l1_1', 'l10', 'l11', 'l2_2', 'l2_1', 'l20', 'l21', 'l22'];

/**
 * Babylon's harmonics of the light seen by a diffuse surface: E / pi on its
 * basis and in its world (the irradiance of the map's radiance, divided by
 * pi), 27 numbers k-major, from the bake's exact projection.
 */
function babylonHarmonics(threeSh) {
  return reproject(threeSh, BABYLON_BASIS, toMap).map((v, i) => (v * COSINE_BANDS[BANDS[Math.floor(i / 3)]]) / Math.PI);
}

// Babylon rebuilds its harmonics from the stored polynomial by fixed linear
// combinations (six-digit constants); the polynomial here is the exact
// inverse of those, so Babylon recovers the harmonics above to rounding.
const P_LIN = 0.977204, P_QUAD = 1.16538;
const P00 = [0.376127, 0.376127, 0.376126], P20 = [-0.672834, -0.672834, 1.34567];

function solve3(m, v) {
  const det = (a) => a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1])
    - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
    + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  const d = det(m);
  return [0, 1, 2].map((c) => det(m.map((row, r) => row.map((x, k) => (k === c ? v[r] : x)))) / d);
}

/** The .env manifest's polynomial of Babylon harmonics h (27 numbers, k-major). */
function polynomial(h) {
  const at = (k) => [0, 1, 2].map((c) => h[3 * k + c] / Math.PI);
  const [l00, l1m1, l10, l11, l2m2, l2m1, l20, l21, l22] = NAMES.map((_, k) => at(k));
  const squares = [0, 1, 2].map((c) => solve3([P00, P20, [P_QUAD, -P_QUAD, 0]], [l00[c], l20[c], l22[c]]));
  return {
    x: l11.map((v) => -v / P_LIN),
    y: l1m1.map((v) => -v / P_LIN),
    z: l10.map((v) => v / P_LIN),
    xx: squares.map((s) => s[0]),
    yy: squares.map((s) => s[1]),
    zz: squares.map((s) => s[2]),
    yz: l2m1.map((v) => -v / P_QUAD),
    zx: l21.map((v) => -v / P_QUAD),
    xy: l2m2.map((v) => v / P_QUAD),
  };
}

// The PNG jobs of a cube's faces, GL order, each face turned into Babylon's
// world and read from its bottom row up, as it is encoded on the pool.
const faceJobs = ({ faceSize: n, faces }) => [0, 1, 2, 3, 4, 5].map((f) => {
  const walk = flippedWalk(faceWalk(n, f, fromBakeCube), n);
  return rgbdPngJob(n, n, faces[walk.face], {}, walk);
});

/** The .env bytes: manifest and images (PNG bytes, mip by mip, then the irradiance's). */
function envBytes(size, mipCount, irradianceSize, images, harmonics) {
  let position = 0;
  const entries = images.map((bytes) => { const e = { length: bytes.length, position }; position += bytes.length; return e; });
  const mipmaps = entries.slice(0, 6 * mipCount);
  const faces = entries.slice(6 * mipCount);
  const manifest = {
    version: 2,
    width: size,
    imageType: 'image/png',
    irradiance: { ...polynomial(harmonics), irradianceTexture: { size: irradianceSize, faces } },
    specular: { mipmaps, lodGenerationScale: LOD_SCALE },
  };
  return Buffer.concat([MAGIC, Buffer.from(JSON.stringify(manifest), 'latin1'), Buffer.alloc(1), ...images]);
}

const SH_ABOUT = 'babylon: Babylon.js\'s SphericalHarmonics of the light a white diffuse surface reflects (E / pi, the map\'s irradiance divided by pi), in its order (l00, l1_1, l10, l11, l2_2, l2_1, l20, l21, l22; an rgb triple each), its basis (real, with the Condon-Shortley signs: l1_1 = -sqrt(3 / 4 pi) y, l11 = -sqrt(3 / 4 pi) x, l20 = sqrt(5 / 16 pi) (3 z^2 - 1), ...) and its world axes (Babylon\'s direction (x, y, z) sees the map\'s (z, y, x)); SphericalHarmonics.FromArray takes them; babylon/environment.env holds the same light as its polynomial. From the filtering core\'s exact projection (with --filter module too).';

module.exports = {
  name: 'babylon',
  loadLine: "scene.environmentTexture = new CubeTexture(url + 'babylon/environment.env', scene);",
  cubes: (plan) => mips(engineFace(plan)),
  names: () => [FILE],
  // The images are encoded with the bake's other files, on the pool; the
  // container is put together from their bytes.
  files(plan, result) {
    const { cubes, irradiance } = result;
    const jobs = [...cubes, irradiance].flatMap(faceJobs);
    const finish = (images) => envBytes(cubes[0].faceSize, cubes.length, irradiance.faceSize, images, babylonHarmonics(result.harmonics));
    return [{ file: FILE, plan: { jobs, finish } }];
  },
  sh: (result) => {
    const h = babylonHarmonics(result.harmonics);
    return { about: SH_ABOUT, value: Array.from({ length: 9 }, (_, k) => h.slice(3 * k, 3 * k + 3)) };
  },
  // For the tests.
  LOD_SCALE,
  mips,
  toMap,
  polynomial,
  babylonHarmonics,
  BABYLON_BASIS,
};
