'use strict';
// PlayCanvas: the environment atlas that `app.scene.envAtlas` takes (the
// layout and RGBP encoding of EnvLighting.generateAtlas, each slot filtered
// exactly), a skybox cube of RGBP faces for `app.scene.skybox`, and the
// harmonics that `StandardMaterial#ambientSH` takes.
//
// PlayCanvas's world and the map: PlayCanvas samples an equirectangular
// texture at u = atan2(x, z) / 2 pi + 1/2 and every cube at (-x, y, z), so
// the world direction w shows the map's direction (w.z, w.y, -w.x), a
// quarter turn about y from the bake's own cubes. Its atlas is itself
// equirectangular and its texel (u, v) shows the map's direction at the same
// (u, v) of the map, so the atlas's slots are filtered at their own texels.
const path = require('node:path');
const { encodePngRgba8 } = require('../formats/png');
const { packedPngJob } = require('../formats/rgbd');
const { reorient, faceWalk } = require('./cube');

// generateAtlas's 512 x 512 layout, rectangles [x, y, width, height] from the
// first row (+y at the top of each slot), each with a seam of one texel
// round its inside: mirror-sharp levels 0-5 down the diagonal, GGX levels 1-6
// below the first, the ambient (E / pi) beside them.
const ATLAS_SIZE = 512;
const SEAM = 1;

// generateAtlas's GGX levels: specular power 2048 >> 2k, roughness
// 1 - log2(power) / 11 (alpha = roughness^2), so 2/11, 4/11 ... 10/11 and 1.
function levelRoughness(k) {
  return 1 - Math.log2(Math.max(1, 2048 >> (2 * k))) / 11;
}

function atlasSlots() {
  const slots = [];
  let rect = [0, 0, 512, 256];
  for (let level = 0; level < 6; level++) {
    slots.push({ kind: 'mirror', level, rect });
    rect = [rect[0] + rect[3], rect[1] + rect[3], rect[2] / 2, rect[3] / 2];
  }
  rect = [0, 256, 256, 128];
  for (let level = 1; level <= 6; level++) {
    slots.push({ kind: 'specular', level, roughness: levelRoughness(level), rect });
    rect = [0, rect[1] + rect[3], rect[2] / 2, rect[3] / 2];
  }
  slots.push({ kind: 'irradiance', level: 0, rect: [128, 384, 64, 32] });
  return slots;
}

// Texel (i, j) of a slot shows (u, v) = ((i + 1/2 - seam) / inner width,
// (j + 1/2 - seam) / inner height); seam texels reach past the wrap and over
// the poles.
function slotGrid(rect) {
  const [, , w, h] = rect;
  const iw = w - 2 * SEAM, ih = h - 2 * SEAM;
  return { columns: w, rows: h, u0: -SEAM / iw, du: 1 / iw, v0: -SEAM / ih, dv: 1 / ih };
}

// Texels of a slot in 4 x 4 blocks, so that neighbours share their texels in the filter.
function blockOrder(columns, rows) {
  const order = [];
  for (let bj = 0; bj < rows; bj += 4) {
    for (let bi = 0; bi < columns; bi += 4) {
      for (let j = bj; j < Math.min(rows, bj + 4); j++) for (let i = bi; i < Math.min(columns, bi + 4); i++) order.push(j * columns + i);
    }
  }
  return order;
}

// The map's unit direction at normalised (u, v), v past a pole included.
function mapDirection(u, v) {
  const theta = Math.PI * v, phi = -Math.PI + 2 * Math.PI * u;
  return [Math.sin(theta) * Math.cos(phi), Math.cos(theta), Math.sin(theta) * Math.sin(phi)];
}

function slotDirections(rect) {
  const g = slotGrid(rect);
  const order = blockOrder(g.columns, g.rows);
  const dirs = new Float32Array(order.length * 3);
  order.forEach((t, k) => {
    const i = t % g.columns, j = (t - i) / g.columns;
    dirs.set(mapDirection(g.u0 + (i + 0.5) * g.du, g.v0 + (j + 0.5) * g.dv), k * 3);
  });
  return { dirs, order };
}

/**
 * What the filtering core computes for the atlas: `directions` and `patches`
 * entries of a filterCubes plan, and `assemble(result, firstDirection,
 * firstPatch)` that lays the results out as the atlas's linear RGB texels.
 */
