'use strict';
// The CPU side of the Babylon.js browser tests: the bake's .env read back as
// Babylon reads it (manifest, RGBD PNGs, rows from the bottom of each GL
// face), looked up at the level of detail its PBR shader takes, and a brute
// force of the same lighting from the equirectangular source in double
// precision.
const fs = require('node:fs');
const path = require('node:path');
const { decodePng } = require('../../../lib/formats/png');
const { decodeRgbd } = require('../../../lib/formats/rgbd');
const { BABYLON_BASIS } = require('../../../lib/engines/babylon');

const MAGIC = [0x86, 0x16, 0x87, 0x96, 0xf6, 0xd6, 0x96, 0x36];

// One RGBD PNG as a GL face (rows from t = -1), RGB floats.
function face(bytes, options) {
  const png = decodePng(bytes);
  const n = png.width;
  const rgb = decodeRgbd(png.data, n * n, options);
  const out = new Float32Array(n * n * 3);
  for (let j = 0; j < n; j++) out.set(rgb.subarray((n - 1 - j) * n * 3, (n - j) * n * 3), j * n * 3);
  return { n, data: out };
}

/** { manifest, mips: [{ n, faces }], irradiance: { n, faces } } of .env bytes. */
function readEnv(bytes) {
  MAGIC.forEach((b, i) => { if (bytes[i] !== b) throw new Error('not a .env file'); });
  const end = bytes.indexOf(0, MAGIC.length);
  const manifest = JSON.parse(bytes.subarray(MAGIC.length, end).toString('latin1'));
  const base = end + 1;
  const cube = (list) => {
    const faces = list.map((e) => face(bytes.subarray(base + e.position, base + e.position + e.length)));
    return { n: faces[0].n, faces: faces.map((f) => f.data) };
  };
  const mips = [];
  for (let k = 0; k < manifest.specular.mipmaps.length / 6; k++) mips.push(cube(manifest.specular.mipmaps.slice(6 * k, 6 * k + 6)));
  const irr = manifest.irradiance.irradianceTexture;
  const irradiance = irr ? cube(irr.faces) : null;
  const irradianceAt = (dir) => sampleLevel(irradiance, dir);
  return { width: manifest.width, lodScale: manifest.specular.lodGenerationScale, manifest, mips, irradiance, irradianceAt };
}

/**
 * A glTF light as Babylon's loader reads it: its mips (RGBD of gamma-space
 * colour, rows from the bottom of each face; the shader filters them as they
 * are and raises the result to 2.2), spread over lod 0 to N - 1, and its
 * irradiance coefficients divided by pi on Babylon's basis.
 */
function readGltf(file) {
  const json = JSON.parse(fs.readFileSync(file, 'utf8'));
  const light = json.extensions.EXT_lights_image_based.lights[0];
  const image = (i) => fs.readFileSync(path.join(path.dirname(file), json.images[i].uri));
  const mips = light.specularImages.map((faces) => {
    const decoded = faces.map((i) => face(image(i)));
    return { n: decoded[0].n, faces: decoded.map((f) => f.data) };
  });
  const sh = light.irradianceCoefficients;
  const irradianceAt = (dir) => {
    const b = BABYLON_BASIS(...dir);
    return [0, 1, 2].map((c) => sh.reduce((sum, coef, k) => sum + (coef[c] / Math.PI) * b[k], 0));
  };
  const width = light.specularImageSize;
  return { width, lodScale: (mips.length - 1) / Math.log2(width), json, mips, irradianceAt, toLinear: (v) => v ** 2.2 };
}

// GL face, s, t and major axis of a direction.
function glFace(g) {
  const [ax, ay, az] = g.map(Math.abs);
  if (ax >= ay && ax >= az) return g[0] > 0 ? [0, -g[2], -g[1], ax] : [1, g[2], -g[1], ax];
  if (ay >= az) return g[1] > 0 ? [2, g[0], g[2], ay] : [3, g[0], -g[2], ay];
  return g[2] > 0 ? [4, g[0], -g[1], az] : [5, -g[0], -g[1], az];
}

/** Bilinear lookup of one cube level at Babylon's world direction (its cubes are sampled as they are). */
function sampleLevel({ n, faces }, dir) {
  const [f, sc, tc, ma] = glFace(dir);
  const x = ((sc / ma + 1) / 2) * n - 0.5, y = ((tc / ma + 1) / 2) * n - 0.5;
  const clamp = (i) => Math.min(n - 1, Math.max(0, i));
  const x0 = Math.floor(x), y0 = Math.floor(y), fx = x - x0, fy = y - y0;
  const at = (r, c, ch) => faces[f][(clamp(r) * n + clamp(c)) * 3 + ch];
  const row = (r, ch) => at(r, x0, ch) * (1 - fx) + at(r, x0 + 1, ch) * fx;
  return [0, 1, 2].map((ch) => row(y0, ch) * (1 - fy) + row(y0 + 1, ch) * fy);
}

function sampleLod(mips, dir, lod) {
  const l = Math.min(mips.length - 1, Math.max(0, lod));
  const l0 = Math.floor(l), l1 = Math.min(mips.length - 1, l0 + 1), t = l - l0;
  const a = sampleLevel(mips[l0], dir), b = sampleLevel(mips[l1], dir);
  return a.map((v, c) => v * (1 - t) + b[c] * t);
}

// Babylon's alphaG: roughness squared plus its minimum variance.
const alphaG = (roughness) => roughness * roughness + 0.0005;

