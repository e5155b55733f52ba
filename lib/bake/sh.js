'use strict';
// sh.json: the raw calcSH9 record described exactly, and the light in
// three.js's SphericalHarmonics3 convention: from the exact filtering core
// (texels as patches around their centres, the cubes' cleaned map), or with
// --filter module the raw coefficients rewritten in that convention.

const ORDER = ['(0,0)', '(1,-1)', '(1,0)', '(1,1)', '(2,-2)', '(2,-1)', '(2,0)', '(2,1)', '(2,2)'];

// calcSH9 projects with the azimuth mirrored: it sees the direction (x, y, z)
// of the map as a = x, b = -z, c = y (y up, the map's row 0).
const RAW_BASIS = {
  '(0,0)': 'K0',
  '(1,-1)': 'K1 x',
  '(1,0)': 'K1 y',
  '(1,1)': '-K1 z',
  '(2,-2)': '-K2 x z',
  '(2,-1)': '-K2 y z',
  '(2,0)': 'K20 (3 y^2 - 1)',
  '(2,1)': 'K2 x y',
  '(2,2)': 'K22 (x^2 - z^2)',
};

const CONSTANTS = {
  K0: '1/(2 sqrt(pi)) = 0.28209479177387814',
  K1: 'sqrt(3/(4 pi)) = 0.4886025119029199',
  K2: 'sqrt(15/pi)/2 = 1.0925484305920792',
  K20: 'sqrt(5/pi)/4 = 0.31539156525252005',
  K22: 'sqrt(15/pi)/4 = 0.5462742152960396',
};

const SQRT3 = Math.sqrt(3);

/**
 * The 27 raw coefficients (k = l^2 + l + m, r g b each) as the 27 numbers that
 * three's SphericalHarmonics3.fromArray takes: its basis is
 * (1, y, z, x, xy, yz, 3z^2 - 1, xz, x^2 - y^2) with the same constants and
 * the same world axes as the map, so band 1 is a permutation with one sign,
 * band 2 a permutation with signs plus a rotation of the two zonal-like terms
 * (an orthogonal change of basis: the function stays the same).
 */
function shToThree(raw) {
  const L = (k, c) => raw[3 * k + c];
  const out = new Array(27);
  for (let c = 0; c < 3; c++) {
    const t = [
      L(0, c),
      L(2, c), // y
      -L(3, c), // z
      L(1, c), // x
      L(7, c), // xy
      -L(5, c), // yz
      -(L(6, c) + SQRT3 * L(8, c)) / 2, // 3z^2 - 1
      -L(4, c), // xz
      (L(8, c) - SQRT3 * L(6, c)) / 2, // x^2 - y^2
    ];
    t.forEach((v, k) => { out[3 * k + c] = v; });
  }
  return out;
}

const THREE_USE = 'three: 27 numbers for new THREE.LightProbe(new THREE.SphericalHarmonics3().fromArray(three)): the radiance of the map in three.js order, axes and normalisation (three applies the cosine convolution itself, so a diffuse surface under the probe gets the irradiance of the map).';
const THREE_FROM = {
  exact: ' Computed from the same map as the cubes (after --clamp, bad texels as 0), each texel the radiance of its patch of directions around its centre ((x + 1/2) / w, (y + 1/2) / h), with the basis integrated exactly over the patch, in double precision.',
  module: ' The raw coefficients below rewritten in that basis (--filter module: the module\'s own numbers, pixels sampled at their corners).',
};

/**
 * sh.json of the raw calcSH9 record `sh` and, when the exact filter made it,
 * `threeSh` (27 numbers in three's order); without it the three block is the
 * raw coefficients rewritten. blocks: the engines' own, [{ name, about, value }].
 */
function shJson(sh, threeSh = null, blocks = []) {
  const about = Object.fromEntries(blocks.map((b) => [b.name, b.about]));
  const values = Object.fromEntries(blocks.map((b) => [b.name, b.value]));
  return {
    about: {
      three: THREE_USE + THREE_FROM[threeSh ? 'exact' : 'module'],
      ...about,
      axes: 'Directions (x, y, z) of the map: y up (row 0 of the equirectangular map), x at its centre column (azimuth 0), z a quarter of the width to the right of it (azimuth pi/2); three.js world axes when the map is shown with EquirectangularReflectionMapping or through the bake\'s cube maps.',
      coefficients: 'coefficients[k] (k = l^2 + l + m, r g b): the integral over the sphere of the radiance times basis[order[k]], computed by the module\'s calcSH9 as 4 pi times the sin(theta)-weighted mean over the pixels. The basis is the real one without Condon-Shortley sign, with the azimuth mirrored (it sees b = -z), hence the minus signs in basis.',
      matrices: 'matrices[ch]: lower-triangular 4x4 M (row p, column q) with n^T M n = sum of coefficients[k][ch] * basis[k] for n = (x, -z, y, 1): they reconstruct the band-limited radiance of the map, not irradiance (no cosine convolution).',
    },
    three: threeSh ? Array.from(threeSh) : shToThree(sh.coefficients),
    ...values,
    order: ORDER,
    basis: RAW_BASIS,
    constants: CONSTANTS,
    coefficients: Array.from({ length: 9 }, (_, k) => Array.from(sh.coefficients.subarray(3 * k, 3 * k + 3))),
    matrices: Object.fromEntries(['r', 'g', 'b'].map((ch, c) => [ch, Array.from({ length: 4 }, (_, p) => Array.from(sh.matrices.subarray(16 * c + 4 * p, 16 * c + 4 * p + 4)))])),
  };
}

module.exports = { shJson, ORDER };
