'use strict';
// The package's former JavaScript encoders and decoders, kept here as the
// oracles of the native ones: PNG rows through the filter heuristic and
// node:zlib's deflateSync, .hdr scanlines read and written, the lat-long map
// of a cube. The native code must give their bytes and bits exactly.
const zlib = require('node:zlib');
const { floatToRgbe } = require('../../lib/formats/hdr');

// ---- PNG ----

const CRC_TABLE = Int32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});

function crc32(bytes) {
  let c = -1;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function filterRow(f, row, up, bpp, out, at) {
  let sum = 0;
  for (let i = 0; i < row.length; i++) {
    const a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
    let p = 0;
    if (f === 1) p = a;
    else if (f === 2) p = b;
    else if (f === 3) p = (a + b) >> 1;
    else if (f === 4) {
      const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
      p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    const v = (row[i] - p) & 0xff;
    out[at + i] = v;
    sum += v < 128 ? v : 256 - v;
  }
  return sum;
}

/** PNG bytes of raw rows (8-bit, or 16-bit big-endian samples), 3 or 4 channels. */
function encodePng(width, height, bitDepth, raw, channels) {
  const bpp = channels * (bitDepth / 8);
  const rowBytes = width * bpp;
  const filtered = Buffer.alloc((rowBytes + 1) * height);
  const trial = Buffer.alloc(rowBytes);
  const zero = Buffer.alloc(rowBytes);
  for (let y = 0; y < height; y++) {
    const row = raw.subarray(y * rowBytes, (y + 1) * rowBytes);
    const up = y > 0 ? raw.subarray((y - 1) * rowBytes, y * rowBytes) : zero;
    const at = y * (rowBytes + 1) + 1;
    let best = filterRow(0, row, up, bpp, filtered, at);
    for (let f = 1; f < 5; f++) {
      const sum = filterRow(f, row, up, bpp, trial, 0);
      if (sum < best) {
        best = sum;
        filtered[at - 1] = f;
        trial.copy(filtered, at);
      }
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = bitDepth;
  ihdr[9] = channels === 4 ? 6 : 2;
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(filtered, { level: 6 })), chunk('IEND', Buffer.alloc(0))]);
}

// ---- .hdr ----

function encodeChannelRle(src, from, width, out, pos) {
  let x = 0;
  while (x < width) {
    let runStart = x;
    let runLen = 0;
    while (runStart < width) {
      runLen = 1;
      const v = src[from + runStart * 4];
      while (runStart + runLen < width && runLen < 127 && src[from + (runStart + runLen) * 4] === v) runLen++;
      if (runLen >= 3) break;
      runStart += runLen;
    }
    if (runLen < 3) runStart = width;
    while (x < runStart) {
      const n = Math.min(128, runStart - x);
      out[pos++] = n;
      for (let k = 0; k < n; k++) out[pos++] = src[from + (x + k) * 4];
      x += n;
    }
    if (runStart < width) {
      out[pos++] = 128 + runLen;
      out[pos++] = src[from + runStart * 4];
      x = runStart + runLen;
    }
  }
  return pos;
}

/** .hdr bytes of float RGB (Float32Array), as the JavaScript writer made them. */
function writeHdr({ width, height, data }, { rle = true } = {}) {
  const rgbe = floatToRgbe(data, width * height);
  const head = Buffer.from(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`, 'latin1');
  if (!(rle && width >= 8 && width <= 0x7fff)) return Buffer.concat([head, Buffer.from(rgbe.buffer, rgbe.byteOffset, width * height * 4)]);
  const chunks = [head];
  const line = Buffer.alloc(4 + 8 * width);
  line[0] = 2; line[1] = 2; line[2] = width >> 8; line[3] = width & 0xff;
  for (let y = 0; y < height; y++) {
    let pos = 4;
    for (let c = 0; c < 4; c++) pos = encodeChannelRle(rgbe, y * width * 4 + c, width, line, pos);
    chunks.push(Buffer.from(line.subarray(0, pos)));
  }
  return Buffer.concat(chunks);
}

/** The scanlines from pos as RGBE bytes, or throws the reader's message. */
function readScanlines(buf, pos, width, height) {
  const out = new Uint8Array(width * height * 4);
  const end = buf.length;
  for (let y = 0; y < height; y++) {
    const outOff = y * width * 4;
    const isNewRle = width >= 8 && width <= 0x7fff && pos + 4 <= end && buf[pos] === 2 && buf[pos + 1] === 2 && (buf[pos + 2] & 0x80) === 0;
    if (isNewRle) {
      const w = (buf[pos + 2] << 8) | buf[pos + 3];
      if (w !== width) throw new RangeError(`corrupt .hdr: scanline width ${w}, expected ${width}`);
      pos += 4;
      for (let c = 0; c < 4; c++) {
        let x = 0;
        while (x < width) {
          if (pos >= end) throw new RangeError('corrupt .hdr: file ends inside a scanline');
          let count = buf[pos++];
          if (count > 128) {
            count -= 128;
            if (x + count > width || pos >= end) throw new RangeError('corrupt .hdr: bad run');
            const v = buf[pos++];
            for (let k = 0; k < count; k++) out[outOff + (x++) * 4 + c] = v;
          } else {
            if (count === 0 || x + count > width || pos + count > end) throw new RangeError('corrupt .hdr: bad literal run');
            for (let k = 0; k < count; k++) out[outOff + (x++) * 4 + c] = buf[pos++];
          }
        }
      }
      continue;
    }
    let x = 0;
    let shift = 0;
    while (x < width) {
      if (pos + 4 > end) throw new RangeError('corrupt .hdr: file ends inside a scanline');
      const r = buf[pos], g = buf[pos + 1], b = buf[pos + 2], e = buf[pos + 3];
      pos += 4;
      if (r === 1 && g === 1 && b === 1) {
        if (x === 0) throw new RangeError('corrupt .hdr: repeat with no previous pixel');
        const count = e << shift;
        if (x + count > width) throw new RangeError('corrupt .hdr: bad repeat');
        const p = outOff + (x - 1) * 4;
        for (let k = 0; k < count; k++, x++) out.copyWithin(outOff + x * 4, p, p + 4);
        shift += 8;
      } else {
        const o = outOff + (x++) * 4;
        out[o] = r; out[o + 1] = g; out[o + 2] = b; out[o + 3] = e;
        shift = 0;
      }
    }
  }
  return out;
}

// ---- Lat-long maps of cubes ----

function faceOf(x, y, z) {
  const gx = -x, ax = Math.abs(gx), ay = Math.abs(y), az = Math.abs(z);
  if (ax >= ay && ax >= az) return gx > 0 ? [0, -z / ax, -y / ax] : [1, z / ax, -y / ax];
  if (ay >= az) return y > 0 ? [2, gx / ay, z / ay] : [3, gx / ay, -z / ay];
  return z > 0 ? [4, gx / az, -y / az] : [5, -gx / az, -y / az];
}

function cubeToLatLong(cube, width, height) {
  const n = cube.faceSize;
  const data = new Float32Array(width * height * 3);
  for (let y = 0; y < height; y++) {
    const theta = (Math.PI * (y + 0.5)) / height;
    const st = Math.sin(theta), ct = Math.cos(theta);
    for (let x = 0; x < width; x++) {
      const phi = -Math.PI + (2 * Math.PI * (x + 0.5)) / width;
      const [f, s, t] = faceOf(st * Math.cos(phi), ct, st * Math.sin(phi));
      const fi = Math.min(n - 1, Math.max(0, ((s + 1) * n) / 2 - 0.5));
      const fj = Math.min(n - 1, Math.max(0, ((t + 1) * n) / 2 - 0.5));
      const i0 = Math.floor(fi), j0 = Math.floor(fj);
      const i1 = Math.min(n - 1, i0 + 1), j1 = Math.min(n - 1, j0 + 1);
      const ti = fi - i0, tj = fj - j0;
      const face = cube.faces[f];
      for (let c = 0; c < 3; c++) {
        const p = (j, i) => face[(j * n + i) * 3 + c];
        const top = p(j0, i0) + (p(j0, i1) - p(j0, i0)) * ti;
        const bottom = p(j1, i0) + (p(j1, i1) - p(j1, i0)) * ti;
        data[(y * width + x) * 3 + c] = top + (bottom - top) * tj;
      }
    }
  }
  return { width, height, data };
}

module.exports = { encodePng, writeHdr, readScanlines, cubeToLatLong };
