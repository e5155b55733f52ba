'use strict';
// File formats and the BRDF table: round trips, hand-made files, messages.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const lib = path.join(__dirname, '..', '..', 'lib');
const hdr = require(path.join(lib, 'formats', 'hdr.js'));
const { readExr } = require(path.join(lib, 'formats', 'exr.js'));
const { HdrError, ExrError } = require(path.join(lib, 'errors.js'));
const png = require(path.join(lib, 'formats', 'png.js'));
const ktx2 = require(path.join(lib, 'formats', 'ktx2.js'));
const brdf = require(path.join(lib, 'api', 'brdf.js'));
const { writeExr } = require(path.join(__dirname, '..', 'fixtures', 'exr-writer.js'));

// Small deterministic generator so fixtures are the same on every run.
function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

// Canonical RGBE pixels (largest mantissa >= 128) with runs and noisy stretches.
function rgbeFixture(width, height, seed) {
  const r = rng(seed);
  const out = new Uint8Array(width * height * 4);
  for (let p = 0; p < width * height; p++) {
    const o = p * 4;
    if (p > 0 && r() < 0.4) { out.copyWithin(o, o - 4, o); continue; }
    if (r() < 0.1) continue; // black pixel
    out[o] = 128 + Math.floor(r() * 128);
    out[o + 1] = Math.floor(r() * 256);
    out[o + 2] = Math.floor(r() * 256);
    out[o + 3] = 100 + Math.floor(r() * 60);
  }
  return out;
}

test('.hdr round trips bit-exactly in RGBE, run-length encoded and flat', () => {
  const cases = [
    { width: 16, height: 9, rle: true },
    { width: 16, height: 9, rle: false },
    { width: 300, height: 3, rle: true }, // literal dumps longer than 128
    { width: 5, height: 4, rle: true },   // too narrow for run-length scanlines
    { width: 33000, height: 1, rle: true }, // too wide for them
  ];
  for (const c of cases) {
    const rgbe = rgbeFixture(c.width, c.height, c.width * 31 + c.height);
    const file = hdr.writeHdrRgbe({ width: c.width, height: c.height, rgbe }, { rle: c.rle });
    const back = hdr.readHdrRgbe(file);
    assert.equal(back.width, c.width);
    assert.equal(back.height, c.height);
    assert.deepEqual(back.rgbe, rgbe, `RGBE bytes of ${JSON.stringify(c)}`);
    const resolution = `-Y ${c.height} +X ${c.width}\n`;
    const start = file.indexOf(resolution) + resolution.length;
    const rleUsed = c.rle && c.width >= 8 && c.width <= 32767;
    if (rleUsed) assert.deepEqual(Array.from(file.subarray(start, start + 4)), [2, 2, c.width >> 8, c.width & 255]);
    else assert.equal(file.length - start, c.width * c.height * 4);
    // Float decode, then encode again: the same RGBE, because the decode is exact.
    const floats = hdr.readHdr(file);
    const again = hdr.readHdrRgbe(hdr.writeHdr(floats, { rle: c.rle }));
    assert.deepEqual(again.rgbe, rgbe);
  }
});

test('.hdr run-length encoding shrinks runs', () => {
  const rgbe = new Uint8Array(64 * 4 * 4).fill(130);
  const file = hdr.writeHdrRgbe({ width: 64, height: 4, rgbe });
  assert.ok(file.length < 64 * 4 * 4 / 4, `constant map in ${file.length} bytes`);
  assert.deepEqual(hdr.readHdrRgbe(file).rgbe, rgbe);
});

