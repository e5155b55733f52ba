'use strict';
// The CPU side of the PlayCanvas tests: the light at the centre of a sphere
// (normal = view = reflection) as PlayCanvas's standard material forms it
// from its atlas (playcanvas 2: level = 5 roughness between the atlas's
// slots, each read bilinearly inside its seams; Schlick Fresnel; ambient
// times 1 - specularity; material colours taken as sRGB), every atlas texel
// it reads computed here by brute force in double over every texel of the
// source map: GGX and E / pi at the texel's direction, the mirror slot as
// the map's mean over the texel's patch.
const { atlasSlots, slotGrid, mapDirection } = require('../../../lib/engines/playcanvas');

// The map's direction that PlayCanvas's world direction w shows.
const mapOf = (w) => [w[2], w[1], -w[0]];

// Texel centres of the map with their solid angles.
function texels(map) {
  const out = [];
  const { width: W, height: H } = map;
  for (let y = 0; y < H; y++) {
    const t0 = (Math.PI * y) / H, t1 = (Math.PI * (y + 1)) / H, t = (Math.PI * (y + 0.5)) / H;
    const omega = ((2 * Math.PI) / W) * (Math.cos(t0) - Math.cos(t1));
    for (let x = 0; x < W; x++) {
      const phi = -Math.PI + (2 * Math.PI * (x + 0.5)) / W;
      const i = (y * W + x) * 3;
      const d = [Math.sin(t) * Math.cos(phi), Math.cos(t), Math.sin(t) * Math.sin(phi)];
      out.push([...d, omega, map.data[i], map.data[i + 1], map.data[i + 2]]);
    }
  }
  return out;
}

const cache = new WeakMap();
const texelsOf = (map) => { if (!cache.has(map)) cache.set(map, texels(map)); return cache.get(map); };

/** sum L D(h) max(n.l, 0) dw / sum D(h) max(n.l, 0) dw, alpha = roughness^2, at map direction n. */
function ggx(map, n, roughness) {
  const a2 = roughness ** 4;
  const sum = [0, 0, 0];
  let weight = 0;
  for (const [x, y, z, omega, r, g, b] of texelsOf(map)) {
    const nl = n[0] * x + n[1] * y + n[2] * z;
    if (nl <= 0) continue;
    const nh2 = (1 + nl) / 2; // (n.h)^2 with v = n
    const q = nh2 * (a2 - 1) + 1;
    const w = (nl * omega) / (q * q);
    sum[0] += w * r; sum[1] += w * g; sum[2] += w * b;
    weight += w;
  }
  return sum.map((s) => s / weight);
}

/** E / pi at map direction n. */
function lambert(map, n) {
  const sum = [0, 0, 0];
  for (const [x, y, z, omega, r, g, b] of texelsOf(map)) {
    const nl = n[0] * x + n[1] * y + n[2] * z;
    if (nl <= 0) continue;
    sum[0] += nl * omega * r; sum[1] += nl * omega * g; sum[2] += nl * omega * b;
  }
  return sum.map((s) => s / Math.PI);
}

/** The map's mean over u in [a, b], v in [c, d] (0 <= c < d <= 1), texels as patches. */
function boxMean(map, a, b, c, d) {
  const { width: W, height: H, data } = map;
  const sum = [0, 0, 0];
  let weight = 0;
  for (let y = Math.max(0, Math.floor(c * H)); y < Math.min(H, Math.ceil(d * H)); y++) {
    const t0 = Math.max(c, y / H), t1 = Math.min(d, (y + 1) / H);
    const rowWeight = Math.cos(Math.PI * t0) - Math.cos(Math.PI * t1);
    for (let x = Math.floor(a * W); x < Math.ceil(b * W); x++) {
      const share = Math.min(b * W, x + 1) - Math.max(a * W, x);
      const i = ((y * W) + (((x % W) + W) % W)) * 3;
      for (let ch = 0; ch < 3; ch++) sum[ch] += rowWeight * share * data[i + ch];
      weight += rowWeight * share;
    }
  }
  return sum.map((v) => v / weight);
}

const SLOTS = atlasSlots();
const slotOf = (kind, level) => SLOTS.find((s) => s.kind === kind && s.level === level);

