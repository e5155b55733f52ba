'use strict';
// Tone-mapped previews and the contact sheet of a bake.
const { previewPng, toneMap, encodePng8 } = require('../formats/png');

// Bilinear resize for previews only.
function resize(map, w, h) {
  const out = new Float32Array(w * h * 3);
  for (let y = 0; y < h; y++) {
    const fy = Math.min(map.height - 1, Math.max(0, ((y + 0.5) * map.height) / h - 0.5));
    const y0 = Math.floor(fy), y1 = Math.min(map.height - 1, y0 + 1), ty = fy - y0;
    for (let x = 0; x < w; x++) {
      const fx = Math.min(map.width - 1, Math.max(0, ((x + 0.5) * map.width) / w - 0.5));
      const x0 = Math.floor(fx), x1 = Math.min(map.width - 1, x0 + 1), tx = fx - x0;
      for (let c = 0; c < 3; c++) {
        const p = (yy, xx) => map.data[(yy * map.width + xx) * 3 + c];
        const top = p(y0, x0) + (p(y0, x1) - p(y0, x0)) * tx;
        const bot = p(y1, x0) + (p(y1, x1) - p(y1, x0)) * tx;
        out[(y * w + x) * 3 + c] = top + (bot - top) * ty;
      }
    }
  }
  return { width: w, height: h, data: out };
}

function contactSheet(tiles, { tileWidth = 256, tileHeight = 128, columns = 4, gap = 4 } = {}) {
  const rows = Math.ceil(tiles.length / columns);
  const W = columns * tileWidth + (columns + 1) * gap;
  const H = rows * tileHeight + (rows + 1) * gap;
  const sheet = Buffer.alloc(W * H * 3, 24);
  tiles.forEach((tile, k) => {
    const ox = gap + (k % columns) * (tileWidth + gap) + Math.floor((tileWidth - tile.width) / 2);
    const oy = gap + Math.floor(k / columns) * (tileHeight + gap) + Math.floor((tileHeight - tile.height) / 2);
    for (let y = 0; y < tile.height; y++) {
      tile.rgb.copy(sheet, ((oy + y) * W + ox) * 3, y * tile.width * 3, (y + 1) * tile.width * 3);
    }
  });
  return encodePng8(W, H, sheet);
}

// The BRDF table as a 128 x 128 tile, roughness 0 at the bottom.
function lutTile(lut) {
  const lutRgb = Buffer.alloc(128 * 128 * 3);
  const rgb = Float32Array.from({ length: lut.width * lut.height * 3 }, (_, i) =>
    i % 3 === 2 ? 0 : lut.data[Math.floor(i / 3) * 2 + (i % 3)],
  );
  const lutSmall = resize({ width: lut.width, height: lut.height, data: rgb }, 128, 128);
  for (let y = 0; y < 128; y++) {
    for (let x = 0; x < 128 * 3; x++) lutRgb[(127 - y) * 384 + x] = Math.round(Math.min(1, Math.max(0, lutSmall.data[y * 384 + x])) * 255);
  }
  return { width: 128, height: 128, rgb: lutRgb };
}

/** [{ file, encode() }] of the previews and the contact sheet. */
function encodePreviews(maps, lut, files, look) {
  const out = maps.map((map, i) => ({ file: files.previews[i], encode: () => previewPng(map, look) }));
  const sheet = () => {
    const tiles = maps.map((map) => ({ width: 256, height: 128, rgb: toneMap(resize(map, 256, 128), look) }));
    tiles.push(lutTile(lut));
    return contactSheet(tiles);
  };
  out.push({ file: files.contactSheet, encode: sheet });
  return out;
}

module.exports = { encodePreviews, resize, contactSheet };