test('.hdr reader decodes a hand-made run-length scanline and old-style repeats', () => {
  const head = Buffer.from('#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n', 'latin1');
  const line = Buffer.from([2, 2, 0, 8,
    128 + 8, 128,                         // red: run of 8
    8, 0, 16, 32, 48, 64, 80, 96, 112,    // green: literal of 8
    128 + 3, 1, 5, 2, 3, 4, 5, 6,         // blue: run of 3, literal of 5
    128 + 8, 129]);                       // exponent 129: scale 2^-7
  const img = hdr.readHdr(Buffer.concat([head, line]));
  const expectG = [0, 16, 32, 48, 64, 80, 96, 112];
  const expectB = [1, 1, 1, 2, 3, 4, 5, 6];
  for (let x = 0; x < 8; x++) {
    assert.deepEqual(Array.from(img.data.subarray(x * 3, x * 3 + 3)), [1, expectG[x] / 128, expectB[x] / 128]);
  }
  const old = Buffer.from([128, 64, 32, 129, 1, 1, 1, 3, 10, 20, 30, 130]);
  const img2 = hdr.readHdr(Buffer.concat([Buffer.from('#?RADIANCE\n\n-Y 1 +X 5\n'), old]));
  assert.deepEqual(Array.from(img2.data.subarray(9, 12)), [1, 0.5, 0.25]);
  assert.deepEqual(Array.from(img2.data.subarray(12, 15)), [10 / 64, 20 / 64, 30 / 64]);
});

test('.hdr reader refuses broken files with a clear error', () => {
  const good = hdr.writeHdrRgbe({ width: 16, height: 4, rgbe: rgbeFixture(16, 4, 7) });
  const cases = [
    [Buffer.from('P6\n16 4\n255\n'), /signature/],
    [Buffer.from('#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n'), /pixel format/],
    [Buffer.from('#?RADIANCE\n\n+X 4 -Y 4\n'), /orientation/],
    [good.subarray(0, good.length - 5), /corrupt/],
  ];
  for (const [bytes, message] of cases) assert.throws(() => hdr.readHdr(bytes), (e) => e instanceof HdrError && e.code === 'ERR_ORBISENE_HDR' && message.test(e.message));
});

test('float to RGBE keeps the largest channel normalised and drops what carries no light', () => {
  const cases = [
    [[1, 0.5, 0.25], [128, 64, 32, 129]],
    [[0, 0, 0], [0, 0, 0, 0]],
    [[-1, NaN, 0], [0, 0, 0, 0]],
    [[0.75, 3, 0], [48, 192, 0, 130]], // 3 = 0.75 · 2^2,
  ];
  for (const [rgb, expected] of cases)
    assert.deepEqual(Array.from(hdr.floatToRgbe(Float32Array.from(rgb), 1)), expected, JSON.stringify(rgb));
});

test('float to RGBE: the float32 fast path gives the bytes of the general frexp', () => {
  // Float64Array values take the general path; the same float32 values must encode alike.
  const values = [1e-38, 1.1e-38, 2 ** -126, 2 ** -125 * 1.5, 0.5, 1, 1 - 2 ** -24, 255.99, 256, 3e38, Infinity];
  for (let e = -127; e <= 128; e++) values.push(2 ** e, 2 ** e * (1 - 2 ** -24), 2 ** e * (1 + 2 ** -23), 2 ** e * 0.75);
  const f32 = new Float32Array(values.length * 3);
  for (let i = 0; i < f32.length; i++) f32[i] = values[Math.floor(i / 3)] * [1, 0.37, 0.9999][i % 3];
  const f64 = Float64Array.from(f32);
  assert.deepEqual(hdr.floatToRgbe(f32, values.length), hdr.floatToRgbe(f64, values.length));
});

test('.exr files decode for every compression and channel type we write', async () => {
  const width = 7;
  const height = 20; // two ZIP blocks of 16 lines
  const data = new Float32Array(width * height * 3);
  const values = [0, 0.25, 0.5, 1, 1.5, 4, 100, 2048];
  for (let i = 0; i < data.length; i++) data[i] = values[(i * 7 + Math.floor(i / 13)) % values.length];
  for (const type of ['half', 'float']) {
    for (const compression of ['none', 'rle', 'zips', 'zip']) {
      const img = await readExr(writeExr({ width, height, data }, { type, compression }));
      assert.equal(img.width, width);
      assert.equal(img.height, height);
      assert.deepEqual(img.data, data, `${type} ${compression}`);
    }
  }
  await assert.rejects(readExr(Buffer.from('#?RADIANCE\n')), ExrError);
  await assert.rejects(readExr(writeExr({ width, height, data }).subarray(0, 60)), ExrError);
});