/**
 * What Babylon's PBR shader takes from an environment for a surface of
 * `roughness` whose normal and reflection are both `dir` (a sphere's centre
 * facing the camera): the radiance at lod = scale * log2(size * alphaG),
 * mixed with the irradiance (E / pi) by alphaG, as its default
 * MIX_IBL_RADIANCE_WITH_IRRADIANCE does. The pixel is this times the
 * material's own factor, which does not depend on the light.
 */
function babylonLightAt(env, dir, roughness) {
  const a = alphaG(roughness);
  const lod = env.lodScale * Math.log2(env.width * a);
  const radiance = sampleLod(env.mips, dir, lod).map(env.toLinear || ((v) => v));
  const irradiance = env.irradianceAt(dir);
  return radiance.map((v, c) => v * (1 - a) + irradiance[c] * a);
}

/**
 * babylonLight over the 2 x 2 pixels at the centre of a sphere facing dir,
 * `offset` (half a pixel over the sphere's radius in pixels) from it in the
 * view plane: their reflections spread twice as far, which a mirror-sharp
 * level shows where the light changes fast.
 */
function babylonLight(env, dir, roughness, offset = 0) {
  if (!offset) return babylonLightAt(env, dir, roughness);
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const unit = (v) => { const l = Math.hypot(...v); return v.map((x) => x / l); };
  const right = unit(cross(Math.abs(dir[1]) > 0.9 ? [1, 0, 0] : [0, 1, 0], dir));
  const up = cross(dir, right);
  const sum = [0, 0, 0];
  for (const [i, j] of [[-1, -1], [-1, 1], [1, -1], [1, 1]]) {
    const n = unit(dir.map((d, k) => d + offset * (i * right[k] + j * up[k])));
    const nv = n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2];
    const r = n.map((x, k) => 2 * nv * x - dir[k]);
    babylonLightAt(env, r, roughness).forEach((v, c) => { sum[c] += v / 4; });
  }
  return sum;
}

// Texels of an equirectangular map as directions (the map's axes) and solid angles.
function texels(map) {
  const { width: w, height: h, data } = map;
  const out = [];
  for (let y = 0; y < h; y++) {
    const t0 = (Math.PI * y) / h, t1 = (Math.PI * (y + 1)) / h, t = (t0 + t1) / 2;
    const omega = ((2 * Math.PI) / w) * (Math.cos(t0) - Math.cos(t1));
    for (let x = 0; x < w; x++) {
      const p = -Math.PI + (2 * Math.PI * (x + 0.5)) / w;
      const i = (y * w + x) * 3;
      out.push({ d: [Math.sin(t) * Math.cos(p), Math.cos(t), Math.sin(t) * Math.sin(p)], omega, rgb: [data[i], data[i + 1], data[i + 2]] });
    }
  }
  return out;
}

/** GGX-prefiltered radiance of the map along m (n = v = r, weight D(h) max(n.l, 0)) at GGX alpha `alpha`, by brute force. */
function bruteGgx(samples, m, alpha) {
  const a2 = alpha * alpha;
  const sum = [0, 0, 0];
  let weight = 0;
  for (const { d, omega, rgb } of samples) {
    const nl = d[0] * m[0] + d[1] * m[1] + d[2] * m[2];
    if (nl <= 0) continue;
    // n . h for h halfway between l and n = v.
    const nh = Math.sqrt((1 + nl) / 2);
    const q = (a2 - 1) * nh * nh + 1;
    const w = (a2 / (Math.PI * q * q)) * nl * omega;
    weight += w;
    for (let c = 0; c < 3; c++) sum[c] += w * rgb[c];
  }
  return sum.map((s) => s / weight);
}

/** E / pi of the map at normal m, by brute force. */
function bruteIrradiance(samples, m) {
  const sum = [0, 0, 0];
  for (const { d, omega, rgb } of samples) {
    const nl = d[0] * m[0] + d[1] * m[1] + d[2] * m[2];
    if (nl > 0) for (let c = 0; c < 3; c++) sum[c] += (rgb[c] * nl * omega) / Math.PI;
  }
  return sum;
}

/**
 * The light of babylonLight with exact filtering in place of the file's
 * texels (m: the map's direction): the same two mips blended at the same lod,
 * each the brute-force GGX at its alpha (mip 0, the map itself, as a lobe
 * one texel wide), mixed with the brute-force E / pi.
 */
function truthLight(samples, m, roughness, { size, lodScale, mips }) {
  const a = alphaG(roughness);
  const lod = Math.min(mips.length - 1, Math.max(0, lodScale * Math.log2(size * a)));
  const k0 = Math.floor(lod), k1 = Math.min(mips.length - 1, k0 + 1), t = lod - k0;
  const at = (k) => bruteGgx(samples, m, k === 0 ? 1 / size : mips[k].roughness ** 2);
  const r0 = at(k0), r1 = t > 0 ? at(k1) : r0;
  const irradiance = bruteIrradiance(samples, m);
  return r0.map((v, c) => (v * (1 - t) + r1[c] * t) * (1 - a) + irradiance[c] * a);
}

/** Babylon's 8-bit output level of a linear value (its default gamma 2.2). */
const level8 = (v) => 255 * Math.min(1, Math.max(0, v)) ** (1 / 2.2);

module.exports = { readEnv, readGltf, sampleLevel, sampleLod, babylonLight, texels, bruteGgx, bruteIrradiance, truthLight, alphaG, level8 };
