'use strict';
// SH9 in other engines' bases, axes and normalisations, from the bake's exact
// projection (three.js's basis, the map's axes). Each engine's basis is
// written out as functions of its own direction; a change of axes is a
// function from the engine's direction to the map's. The light is
// band-limited, so projecting it again onto the engine's basis with a rule
// exact for polynomials of its degree gives the engine's coefficients to
// rounding, signs and axis swaps included, with no hand-derived tables.

const K0 = 0.5 / Math.sqrt(Math.PI);
const K1 = Math.sqrt(3 / (4 * Math.PI));
const K2 = Math.sqrt(15 / Math.PI) / 2;
const K20 = Math.sqrt(5 / Math.PI) / 4;
const K22 = Math.sqrt(15 / Math.PI) / 4;

/** three.js's SphericalHarmonics3 basis, the order of sh.json's `three`. */
const THREE_BASIS = (x, y, z) => [
  K0,
  K1 * y,
  K1 * z,
  K1 * x,
  K2 * x * y,
  K2 * y * z,
  K20 * (3 * z * z - 1),
  K2 * x * z,
  K22 * (x * x - y * y),
];

/** Lambert's cosine lobe per band (l = 0, 1, 2): radiance SH to irradiance SH. */
const COSINE_BANDS = [Math.PI, (2 * Math.PI) / 3, Math.PI / 4];
const BAND = [0, 1, 1, 1, 2, 2, 2, 2, 2];

// Gauss-Legendre nodes and weights on [-1, 1] (Newton on P_n).
function gaussLegendre(n) {
  const nodes = [], weights = [];
  for (let i = 0; i < n; i++) {
    let x = Math.cos((Math.PI * (i + 0.75)) / (n + 0.5));
    let dp = 0;
    for (let it = 0; it < 100; it++) {
      let p0 = 1, p1 = x;
      for (let k = 2; k <= n; k++) [p0, p1] = [p1, ((2 * k - 1) * x * p1 - (k - 1) * p0) / k];
      dp = (n * (x * p1 - p0)) / (x * x - 1);
      const dx = p1 / dp;
      x -= dx;
      if (Math.abs(dx) < 1e-16) break;
    }
    nodes.push(x);
    weights.push(2 / ((1 - x * x) * dp * dp));
  }
  return { nodes, weights };
}

// Directions and weights exact for the product of two SH9 functions (degree 4):
// 8 Gauss-Legendre heights times 16 azimuths, the weights summing to 4 pi.
const RULE = (() => {
  const { nodes, weights } = gaussLegendre(8);
  const out = [];
  const nPhi = 16;
  nodes.forEach((u, i) => {
    const s = Math.sqrt(Math.max(0, 1 - u * u));
    for (let j = 0; j < nPhi; j++) {
      const phi = (2 * Math.PI * (j + 0.5)) / nPhi;
      out.push({ d: [s * Math.cos(phi), u, s * Math.sin(phi)], w: (weights[i] * 2 * Math.PI) / nPhi });
    }
  });
  return out;
})();

/** The rgb value at `d` of 27 coefficients (k-major: 3k + channel) on `basis`. */
function evaluate(coefficients, basis, d) {
  const b = basis(d[0], d[1], d[2]);
  const rgb = [0, 0, 0];
  for (let k = 0; k < 9; k++) for (let c = 0; c < 3; c++) rgb[c] += coefficients[3 * k + c] * b[k];
  return rgb;
}

/**
 * The light of `threeSh` (27 numbers, three's basis and the map's axes) on an
 * engine's `basis` (nine functions of its direction, listed as (x, y, z) =>
 * [...]), where the engine's direction d sees the map's direction toMap(d).
 * Returns 27 numbers, k-major, the radiance's coefficients.
 */
function reproject(threeSh, basis, toMap) {
  const out = new Array(27).fill(0);
  for (const { d, w } of RULE) {
    const L = evaluate(threeSh, THREE_BASIS, toMap(d));
    const b = basis(d[0], d[1], d[2]);
    for (let k = 0; k < 9; k++) for (let c = 0; c < 3; c++) out[3 * k + c] += w * b[k] * L[c];
  }
  return out;
}

/** Radiance coefficients (on an orthonormal basis, k-major) to irradiance ones. */
function toIrradiance(coefficients) {
  return coefficients.map((v, i) => v * COSINE_BANDS[BAND[Math.floor(i / 3)]]);
}

module.exports = { THREE_BASIS, COSINE_BANDS, evaluate, reproject, toIrradiance, gaussLegendre };