test('tone mapping: exposure in stops, ACES and Reinhard, sRGB encoded', () => {
  const image = { width: 4, height: 1, data: Float32Array.from([0, 0, 0, 1, 1, 1, 0.5, 0.5, 0.5, 1e6, -1, NaN]) };
  const cases = [
    // Reinhard: 1 -> 0.5 -> sRGB 187.5 -> 188; 0.5 -> 1/3 -> 156.2; 0.25 -> 0.2 -> 123.6
    [{ operator: 'reinhard' }, [0, 0, 0, 188, 188, 188, 156, 156, 156, 255, 0, 0]],
    [{ operator: 'reinhard', exposure: -1 }, [0, 0, 0, 156, 156, 156, 124, 124, 124, 255, 0, 0]],
    // ACES: 1 -> 0.8038 -> 231.6; 0.5 -> 0.6163 -> 205.9
    [{ operator: 'aces' }, [0, 0, 0, 232, 232, 232, 206, 206, 206, 255, 0, 0]],
  ];
  for (const [options, expected] of cases) assert.deepEqual(Array.from(png.toneMap(image, options)), expected, JSON.stringify(options));
  assert.throws(() => png.toneMap(image, { operator: 'filmic' }), RangeError);
});

test('tone mapping gives every float32 texel the byte of the per-texel formula', () => {
  // The fast path answers from a table over the value's bits; each byte must
  // be what the formula gives, also right at the steps between bytes.
  const n = 3 * 60000;
  const data = new Float32Array(n);
  const bits = new Uint32Array(data.buffer);
  const f = new Float32Array(1);
  const bitsOf = (v) => { f[0] = v; return new Uint32Array(f.buffer)[0]; };
  for (const operator of ['aces', 'reinhard', 'linear']) {
    for (const exposure of [0, -2.7, 5, 300, -300]) {
      const gain = 2 ** exposure;
      const op = png.OPERATORS[operator];
      const fills = [
        (i) => { bits[i] = (i * 2654435761) >>> 0; }, // every sign, exponent, NaN and infinity
        (i) => { data[i] = Math.exp(((i % 997) / 997 - 0.5) * 24) / gain; },
        (i) => { bits[i] = bitsOf(0.18 / gain) + i; }, // consecutive floats through mid grey
      ];
      for (const fill of fills) {
        for (let i = 0; i < n; i++) fill(i);
        const got = png.toneMap({ width: n / 3, height: 1, data }, { exposure, operator });
        for (let i = 0; i < n; i++) {
          const v = data[i];
          const want = Math.round(png.srgbEncode(op(v > 0 ? v * gain : 0)) * 255);
          if (got[i] !== want) assert.fail(`${operator} exposure ${exposure}: ${v} gives ${got[i]}, the formula ${want}`);
        }
      }
    }
  }
  const wide = Float64Array.from([0.5, 1e6, -1, 2]);
  assert.deepEqual(Array.from(png.toneMap({ width: 1, height: 1, data: wide.subarray(0, 3) })), [206, 255, 0]);
});

test('PNGs of our encoder decode to their pixels: 8 and 16 bits, rows for every filter, views at an offset', () => {
  // Rows that favour each of the five filters: flat, ramps across, copies down, noise.
  const filterRows = Uint8Array.from({ length: 9 * 6 * 3 }, (_, k) => {
    const [y, i] = [Math.floor(k / 27), k % 27];
    return [0, i * 9, 40, (y * 31 + i * 17) & 255, (i * i * 13 + y) & 255, i * 3 + y][y];
  });
  // A view that does not start at its buffer's first byte must still be read as itself.
  const atOffset = (a) => {
    const host = new a.constructor(a.length + 4);
    host.set(a, 4);
    return host.subarray(4);
  };
  const ramp8 = Uint8Array.from({ length: 5 * 3 * 3 }, (_, i) => (i * 37) & 255);
  const ramp16 = (n, add) => Uint16Array.from({ length: n }, (_, i) => (i * 4099 + add) & 65535);
  const cases = [
    ['8-bit ramp', 5, 3, ramp8],
    ['8-bit rows for every filter', 9, 6, filterRows],
    ['8-bit view at an offset', 5, 3, atOffset(ramp8)],
    ['16-bit', 9, 6, ramp16(9 * 6 * 3, 77)],
    ['16-bit view at an offset', 5, 3, atOffset(ramp16(5 * 3 * 3, 1))],
  ];
  for (const [what, w, h, samples] of cases) {
    const depth = samples instanceof Uint16Array ? 16 : 8;
    const d = png.decodePng(depth === 16 ? png.encodePng16(w, h, samples) : png.encodePng8(w, h, samples));
    assert.deepEqual([d.width, d.height, d.depth], [w, h, depth], what);
    for (let p = 0; p < w * h; p++) {
      for (let c = 0; c < 3; c++) assert.equal(d.data[p * 4 + c], samples[p * 3 + c], `${what}: pixel ${p}`);
    }
  }
});

