'use strict';
// Split-sum BRDF lookup table: for GGX with the Schlick-GGX geometry term
// (k = roughness² / 2, as for image-based lighting) the specular reflectance
// is F0 · scale + bias, integrated with Hammersley samples.

const { loadCore } = require('../native/load');
const { callOptions, runCalls, promised } = require('../native/calls');
const checks = require('../checks');

const DEFAULT_SAMPLES = 1024;

function radicalInverse(i) {
  let b = i >>> 0;
  b = ((b << 16) | (b >>> 16)) >>> 0;
  b = (((b & 0x55555555) << 1) | ((b & 0xaaaaaaaa) >>> 1)) >>> 0;
  b = (((b & 0x33333333) << 2) | ((b & 0xcccccccc) >>> 2)) >>> 0;
  b = (((b & 0x0f0f0f0f) << 4) | ((b & 0xf0f0f0f0) >>> 4)) >>> 0;
  b = (((b & 0x00ff00ff) << 8) | ((b & 0xff00ff00) >>> 8)) >>> 0;
  return b * 2.3283064365386963e-10;
}

// The Hammersley points depend only on the sample count, so share them.
const pointCache = new Map();
function hammersley(samples) {
  let pts = pointCache.get(samples);
  if (!pts) {
    pts = new Float64Array(samples * 2);
    for (let i = 0; i < samples; i++) {
      pts[2 * i] = i / samples;
      pts[2 * i + 1] = radicalInverse(i);
    }
    pointCache.set(samples, pts);
  }
  return pts;
}

const MAX_SAMPLES = 1 << 20;

const checkSamples = (samples) => checks.integer(samples, 'samples', 1, MAX_SAMPLES);

/** { scale, bias } of the Fresnel term at this n·v and perceptual roughness, both in [0, 1]. */
function brdfIntegrate(nDotV, roughness, samples = DEFAULT_SAMPLES) {
  checks.unit(nDotV, 'nDotV');
  checks.unit(roughness, 'roughness');
  checkSamples(samples);
  return integrate(nDotV, roughness, samples);
}

function integrate(nDotV, roughness, samples) {
  const nv = Math.min(Math.max(nDotV, 1e-6), 1);
  const vx = Math.sqrt(1 - nv * nv);
  const vz = nv;
  const a = roughness * roughness;
  const a2 = a * a;
  const k = a / 2;
  const g1v = nv / (nv * (1 - k) + k);
  const pts = hammersley(samples);
  let sa = 0;
  let sb = 0;
  for (let i = 0; i < samples; i++) {
    const phi = 2 * Math.PI * pts[2 * i];
    const xy = pts[2 * i + 1];
    const cosT = Math.sqrt((1 - xy) / (1 + (a2 - 1) * xy));
    const sinT = Math.sqrt(Math.max(0, 1 - cosT * cosT));
    const hx = sinT * Math.cos(phi);
    const hz = cosT;
    const vDotH = vx * hx + vz * hz;
    const lz = 2 * vDotH * hz - vz;
    if (lz > 0 && vDotH > 0) {
      const nl = lz;
      const g = g1v * (nl / (nl * (1 - k) + k));
      const gVis = (g * vDotH) / (hz * nv);
      const fc = (1 - vDotH) ** 5;
      sa += (1 - fc) * gVis;
      sb += fc * gVis;
    }
  }
  return { scale: sa / samples, bias: sb / samples };
}

function checkTable(options) {
  const { size = 256, samples = DEFAULT_SAMPLES } = checks.options(options, 'brdfLut options');
  checks.integer(size, 'size', 2, 4096);
  checkSamples(samples);
  return { size, samples };
}

// The table depends only on its size and sample count: the last few stay.
const tableCache = new Map();
const TABLES_KEPT = 4;

function cached(size, samples) {
  const t = tableCache.get(`${size}:${samples}`);
  return t && { width: size, height: size, data: t.slice() };
}

function keep(size, samples, data) {
  const key = `${size}:${samples}`;
  tableCache.delete(key);
  tableCache.set(key, data.slice());
  if (tableCache.size > TABLES_KEPT) tableCache.delete(tableCache.keys().next().value);
}

/**
 * The table over texel centres: column i has n·v = (i + 0.5) / size, row j has
 * roughness = (j + 0.5) / size, row 0 first (lowest roughness). data holds
 * scale, bias per texel. Computed natively on the pool, bit for bit the
 * values of brdfIntegrate (same operations in double, same order).
 */
function brdfLut(options) {
  const { size, samples } = checkTable(options);
  const hit = cached(size, samples);
  if (hit) return hit;
  const data = new Float32Array(size * size * 2);
  loadCore().brdfSync(size, samples, data);
  keep(size, samples, data);
  return { width: size, height: size, data };
}

/** brdfLut as a Promise on libuv's pool, with { onProgress, signal }. */
function brdfLutAsync(options, callOpts = undefined) {
  return promised(() => {
    const opts = callOptions(callOpts);
    const { size, samples } = checkTable(options);
    const hit = cached(size, samples);
    if (hit) return runCalls([], opts).then(() => hit);
    const data = new Float32Array(size * size * 2);
    const core = loadCore();
    return runCalls([{ weight: 1, call: (progress, stop) => core.brdf(progress, stop, size, samples, data) }], opts).then(() => {
      keep(size, samples, data);
      return { width: size, height: size, data };
    });
  });
}

/** 16-bit RGB pixels (R = scale, G = bias, B = 0), rows flipped so the lowest roughness is the bottom row. */
function brdfLutToRgb16(lut) {
  const { width, height, data } = lut;
  const out = new Uint16Array(width * height * 3);
  for (let j = 0; j < height; j++) {
    const row = height - 1 - j;
    for (let i = 0; i < width; i++) {
      const s = (j * width + i) * 2;
      const d = (row * width + i) * 3;
      out[d] = Math.round(Math.min(1, Math.max(0, data[s])) * 65535);
      out[d + 1] = Math.round(Math.min(1, Math.max(0, data[s + 1])) * 65535);
    }
  }
  return out;
}

module.exports = { brdfIntegrate, brdfLut, brdfLutAsync, brdfLutToRgb16, DEFAULT_SAMPLES };