function atlasPlan() {
  const slots = atlasSlots();
  const directions = [];
  const patches = [];
  const pending = slots.map((slot) => {
    if (slot.kind === 'mirror') {
      patches.push(slotGrid(slot.rect));
      return { slot, patch: patches.length - 1 };
    }
    const { dirs, order } = slotDirections(slot.rect);
    directions.push(slot.kind === 'specular' ? { kind: 'specular', roughness: slot.roughness, directions: dirs } : { kind: 'irradiance', directions: dirs });
    return { slot, direction: directions.length - 1, order };
  });
  // Each result's texels go to fixed places of the atlas: the atlas texel of
  // every one, worked out once.
  const places = pending.map((p) => {
    const [x0, y0, w, h] = p.slot.rect;
    const at = (t) => { const i = t % w, j = (t - i) / w; return (y0 + j) * ATLAS_SIZE + x0 + i; };
    return Int32Array.from(p.patch !== undefined ? { length: w * h } : p.order, (t, k) => at(p.patch !== undefined ? k : t));
  });
  function assemble(result, firstDirection = 0, firstPatch = 0) {
    const rgb = new Float32Array(ATLAS_SIZE * ATLAS_SIZE * 3);
    pending.forEach((p, k) => {
      const data = p.patch !== undefined ? result.patches[firstPatch + p.patch].data : result.directions[firstDirection + p.direction];
      const to = places[k];
      for (let t = 0; t < to.length; t++) {
        const a = to[t] * 3;
        rgb[a] = data[3 * t];
        rgb[a + 1] = data[3 * t + 1];
        rgb[a + 2] = data[3 * t + 2];
      }
    });
    return { width: ATLAS_SIZE, height: ATLAS_SIZE, data: rgb };
  }
  return { slots, directions, patches, assemble };
}

/**
 * RGBP bytes of linear RGB texels, as PlayCanvas decodes them:
 * linear = (rgb (8 - 7 a))^2 per channel. Each texel takes the largest a
 * (the finest steps) whose multiplier still holds its brightest channel, and
 * the channels round to nearest; above 64 a channel saturates, as in
 * PlayCanvas's own atlas.
 */
function encodeRgbp(rgb, texels = rgb.length / 3) {
  const out = new Uint8Array(texels * 4);
  for (let t = 0; t < texels; t++) {
    const g = [0, 1, 2].map((c) => { const v = rgb[t * 3 + c]; return v > 0 ? Math.sqrt(v) : 0; });
    const top = Math.min(8, Math.max(1, g[0], g[1], g[2]));
    const a = Math.floor(((8 - top) / 7) * 255 + 1e-9);
    const m = 8 - (7 * a) / 255;
    for (let c = 0; c < 3; c++) out[t * 4 + c] = Math.min(255, Math.round((g[c] / m) * 255));
    out[t * 4 + 3] = a;
  }
  return out;
}

/** Linear RGB of RGBP bytes, as PlayCanvas's decodeRGBP reads them. */
function decodeRgbp(bytes, texels = bytes.length / 4) {
  const out = new Float32Array(texels * 3);
  for (let t = 0; t < texels; t++) {
    const m = 8 - (7 * bytes[t * 4 + 3]) / 255;
    for (let c = 0; c < 3; c++) out[t * 3 + c] = ((bytes[t * 4 + c] / 255) * m) ** 2;
  }
  return out;
}

/** playcanvas/envAtlas.png of the atlas's linear texels. */
function atlasPng(atlas) {
  return encodePngRgba8(atlas.width, atlas.height, encodeRgbp(atlas.data));
}


/**
 * The skybox's faces (GL order, as a PlayCanvas cubemap takes them) from the
 * bake's level 0 cube: PlayCanvas's texel at GL direction g shows the map's
 * (g.z, g.y, g.x), the bake's texel at g' the map's (-g'.x, g'.y, g'.z), so
 * the faces are the bake's at g' = (-g.z, g.y, g.x), moved, not resampled.
 */
const SKYBOX_AXES = ([x, y, z]) => [-z, y, x];
function skyboxCube(level0) {
  return reorient(level0, SKYBOX_AXES);
}

const SQRT_PI = Math.sqrt(Math.PI);
const K0 = 1 / (2 * SQRT_PI), K1 = Math.sqrt(3 / (4 * Math.PI)), K2 = Math.sqrt(15 / Math.PI) / 2;
const K20 = Math.sqrt(5 / Math.PI) / 4, K22 = Math.sqrt(15 / Math.PI) / 4;

