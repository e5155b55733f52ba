'use strict';
// Photo-like equirectangular maps for the bake benchmarks: a sky gradient
// over a darker ground, clouds and texture from a few octaves of value noise,
// a per-texel grain as a camera gives, and small suns thousands of times
// brighter than the sky. Deterministic for a seed, written as .hdr files into
// a folder the caller names (a temporary one: they are never committed).
const fs = require('node:fs');
const path = require('node:path');

// mulberry32: a small seeded generator, enough for test pictures.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Octaves of value noise on a coarse lattice (wrapping in x), summed into a
// gw x gh grid that the map then samples bilinearly.
function noiseGrid(gw, gh, rnd) {
  const grid = new Float32Array(gw * gh);
  let amp = 1;
  for (let cells = 4; cells <= gw / 2; cells *= 2, amp *= 0.55) {
    const cw = cells, ch = Math.max(2, cells / 2);
    const lattice = Float32Array.from({ length: cw * (ch + 1) }, () => rnd() * 2 - 1);
    for (let y = 0; y < gh; y++) {
      const fy = (y / gh) * ch, y0 = Math.floor(fy), ty = fy - y0;
      const sy = ty * ty * (3 - 2 * ty);
      for (let x = 0; x < gw; x++) {
        const fx = (x / gw) * cw, x0 = Math.floor(fx), tx = fx - x0;
        const sx = tx * tx * (3 - 2 * tx);
        const x1 = (x0 + 1) % cw;
        const a = lattice[y0 * cw + x0], b = lattice[y0 * cw + x1];
        const c = lattice[(y0 + 1) * cw + x0], d = lattice[(y0 + 1) * cw + x1];
        grid[y * gw + x] += amp * (a + (b - a) * sx + (c + (d - c) * sx - a - (b - a) * sx) * sy);
      }
    }
  }
  return grid;
}

/** A width x height photo-like map { width, height, data } for `seed`. */
function photoLikeMap(width, height, seed = 1) {
  const rnd = random(seed);
  const gw = Math.min(1024, width), gh = Math.max(2, gw / 2);
  const clouds = noiseGrid(gw, gh, rnd);
  const data = new Float32Array(width * height * 3);
  const suns = Array.from({ length: 1 + Math.floor(rnd() * 3) }, () => ({
    x: rnd() * width, y: (0.1 + rnd() * 0.3) * height, r: (0.003 + rnd() * 0.006) * width, power: 2000 + rnd() * 40000,
  }));
  const tint = [0.8 + rnd() * 0.4, 0.9 + rnd() * 0.2, 1 + rnd() * 0.4];
  for (let y = 0; y < height; y++) {
    const v = (y + 0.5) / height;
    const gy = Math.min(gh - 1, Math.floor(v * gh));
    for (let x = 0; x < width; x++) {
      const gx = Math.min(gw - 1, Math.floor(((x + 0.5) / width) * gw));
      const n = clouds[gy * gw + gx];
      const grain = 1 + (rnd() - 0.5) * 0.12;
      let r, g, b;
      if (v < 0.5) {
        // Sky: deep blue overhead to a pale horizon, clouds brighter and greyer.
        const h = v / 0.5;
        const c = Math.max(0, n) * 1.6;
        r = (0.15 + 0.85 * h * h + c) * tint[0];
        g = (0.3 + 0.7 * h * h + c) * tint[1];
        b = (0.9 + 0.3 * h + c) * tint[2];
      } else {
        // Ground: darker, textured.
        const t = 0.35 + 0.3 * n;
        r = 0.3 * t; g = 0.25 * t; b = 0.18 * t;
      }
      const o = (y * width + x) * 3;
      data[o] = Math.max(0, r * grain); data[o + 1] = Math.max(0, g * grain); data[o + 2] = Math.max(0, b * grain);
    }
  }
  for (const s of suns) {
    for (let y = Math.max(0, Math.floor(s.y - s.r)); y <= Math.min(height - 1, Math.ceil(s.y + s.r)); y++) {
      for (let dx = -Math.ceil(s.r); dx <= Math.ceil(s.r); dx++) {
        const d = Math.hypot(dx, y - s.y);
        if (d > s.r) continue;
        const x = ((Math.floor(s.x) + dx) % width + width) % width;
        const o = (y * width + x) * 3;
        const k = s.power * (1 - (d / s.r) ** 4);
        data[o] += k; data[o + 1] += k * 0.95; data[o + 2] += k * 0.85;
      }
    }
  }
  return { width, height, data };
}

/**
 * Writes `count` photo-like .hdr maps of width x height into dir (made if
 * missing; files already there are kept) and returns their paths.
 */
function writePhotoLikeMaps(dir, count, width, height, { seed = 1, writeHdr = require('..').writeHdr } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 0; i < count; i++) {
    const file = path.join(dir, `photo-${width}x${height}-${seed + i}.hdr`);
    if (!fs.existsSync(file)) {
      const tmp = `${file}.${process.pid}.tmp`;
      fs.writeFileSync(tmp, writeHdr(photoLikeMap(width, height, seed + i)));
      fs.renameSync(tmp, file);
    }
    files.push(file);
  }
  return files;
}

module.exports = { photoLikeMap, writePhotoLikeMaps, random };