test('half-float conversion rounds to nearest even and saturates', () => {
  const cases = [[1, 0x3c00], [-2, 0xc000], [0.1, 0x2e66], [65504, 0x7bff], [1e6, 0x7bff], [Infinity, 0x7bff],
    [2 ** -24, 0x0001], [2 ** -26, 0x0000], [1 + 2 ** -11, 0x3c00], [1 + 3 * 2 ** -11, 0x3c02], [NaN, 0], [6.1e-5, 0x03ff]];
  for (const [v, bits] of cases) assert.equal(ktx2.toHalf(v), bits, `half of ${v}`);
  for (const bits of [0x3c00, 0x0001, 0x7bff, 0x3555]) assert.equal(ktx2.toHalf(ktx2.fromHalf(bits)), bits);
});

test('KTX2 half texels are the half of each float, for every kind of float', async () => {
  const { read } = await import('ktx-parse');
  const bits = Uint32Array.from({ length: 3 * 4096 }, (_, i) => (i * 2654435761) >>> 0);
  const specials = [
    NaN,
    -NaN,
    Infinity,
    -Infinity,
    0,
    -0,
    65504,
    65520,
    2 ** -24,
    2 ** -25,
    3 * 2 ** -25,
    1 + 2 ** -11,
    1 + 3 * 2 ** -11,
    -6.1e-5,
  ];
  const face = new Float32Array(bits.buffer);
  face.set(specials);
  const texels = face.length / 3;
  const level = read(ktx2.writeKtx2({ width: texels, height: 1, format: 'rgba16f', levels: [[face]] })).levels[0].levelData;
  const halves = new DataView(level.buffer, level.byteOffset, level.byteLength);
  for (let p = 0; p < texels; p++) {
    for (let c = 0; c < 4; c++) {
      const want = c < 3 ? ktx2.toHalf(face[p * 3 + c]) : 0x3c00;
      assert.equal(halves.getUint16((p * 4 + c) * 2, true), want, `texel ${p} channel ${c}: ${face[p * 3 + c]}`);
    }
  }
});