/**
 * ambientSH for PlayCanvas from the bake's three.js harmonics (radiance in
 * the orthonormal basis (1, y, z, x, xy, yz, 3z^2 - 1, xz, x^2 - y^2) of the
 * map's axes): 27 numbers, nine RGB coefficients c such that
 *   c0 + c1 x + c2 y + c3 z + c4 xz + c5 zy + c6 yx + c7 (3z^2 - 1) + c8 (x^2 - y^2)
 * at PlayCanvas's world normal (x, y, z) is E / pi, the light of a white
 * Lambert surface: the cosine convolution (pi, 2 pi / 3, pi / 4 per band, over
 * pi) and the basis constants premultiplied, the map's axes (w.z, w.y, -w.x).
 */
function ambientSh(three) {
  const out = new Array(27);
  for (let c = 0; c < 3; c++) {
    const L = (k) => three[3 * k + c];
    // E / pi as a polynomial in the map's direction m, band by band.
    const a0 = K0 * L(0);
    const ay = (2 / 3) * K1 * L(1), az = (2 / 3) * K1 * L(2), ax = (2 / 3) * K1 * L(3);
    const axy = 0.25 * K2 * L(4), ayz = 0.25 * K2 * L(5), azz = 0.25 * K20 * L(6), axz = 0.25 * K2 * L(7), ad = 0.25 * K22 * L(8);
    // m = (w.z, w.y, -w.x): m.x m.y = zy, m.y m.z = -yx, m.x m.z = -xz,
    // 3 m.z^2 - 1 = 3x^2 - 1 = -(3z^2 - 1) / 2 + 3 (x^2 - y^2) / 2 and
    // m.x^2 - m.y^2 = z^2 - y^2 = (3z^2 - 1) / 2 + (x^2 - y^2) / 2 on the unit sphere.
    const pc = [
      a0,
      -az, // x
      ay, // y
      ax, // z
      -axz, // xz
      axy, // zy
      -ayz, // yx
      -azz / 2 + ad / 2, // 3z^2 - 1
      (3 * azz) / 2 + ad / 2, // x^2 - y^2
    ];
    pc.forEach((v, k) => { out[3 * k + c] = v; });
  }
  return out;
}

const FACES = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];
const ATLAS_FILE = path.join('playcanvas', 'envAtlas.png');
const SKYBOX_FILES = FACES.map((f) => path.join('playcanvas', 'skybox', `${f}.png`));

// The atlas's jobs are the same for every bake: made once.
let shared = null;
const layout = () => (shared = shared || atlasPlan());

// The PNGs are encoded natively with the bake's other files, their RGBP
// bytes packed on the pool; the skybox's faces are read from the bake's
// level 0 turned as skyboxCube turns it.
function files(plan, result) {
  const level0 = result.chain[0];
  const n = level0.faceSize;
  const atlas = layout().assemble(result);
  return [
    { file: ATLAS_FILE, job: packedPngJob(ATLAS_SIZE, ATLAS_SIZE, 'rgbp', atlas.data) },
    ...SKYBOX_FILES.map((file, f) => {
      const walk = faceWalk(n, f, SKYBOX_AXES);
      return { file, job: packedPngJob(n, n, 'rgbp', level0.faces[walk.face], walk) };
    }),
  ];
}

const SH_ABOUT =
  'playcanvas: 27 numbers for material.ambientSH = new Float32Array(playcanvas) (a PlayCanvas StandardMaterial): nine RGB coefficients in its order (1, x, y, z, xz, zy, yx, 3z^2 - 1, x^2 - y^2) of its world normal, premultiplied (basis constants and cosine convolution), giving E / pi, the light of a white Lambert surface, as the atlas\'s ambient does; the world as PlayCanvas shows the source map (its direction (w.z, w.y, -w.x) at world direction w). From the exact projection, as three.';

module.exports = {
  name: 'playcanvas',
  loadLine: "app.scene.envAtlas = envAtlas.resource; // new pc.Asset('envAtlas', 'texture', { url: 'playcanvas/envAtlas.png' }, { type: 'rgbp', mipmaps: false })",
  cubes: () => [],
  directions: () => layout().directions,
  patches: () => layout().patches,
  names: () => [ATLAS_FILE, ...SKYBOX_FILES],
  files,
  sh: (result) => ({ about: SH_ABOUT, value: ambientSh(Array.from(result.harmonics)) }),
  // For tests and tools.
  ATLAS_SIZE,
  SEAM,
  FACES,
  atlasSlots,
  atlasPlan,
  slotGrid,
  levelRoughness,
  mapDirection,
  encodeRgbp,
  decodeRgbp,
  atlasPng,
  skyboxCube,
  ambientSh,
};
