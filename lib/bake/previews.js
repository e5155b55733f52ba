'use strict';
// Tone-mapped previews and the contact sheet of a bake. Every preview is at
// most `previewSize` wide (the map's area averaged down to it); the contact
// sheet's tiles are bilinear 256 x 128 resizes of the full maps. Resizing and
// tone mapping run in one native call on the pool; the PNGs are encoding jobs
// for the bake's one call for all its files.
const { toneJobs, lookOf, pngJob } = require('../formats/png');
const { encodeEntries } = require('./encode');

const RESIZE = { none: 0, area: 1, bilinear: 2 };
const TILE = { width: 256, height: 128 };

function contactSheet(tiles, { tileWidth = TILE.width, tileHeight = TILE.height, columns = 4, gap = 4 } = {}) {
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
  return { width: W, height: H, rgb: sheet };
}

// The BRDF table as a 128 x 128 tile, roughness 0 at the bottom: scale and
// bias as red and green, each the bilinear resize (rounded to float32, as
// resize stores it) clamped to [0, 1]. The same for every bake of a table
// size, so made once.
const lutTiles = new Map();
function lutTile(lut) {
  const key = `${lut.width}x${lut.height}`;
  const kept = lutTiles.get(key);
  if (kept && kept.data.every((v, i) => v === lut.data[i])) return kept.tile;
  const { width: w, height: h, data } = lut;
  const rgb = Buffer.alloc(128 * 128 * 3);
  for (let y = 0; y < 128; y++) {
    const fy = Math.min(h - 1, Math.max(0, ((y + 0.5) * h) / 128 - 0.5));
    const y0 = Math.floor(fy), y1 = Math.min(h - 1, y0 + 1), ty = fy - y0;
    for (let x = 0; x < 128; x++) {
      const fx = Math.min(w - 1, Math.max(0, ((x + 0.5) * w) / 128 - 0.5));
      const x0 = Math.floor(fx), x1 = Math.min(w - 1, x0 + 1), tx = fx - x0;
      for (let c = 0; c < 2; c++) {
        const a = data[(y0 * w + x0) * 2 + c], b = data[(y0 * w + x1) * 2 + c];
        const d = data[(y1 * w + x0) * 2 + c], e = data[(y1 * w + x1) * 2 + c];
        const top = a + (b - a) * tx;
        const bot = d + (e - d) * tx;
        const v = Math.fround(top + (bot - top) * ty);
        rgb[(127 - y) * 384 + x * 3 + c] = Math.round(Math.min(1, Math.max(0, v)) * 255);
      }
    }
  }
  const tile = { width: 128, height: 128, rgb };
  lutTiles.set(key, { data: lut.data.slice(), tile });
  return tile;
}

/** The size of a map's preview: at most `most` wide, the height in proportion (at least 1). */
function previewSizeOf(map, most) {
  if (map.width <= most) return { width: map.width, height: map.height };
  return { width: most, height: Math.max(1, Math.round((map.height * most) / map.width)) };
}

// A tone-mapping job of the native call: the map resized to width x height.
// A map of SH matrices ({ width, height, matrices }) is rendered row by row.
function toneJob(map, width, height, resizeKind) {
  const kind = width === map.width && height === map.height ? RESIZE.none : resizeKind;
  const out = Buffer.alloc(width * height * 3);
  const source = map.matrices ? { matrices: map.matrices } : { data: map.data };
  return { ...source, width: map.width, height: map.height, outWidth: width, outHeight: height, resize: kind, out };
}

const previewJob = (map, previewSize) => {
  const size = previewSizeOf(map, previewSize);
  return toneJob(map, size.width, size.height, RESIZE.area);
};
const tileJob = (map) => toneJob(map, TILE.width, TILE.height, RESIZE.bilinear);
const pngOf = (t) => pngJob(t.outWidth, t.outHeight, 8, 3, t.out);

/**
 * The source's preview, made while the cubes are filtered (its deflate is
 * the longest single file of most bakes) and written into the staging:
 * { file, written, tile } with its size and its tile of the contact sheet.
 * options { previewSize, signal, staging }.
 */
async function sourcePreview(source, files, look, { previewSize, signal, staging }) {
  const preview = previewJob(source, previewSize);
  const tile = tileJob(source);
  await toneJobs([preview, tile], lookOf(look), { signal });
  const [{ written }] = await encodeEntries([{ file: files.previews[0], job: pngOf(preview) }], { signal, staging });
  return { file: files.previews[0], written, tile };
}

/**
 * [{ file, job }] of the previews and the contact sheet, job the PNG's native
 * encoding job; the tone mapping itself runs here, on the pool. maps[0] is
 * the source: with options.source (what sourcePreview made) its preview is
 * that one, { file, written }. options { previewSize, signal, source }.
 */
async function previewFiles(maps, lut, files, look, { previewSize, signal, source = null }) {
  const previews = maps.map((map, i) => (i === 0 && source ? null : previewJob(map, previewSize)));
  const tiles = maps.map((map, i) => (i === 0 && source ? null : tileJob(map)));
  await toneJobs([...previews, ...tiles].filter(Boolean), lookOf(look), { signal });
  if (source) tiles[0] = source.tile;
  const sheet = contactSheet([...tiles.map((t) => ({ width: t.outWidth, height: t.outHeight, rgb: t.out })), lutTile(lut)]);
  return [
    ...previews.map((p, i) => (p ? { file: files.previews[i], job: pngOf(p) } : { file: source.file, written: source.written })),
    { file: files.contactSheet, job: pngJob(sheet.width, sheet.height, 8, 3, sheet.rgb) },
  ];
}

module.exports = { previewFiles, sourcePreview };
