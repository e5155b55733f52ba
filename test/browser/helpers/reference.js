'use strict';
// The CPU side of the browser tests: three.js's image-based shading of a
// MeshStandardMaterial (the split-sum DFG table and the multiple-scattering
// compensation of its physical shader chunks, three 0.187) evaluated in
// double precision, fed with texels of the bake read from its KTX2 files.
const fs = require('node:fs');
const path = require('node:path');
const { readKtx2, fromHalf } = require('../../../lib/formats/ktx2');

/** Levels of a KTX2 cube: [{ n, faces: six Float32Array RGBA }]. */
function readCube(file) {
  const k = readKtx2(fs.readFileSync(file));
  const half = k.header.vkFormat === 97;
  return k.levels.map((level, i) => {
    const n = Math.max(1, k.header.pixelWidth >> i);
    const values = n * n * 4;
    const faces = Array.from({ length: 6 }, (_, f) => {
      const out = new Float32Array(values);
      for (let v = 0; v < values; v++) {
        const o = (f * values + v) * (half ? 2 : 4);
        out[v] = half ? fromHalf(level.data.readUInt16LE(o)) : level.data.readFloatLE(o);
      }
      return out;
    });
    return { n, faces };
  });
}

// GL's face and (s, t) for a cube-map coordinate.
function glFace(g) {
  const [ax, ay, az] = g.map(Math.abs);
  if (ax >= ay && ax >= az) return g[0] > 0 ? [0, -g[2], -g[1], ax] : [1, g[2], -g[1], ax];
  if (ay >= az) return g[1] > 0 ? [2, g[0], g[2], ay] : [3, g[0], -g[2], ay];
  return g[2] > 0 ? [4, g[0], -g[1], az] : [5, -g[0], -g[1], az];
}

/** Bilinear texel of one level along a world direction, looked up as three does: (-x, y, z). */
function sampleLevel(level, dir) {
  const [f, sc, tc, ma] = glFace([-dir[0], dir[1], dir[2]]);
  const { n, faces } = level;
  const x = ((sc / ma + 1) / 2) * n - 0.5;
  const y = ((tc / ma + 1) / 2) * n - 0.5;
  const clamp = (i) => Math.min(n - 1, Math.max(0, i));
  const x0 = Math.floor(x), y0 = Math.floor(y), fx = x - x0, fy = y - y0;
  const at = (r, c, ch) => faces[f][(clamp(r) * n + clamp(c)) * 4 + ch];
  return [0, 1, 2].map(
    (ch) =>
      (at(y0, x0, ch) * (1 - fx) + at(y0, x0 + 1, ch) * fx) * (1 - fy) +
      (at(y0 + 1, x0, ch) * (1 - fx) + at(y0 + 1, x0 + 1, ch) * fx) * fy,
  );
}

/** Trilinear lookup at a level of detail, as textureLod with LinearMipmapLinear. */
function sampleLod(levels, dir, lod) {
  const l = Math.min(levels.length - 1, Math.max(0, lod));
  const l0 = Math.floor(l), l1 = Math.min(levels.length - 1, l0 + 1), t = l - l0;
  const a = sampleLevel(levels[l0], dir), b = sampleLevel(levels[l1], dir);
  return a.map((v, c) => v * (1 - t) + b[c] * t);
}

let dfgData = null;
/** three's DFG table (16 x 16 half floats, u = roughness, v = n·v), from three itself. */
async function loadDfg() {
  if (!dfgData) {
    const threeDir = path.resolve(path.dirname(require.resolve('three')), '..');
    const mod = await import(path.join(threeDir, 'src', 'renderers', 'shaders', 'DFGLUTData.js'));
    const t = mod.getDFGLUT();
    dfgData = { n: t.image.width, data: Array.from(t.image.data, fromHalf) };
  }
  return dfgData;
}

// texture2D( dfgLUT, vec2( roughness, dotNV ) ).rg with linear filtering and clamping.
function dfg(roughness, dotNV) {
  const { n, data } = dfgData;
  const x = roughness * n - 0.5, y = dotNV * n - 0.5;
  const clamp = (i) => Math.min(n - 1, Math.max(0, i));
  const x0 = Math.floor(x), y0 = Math.floor(y), fx = x - x0, fy = y - y0;
  const at = (r, c, ch) => data[(clamp(r) * n + clamp(c)) * 2 + ch];
  return [0, 1].map(
    (ch) =>
      (at(y0, x0, ch) * (1 - fx) + at(y0, x0 + 1, ch) * fx) * (1 - fy) +
      (at(y0 + 1, x0, ch) * (1 - fx) + at(y0 + 1, x0 + 1, ch) * fx) * fy,
  );
}

// Fdez-Agüera's single and multiple scattering terms as three's computeMultiscattering forms them.
function scattering(fab, Fr, f90) {
  const Ess = fab[0] + fab[1];
  const Ems = 1 - Ess;
  const single = Fr.map((F) => F * fab[0] + f90 * fab[1]);
  const multi = Fr.map((F, c) => {
    const Favg = F + (1 - F) * 0.047619;
    return ((single[c] * Favg) / (1 - Ems * Favg)) * Ems;
  });
  return { single, multi };
}

/**
 * Outgoing radiance at the centre of a metal sphere (n = v) of colour `color`
 * and roughness `roughness` facing `dir`: three's roughness floor 0.045 plus
 * its geometric roughness term `geometryRoughness`, the specular level at
 * lod = roughness * (L - 1) along the reflection (here the normal), and the
 * irradiance cube (E / pi) for the multiple-scattering term.
 */
function metalCentre({ color, roughness, geometryRoughness, dir, specular, irradiance }) {
  const r = Math.min(1, Math.max(roughness, 0.045) + geometryRoughness);
  const fab = dfg(r, 1);
  const { single, multi } = scattering(fab, color, 1);
  const radiance = sampleLod(specular, dir, r * (specular.length - 1));
  const cosineWeighted = sampleLevel(irradiance[0], dir);
  return radiance.map((L, c) => L * single[c] + multi[c] * cosineWeighted[c]);
}

module.exports = { readCube, sampleLevel, sampleLod, loadDfg, dfg, scattering, metalCentre };
