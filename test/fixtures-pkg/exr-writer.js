'use strict';
// Minimal scanline OpenEXR writer for test fixtures: R, G, B channels, half or
// float, compression none, RLE, ZIPS or ZIP.
const zlib = require('node:zlib');
const { toHalf } = require('../../lib/formats/ktx2');

const COMPRESSION = { none: [0, 1], rle: [1, 1], zips: [2, 1], zip: [3, 16] };

function attr(name, type, value) {
  const size = Buffer.alloc(4);
  size.writeInt32LE(value.length, 0);
  return Buffer.concat([Buffer.from(name + '\0' + type + '\0', 'latin1'), size, value]);
}

function ints(...v) {
  const b = Buffer.alloc(4 * v.length);
  v.forEach((x, i) => b.writeInt32LE(x, 4 * i));
  return b;
}

function floats(...v) {
  const b = Buffer.alloc(4 * v.length);
  v.forEach((x, i) => b.writeFloatLE(x, 4 * i));
  return b;
}

// OpenEXR's byte reordering and delta predictor shared by RLE and ZIP.
function preprocess(raw) {
  const t = Buffer.alloc(raw.length);
  const half = Math.floor((raw.length + 1) / 2);
  for (let i = 0, a = 0, b = half; i < raw.length; i++) {
    if (i % 2 === 0) t[a++] = raw[i]; else t[b++] = raw[i];
  }
  let prev = t[0];
  for (let i = 1; i < t.length; i++) {
    const cur = t[i];
    t[i] = (cur - prev + 128 + 256) & 255;
    prev = cur;
  }
  return t;
}

function rle(src) {
  const out = [];
  let i = 0;
  while (i < src.length) {
    let run = 1;
    while (i + run < src.length && run < 128 && src[i + run] === src[i]) run++;
    if (run >= 3) {
      out.push(run - 1, src[i]);
      i += run;
    } else {
      let j = i;
      while (j < src.length && j - i < 127 && !(j + 2 < src.length && src[j] === src[j + 1] && src[j] === src[j + 2])) j++;
      out.push((256 - (j - i)) & 255, ...src.subarray(i, j));
      i = j;
    }
  }
  return Buffer.from(out);
}

/** EXR bytes of { width, height, data: Float32Array RGB }, type 'half' | 'float'. */
function writeExr({ width, height, data }, { type = 'half', compression = 'none' } = {}) {
  const [code, linesPerBlock] = COMPRESSION[compression];
  const pixelType = type === 'half' ? 1 : 2;
  const bytes = type === 'half' ? 2 : 4;
  const chlist = Buffer.concat([...['B', 'G', 'R'].map((n) => Buffer.concat([Buffer.from(n + '\0'), ints(pixelType), Buffer.from([0, 0, 0, 0]), ints(1, 1)])), Buffer.from([0])]);
  const header = Buffer.concat([
    Buffer.from([0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0]),
    attr('channels', 'chlist', chlist),
    attr('compression', 'compression', Buffer.from([code])),
    attr('dataWindow', 'box2i', ints(0, 0, width - 1, height - 1)),
    attr('displayWindow', 'box2i', ints(0, 0, width - 1, height - 1)),
    attr('lineOrder', 'lineOrder', Buffer.from([0])),
    attr('pixelAspectRatio', 'float', floats(1)),
    attr('screenWindowCenter', 'v2f', floats(0, 0)),
    attr('screenWindowWidth', 'float', floats(1)),
    Buffer.from([0]),
  ]);
  const blocks = [];
  for (let y0 = 0; y0 < height; y0 += linesPerBlock) {
    const lines = Math.min(linesPerBlock, height - y0);
    const raw = Buffer.alloc(lines * width * 3 * bytes);
    let o = 0;
    for (let y = y0; y < y0 + lines; y++) {
      for (const c of [2, 1, 0]) {
        for (let x = 0; x < width; x++) {
          const v = data[(y * width + x) * 3 + c];
          if (bytes === 2) raw.writeUInt16LE(toHalf(v), o); else raw.writeFloatLE(v, o);
          o += bytes;
        }
      }
    }
    let packed = raw;
    if (compression === 'rle') packed = rle(preprocess(raw));
    else if (compression === 'zip' || compression === 'zips') packed = zlib.deflateSync(preprocess(raw));
    if (packed.length >= raw.length) packed = raw;
    blocks.push(Buffer.concat([ints(y0, packed.length), packed]));
  }
  const table = Buffer.alloc(8 * blocks.length);
  let offset = header.length + table.length;
  blocks.forEach((b, i) => { table.writeBigUInt64LE(BigInt(offset), 8 * i); offset += b.length; });
  return Buffer.concat([header, table, ...blocks]);
}

module.exports = { writeExr };