test('KTX2 cube maps with mip levels parse back with an independent reader', async () => {
  const { read } = await import('ktx-parse');
  const size = 8;
  const levelCount = 4;
  const faceValue = (k, f, p, c) => k * 100 + f * 10 + c + p / 64;
  const levels = [];
  for (let k = 0; k < levelCount; k++) {
    const s = size >> k;
    levels.push(
      Array.from({ length: 6 }, (_, f) =>
        Float32Array.from({ length: s * s * 3 }, (_, i) => faceValue(k, f, Math.floor(i / 3), i % 3)),
      ),
    );
  }
  for (const [format, vkFormat, texel] of [['rgba16f', 97, 8], ['rgba32f', 109, 16]]) {
    const bytes = ktx2.writeKtx2({ width: size, height: size, format, levels });
    assert.deepEqual(Array.from(bytes.subarray(0, 12)), [0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a]);
    const c = read(new Uint8Array(bytes));
    assert.equal(c.vkFormat, vkFormat);
    assert.equal(c.typeSize, texel / 4);
    assert.deepEqual(
      [c.pixelWidth, c.pixelHeight, c.pixelDepth, c.layerCount, c.faceCount, c.levels.length, c.supercompressionScheme],
      [size, size, 0, 0, 6, levelCount, 0],
    );
    const dfd = c.dataFormatDescriptor[0];
    assert.deepEqual(
      [dfd.colorModel, dfd.colorPrimaries, dfd.transferFunction, dfd.bytesPlane[0], dfd.samples.length],
      [1, 1, 1, texel, 4],
    );
    assert.deepEqual(dfd.samples.map((s) => s.channelType & 0xf), [0, 1, 2, 15]);
    assert.equal(c.keyValue.KTXorientation, 'rd');
    const mine = ktx2.readKtx2(bytes);
    // Smallest level first in the file, every level aligned to the texel size.
    for (let k = 0; k < levelCount; k++) {
      assert.equal(mine.levels[k].byteOffset % texel, 0);
      if (k > 0) assert.ok(mine.levels[k].byteOffset < mine.levels[k - 1].byteOffset);
      const s = size >> k;
      const level = c.levels[k].levelData;
      assert.equal(level.byteLength, s * s * 6 * texel);
      const dv = new DataView(level.buffer, level.byteOffset, level.byteLength);
      for (const [f, p] of [[0, 0], [3, s * s - 1], [5, Math.floor(s * s / 2)]]) {
        for (let ch = 0; ch < 4; ch++) {
          const o = (f * s * s + p) * texel + ch * (texel / 4);
          const got = texel === 8 ? ktx2.fromHalf(dv.getUint16(o, true)) : dv.getFloat32(o, true);
          const want =
            ch === 3
              ? 1
              : texel === 8
                ? ktx2.fromHalf(ktx2.toHalf(faceValue(k, f, p, ch)))
                : Math.fround(faceValue(k, f, p, ch));
          assert.equal(got, want, `${format} level ${k} face ${f} texel ${p} channel ${ch}`);
        }
      }
    }
  }
});

// Split-sum integral by plain quadrature over the half-vector hemisphere: an
// independent reference for the importance-sampled table.
function brdfReference(nv, roughness) {
  const a = roughness * roughness, a2 = a * a, k = a / 2;
  const vx = Math.sqrt(1 - nv * nv);
  const g1 = (x) => x / (x * (1 - k) + k);
  const nt = 3000, np = 256;
  const dt = Math.PI / 2 / nt, dp = 2 * Math.PI / np;
  let scale = 0, bias = 0;
  for (let it = 0; it < nt; it++) {
    const th = (it + 0.5) * dt, ct = Math.cos(th), st = Math.sin(th);
    const d = a2 / (Math.PI * (ct * ct * (a2 - 1) + 1) ** 2);
    for (let ip = 0; ip < np; ip++) {
      const hx = st * Math.cos((ip + 0.5) * dp);
      const vh = vx * hx + nv * ct;
      const lz = 2 * vh * ct - nv;
      if (lz <= 0 || vh <= 0) continue;
      const w = (d * g1(nv) * g1(lz) / (4 * nv)) * 4 * vh * st * dt * dp;
      const fc = (1 - vh) ** 5;
      scale += (1 - fc) * w;
      bias += fc * w;
    }
  }
  return { scale, bias };
}

test('BRDF table matches the split-sum integral within 1 %', () => {
  const relTolerance = 0.01;
  const smallBias = 0.01; // below this, compare biases absolutely
  const exact = brdf.brdfIntegrate(1, 0);
  assert.deepEqual([exact.scale, exact.bias], [1, 0]);
  // Roughness 0 is a mirror: scale = 1 - (1 - n·v)^5 and bias = (1 - n·v)^5.
  for (const nv of [0.05, 0.3, 0.5, 0.9]) {
    const { scale, bias } = brdf.brdfIntegrate(nv, 0);
    assert.ok(Math.abs(scale - (1 - (1 - nv) ** 5)) < 1e-12 && Math.abs(bias - (1 - nv) ** 5) < 1e-12, `mirror at n·v ${nv}`);
  }
  for (const [nv, r] of [[0.5, 0.5], [0.25, 0.75], [0.9, 0.3], [0.1, 0.9], [0.999, 0.999], [0.5, 0.25], [0.75, 0.6]]) {
    const got = brdf.brdfIntegrate(nv, r);
    const want = brdfReference(nv, r);
    assert.ok(Math.abs(got.scale - want.scale) <= relTolerance * want.scale, `scale at (${nv}, ${r}): ${got.scale} vs ${want.scale}`);
    const biasTol = want.bias > smallBias ? relTolerance * want.bias : relTolerance * smallBias;
    assert.ok(Math.abs(got.bias - want.bias) <= biasTol, `bias at (${nv}, ${r}): ${got.bias} vs ${want.bias}`);
  }
});