// Texel (i, j) of a slot, computed exactly (cached per map).
const texelCache = new WeakMap();
function slotTexel(map, slot, i, j) {
  if (!texelCache.has(map)) texelCache.set(map, new Map());
  const seen = texelCache.get(map);
  const key = `${slot.kind}${slot.level}:${i},${j}`;
  if (!seen.has(key)) {
    const g = slotGrid(slot.rect);
    const u = g.u0 + (i + 0.5) * g.du, v = g.v0 + (j + 0.5) * g.dv;
    let value;
    if (slot.kind === 'mirror') {
      // Rows away from the poles only: the tests look elsewhere.
      value = boxMean(map, u - g.du / 2, u + g.du / 2, v - g.dv / 2, v + g.dv / 2);
    } else if (slot.kind === 'specular') {
      value = ggx(map, mapDirection(u, v), slot.roughness);
    } else {
      value = lambert(map, mapDirection(u, v));
    }
    seen.set(key, value);
  }
  return seen.get(key);
}

// RGBP without rounding: the GPU filters the encoded texels, then decodes.
function rgbp(value) {
  const g = value.map((x) => Math.sqrt(Math.max(0, x)));
  const top = Math.min(8, Math.max(1, ...g));
  const a = (8 - top) / 7, m = 8 - 7 * a;
  return [g[0] / m, g[1] / m, g[2] / m, a];
}
const unrgbp = (e) => [0, 1, 2].map((c) => (e[c] * (8 - 7 * e[3])) ** 2);

// texture2D of one slot at PlayCanvas's world direction w, decoded:
// toSphericalUv of (-w.x, w.y, w.z), mapUv inside the seams, bilinear
// between the encoded texels' centres.
function lookup(map, slot, w) {
  const d = [-w[0], w[1], w[2]];
  const u = Math.atan2(d[0], d[2]) / (2 * Math.PI) + 0.5;
  const v = 1 - (Math.asin(d[1]) / Math.PI + 0.5);
  const [, , W, H] = slot.rect;
  const fx = 1 + u * (W - 2) - 0.5, fy = 1 + v * (H - 2) - 0.5;
  const i0 = Math.floor(fx), j0 = Math.floor(fy), tx = fx - i0, ty = fy - j0;
  const t = (i, j) => rgbp(slotTexel(map, slot, i, j));
  const a = t(i0, j0), b = t(i0 + 1, j0), c = t(i0, j0 + 1), e = t(i0 + 1, j0 + 1);
  return unrgbp([0, 1, 2, 3].map((ch) => (a[ch] * (1 - tx) + b[ch] * tx) * (1 - ty) + (c[ch] * (1 - tx) + e[ch] * tx) * ty));
}

// calcReflection at gloss 1 - roughness: level 5 r between slot floor(level)
// and the next; level 0 is the sharpest mirror slot where a screen pixel is
// smaller than an atlas texel, as at the centre of a large sphere.
function reflection(map, w, roughness) {
  const level = Math.min(1, Math.max(0, roughness)) * 5;
  const il = Math.floor(level), f = level - il;
  const slot = (k) => lookup(map, k === 0 ? slotOf('mirror', 0) : slotOf('specular', k), w);
  const a = slot(il);
  if (f === 0) return a;
  const b = slot(il + 1);
  return a.map((v, c) => v * (1 - f) + b[c] * f);
}

const srgbToLinear = (x) => (x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4);

/**
 * Linear RGB at the centre of a sphere facing world direction `direction`:
 * { kind: 'metal' | 'dielectric' | 'lambert', roughness, color } as the page
 * sets them (metalness 1 or 0, gloss 1 - roughness, index of refraction 1.5;
 * 'lambert': no specular layer).
 */
function sphereCentre(map, { kind, roughness, color = [1, 1, 1], direction }) {
  const albedo = color.map(srgbToLinear);
  if (kind === 'metal') return reflection(map, direction, roughness).map((v, c) => v * albedo[c]);
  const ambient = lookup(map, slotOf('irradiance', 0), direction);
  if (kind === 'lambert') return ambient.map((v, c) => v * albedo[c]);
  // Schlick at n.v = 1 is the specularity itself.
  const f0 = 0.04;
  const specular = reflection(map, direction, roughness);
  return ambient.map((v, c) => albedo[c] * v * (1 - f0) + f0 * specular[c]);
}

module.exports = { sphereCentre, ggx, lambert, boxMean, lookup, mapOf, srgbToLinear };