test('BRDF table never reflects more than it receives and flips rows for PNG', () => {
  const lut = brdf.brdfLut({ size: 32 });
  const slack = 1e-6;
  for (let i = 0; i < 32 * 32; i++) {
    const s = lut.data[2 * i], b = lut.data[2 * i + 1];
    assert.ok(s >= 0 && b >= 0 && s + b <= 1 + slack, `texel ${i}: ${s} + ${b}`);
  }
  const rgb = brdf.brdfLutToRgb16(lut);
  // Bottom PNG row is the lowest roughness row of the table.
  assert.equal(rgb[(31 * 32 + 5) * 3], Math.round(lut.data[5 * 2] * 65535));
  assert.equal(rgb[5 * 3 + 1], Math.round(lut.data[(31 * 32 + 5) * 2 + 1] * 65535));
  assert.throws(() => brdf.brdfLut({ size: 1 }), RangeError);
});

test('KTX2 with Zstandard supercompression: each level one frame, read back by an independent reader and by readKtx2', async (t) => {
  const { zstdAvailable, zstdDecompress } = require('../../lib/formats/zstd');
  if (!zstdAvailable()) {
    // The build has no libzstd: writing and reading refuse, saying why.
    assert.throws(() => ktx2.writeKtx2({ width: 8, height: 8, levels: [[new Float32Array(192)]], supercompression: 'zstd' }), /libzstd/);
    t.skip('this build of the package has no libzstd');
    return;
  }
  const { read } = await import('ktx-parse');
  const size = 16;
  const face = (k, f) => Float32Array.from({ length: (size >> k) ** 2 * 3 }, (_, i) => Math.sin(i * 0.01 + f + k));
  const levels = [0, 1, 2].map((k) => Array.from({ length: 6 }, (_, f) => face(k, f)));
  for (const format of ['rgba16f', 'rgba32f']) {
    const plain = ktx2.writeKtx2({ width: size, height: size, format, levels });
    const packed = ktx2.writeKtx2({ width: size, height: size, format, levels, supercompression: 'zstd' });
    const c = read(new Uint8Array(packed));
    const p = read(new Uint8Array(plain));
    assert.equal(c.supercompressionScheme, 2);
    assert.equal(c.dataFormatDescriptor[0].bytesPlane[0], 0, 'a supercompressed file leaves bytesPlane0 at 0');
    assert.deepEqual(c.keyValue, p.keyValue);
    for (let k = 0; k < levels.length; k++) {
      // The frame decompresses to the uncompressed file's level, whose length the index gives.
      assert.equal(c.levels[k].uncompressedByteLength, p.levels[k].levelData.byteLength);
      const inflated = zstdDecompress(Buffer.from(c.levels[k].levelData), c.levels[k].uncompressedByteLength);
      assert.ok(inflated.equals(Buffer.from(p.levels[k].levelData)), `${format} level ${k}`);
    }
    const mine = ktx2.readKtx2(packed);
    assert.equal(mine.header.supercompressionScheme, 2);
    mine.levels.forEach((l, k) => assert.ok(Buffer.from(l.data).equals(Buffer.from(p.levels[k].levelData)), `readKtx2 ${format} level ${k}`));
    // The same bytes every time.
    assert.ok(packed.equals(ktx2.writeKtx2({ width: size, height: size, format, levels, supercompression: 'zstd' })));
    assert.ok(packed.length < plain.length);
  }
});
