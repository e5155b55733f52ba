'use strict';
// The native readers and writers against the package's former JavaScript
// ones (test/formats-reference.js): the same bytes and bits, the same
// messages on damaged files, several files at once, and a prompt stop.
const test = require('node:test');
const assert = require('node:assert/strict');

const hdr = require('../../lib/formats/hdr');
const png = require('../../lib/formats/png');
const ktx2 = require('../../lib/formats/ktx2');
const filter = require('../../lib/api/filter');
const { loadCore } = require('../../lib/native/load');
const { runCalls } = require('../../lib/native/calls');
const { HdrError } = require('../../lib/errors');
const ref = require('../helpers/formats-reference');
const { photoLikeMap, random } = require('../../bench/maps');

const bitsOf = (f32) => Buffer.from(f32.buffer, f32.byteOffset, f32.byteLength);

// Floats of every kind a writer meets: ordinary light, zeros, NaN,
// infinities, negatives, subnormals, the largest values.
function awkwardFloats(n, seed) {
  const rnd = random(seed);
  const special = [0, -0, NaN, Infinity, -Infinity, -1, 1e-45, 1e-39, 1e-38, 1.2e-38, 3e38, 3.4028234e38, 65504, 65520, 1e5];
  return Float32Array.from({ length: n }, (_, i) => (i % 7 === 3 ? special[(i / 7 | 0) % special.length] : rnd() ** 3 * 40));
}

test('PNG files are byte for byte the filter heuristic and zlib.deflateSync at level 6', () => {
  const rnd = random(3);
  const bytes = (n, f) => Buffer.from(Uint8Array.from({ length: n }, f));
  const photo = photoLikeMap(512, 256, 4);
  const cases = [
    ['photo-like preview', 512, 256, 8, 3, png.toneMap(photo)],
    ['noise', 97, 61, 8, 3, bytes(97 * 61 * 3, () => (rnd() * 256) | 0)],
    ['gradient', 300, 7, 8, 3, bytes(300 * 7 * 3, (_, i) => (i >> 2) & 255)],
    ['one pixel', 1, 1, 8, 3, bytes(3, () => 200)],
    ['one column', 1, 300, 8, 3, bytes(900, (_, i) => (i * 7) & 255)],
    ['one row', 300, 1, 8, 3, bytes(900, (_, i) => (i * 13) & 255)],
    ['RGBA with alpha ramps', 64, 40, 8, 4, bytes(64 * 40 * 4, (_, i) => (i % 4 === 3 ? (i >> 6) & 255 : (rnd() * 256) | 0))],
  ];
  for (const [what, w, h, depth, channels, raw] of cases) {
    const results = [];
    loadCore().encodeFilesSync([png.pngJob(w, h, depth, channels, raw)], results);
    assert.ok(results[0].equals(ref.encodePng(w, h, depth, raw, channels)), what);
    if (channels === 3) assert.ok(png.encodePng8(w, h, raw).equals(results[0]), `${what}: encodePng8`);
  }
  // 16-bit samples: a Uint16Array in host order becomes big-endian rows.
  const samples = Uint16Array.from({ length: 70 * 20 * 3 }, () => (rnd() * 65536) | 0);
  const be = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => be.writeUInt16BE(v, 2 * i));
  assert.ok(png.encodePng16(70, 20, samples).equals(ref.encodePng(70, 20, 16, be, 3)));
  assert.deepEqual(png.decodePng(png.encodePng16(70, 20, samples)).depth, 16);
});

test('.hdr files are byte for byte those of the JavaScript writer, run-length and flat', () => {
  const cases = [[5, 4, true], [8, 3, true], [127, 2, true], [300, 5, true], [300, 5, false], [33000, 1, true], [1, 1, true]];
  for (const [width, height, rle] of cases) {
    const image = { width, height, data: awkwardFloats(width * height * 3, width + height) };
    assert.ok(hdr.writeHdr(image, { rle }).equals(ref.writeHdr(image, { rle })), `${width}x${height} rle ${rle}`);
  }
  const photo = photoLikeMap(1024, 512, 2);
  assert.ok(hdr.writeHdr(photo).equals(ref.writeHdr(photo)), 'photo-like map');
});

test('.hdr reading gives the JavaScript reader\'s pixels or its message for damaged files', async () => {
  const rnd = random(11);
  const head = (w, h) => Buffer.from(`#?RADIANCE\n\n-Y ${h} +X ${w}\n`, 'latin1');
  // Run-length scanlines, flat pixels with old-style repeats of every kind.
  const rle = ref.writeHdr({ width: 40, height: 6, data: awkwardFloats(40 * 6 * 3, 5) }).subarray(head(40, 6).length + 24);
  // 7 pixels: a repeat of 2, a repeat of 0 (the next one would count in 256s), a repeat of 1.
  const flat = Buffer.from([9, 8, 7, 130, 1, 1, 1, 2, 5, 5, 5, 129, 1, 1, 1, 0, 3, 3, 3, 128, 1, 1, 1, 1, 6, 6, 6, 131]);
  const bases = [[40, 6, rle], [7, 3, Buffer.concat([flat, flat, flat])], [7, 1, flat]];
  let damaged = 0;
  for (let k = 0; k < 600; k++) {
    const [w, h, pixels] = bases[k % bases.length];
    const bytes = Buffer.from(pixels);
    const flips = 1 + Math.floor(rnd() * 3);
    for (let f = 0; f < flips; f++) bytes[Math.floor(rnd() * bytes.length)] = [0, 1, 2, 127, 128, 129, 255][Math.floor(rnd() * 7)];
    const cut = rnd() < 0.3 ? bytes.subarray(0, Math.floor(rnd() * bytes.length)) : bytes;
    const file = Buffer.concat([head(w, h), cut]);
    let want;
    try {
      want = ref.readScanlines(file, head(w, h).length, w, h);
    } catch (err) {
      want = err.message;
    }
    if (typeof want === 'string') {
      damaged++;
      // The expansion check may refuse a cut file before its scanlines.
      assert.throws(() => hdr.readHdrRgbe(file), (e) => e instanceof HdrError && (e.message === want || /cannot hold/.test(e.message)), `case ${k}: ${want}`);
      continue;
    }
    assert.deepEqual(hdr.readHdrRgbe(file).rgbe, want, `case ${k}`);
    const floats = hdr.readHdr(file).data;
    assert.ok(bitsOf(floats).equals(bitsOf(hdr.rgbeToFloat(want, w * h))), `case ${k}: floats`);
    assert.ok(bitsOf((await hdr.readHdrAsync(file)).data).equals(bitsOf(floats)), `case ${k}: the Promise form`);
  }
  assert.ok(damaged > 100 && damaged < 550, `${damaged} of 600 damaged files refused`);
  // EXPOSURE divides in double, once.
  const lit = Buffer.concat([Buffer.from('#?RADIANCE\nEXPOSURE=3\nEXPOSURE=0.5\n\n-Y 1 +X 7\n', 'latin1'), flat]);
  const plain = hdr.rgbeToFloat(ref.readScanlines(lit, lit.indexOf('+X 7\n') + 5, 7, 1), 7);
  assert.deepEqual(Array.from(hdr.readHdr(lit).data), Array.from(plain, (v) => Math.fround(v / 1.5)));
});

test('tone mapping gives each value\'s own Math.round formula, also for values left to Math.pow', () => {
  const formula = (data, { exposure = 0, operator = 'aces' } = {}) => {
    const op = png.OPERATORS[operator];
    const gain = 2 ** exposure;
    return Buffer.from(Array.from(data, (v) => Math.round(png.srgbEncode(op(v > 0 ? v * gain : 0)) * 255)));
  };
  const bitsRnd = random(17);
  const anyBits = new Float32Array(60000);
  const u = new Uint32Array(anyBits.buffer);
  for (let i = 0; i < u.length; i++) u[i] = (bitsRnd() * 2 ** 32) >>> 0;
  const images = [
    photoLikeMap(256, 128, 6),
    { width: 20000, height: 1, data: anyBits },
    { width: 100, height: 20, data: awkwardFloats(6000, 9) },
  ];
  const { margin, room } = png.tuning;
  try {
    for (const look of [{}, { operator: 'reinhard', exposure: 1.5 }, { operator: 'linear', exposure: -2 }]) {
      for (const image of images) {
        const want = formula(image.data, look);
        png.tuning.margin = margin;
        assert.ok(png.toneMap(image, look).equals(want), JSON.stringify(look));
        // Every value on the pow branch left to this thread, with too little room the first time.
        png.tuning.margin = 0.6;
        png.tuning.room = 5;
        assert.ok(png.toneMap(image, look).equals(want), `${JSON.stringify(look)}, all undecided`);
        png.tuning.room = room;
        assert.ok(png.toneMap({ ...image, data: Float64Array.from(image.data) }, look).equals(want), 'Float64Array');
      }
    }
  } finally {
    Object.assign(png.tuning, { margin, room });
  }
});

test('cubeToLatLong is bit for bit the JavaScript lat-long map, square or not', () => {
  const rnd = random(21);
  for (const [n, w, h] of [[1, 16, 8], [8, 64, 32], [32, 100, 37], [64, 512, 256], [16, 33, 70]]) {
    const cube = { faceSize: n, faces: Array.from({ length: 6 }, () => Float32Array.from({ length: n * n * 3 }, () => rnd() * 10)) };
    assert.ok(bitsOf(filter.cubeToLatLong(cube, w, h).data).equals(bitsOf(ref.cubeToLatLong(cube, w, h).data)), `${n} ${w}x${h}`);
  }
  assert.throws(() => filter.cubeToLatLong({ faceSize: 4, faces: [] }, 8, 4), { name: 'TypeError', parameter: 'cube.faces' });
});

test('KTX2 texels are toHalf of each value (float32 as a store keeps it), missing channels 1', () => {
  const size = 8;
  for (const [format, inputChannels] of [['rgba16f', 3], ['rgba16f', 4], ['rg16f', 2], ['rgba32f', 3], ['rg32f', 1]]) {
    const levels = [0, 1, 2].map((k) => Array.from({ length: 6 }, (_, f) => awkwardFloats((size >> k) ** 2 * inputChannels, k * 6 + f)));
    const file = ktx2.writeKtx2({ width: size, height: size, format, levels, inputChannels });
    const { channels, bytes } = ktx2.FORMATS[format];
    const back = ktx2.readKtx2(file);
    levels.forEach((faces, k) => {
      const data = back.levels[k].data;
      faces.forEach((face, f) => {
        const texels = (size >> k) ** 2;
        for (let t = 0; t < texels; t++) {
          for (let c = 0; c < channels; c++) {
            const o = ((f * texels + t) * channels + c) * bytes;
            const v = c < inputChannels ? face[t * inputChannels + c] : 1;
            if (bytes === 2) assert.equal(data.readUInt16LE(o), ktx2.toHalf(v), `${format} level ${k} face ${f} texel ${t}`);
            else assert.ok(Object.is(data.readFloatLE(o), Math.fround(v)), `${format} level ${k} face ${f} texel ${t}`);
          }
        }
      });
    });
  }
});

test('RGBD and RGBP PNGs packed on the pool are the JavaScript encoders\' bytes, faces turned and flipped as they are read', () => {
  const { encodeRgbd, packedPngJob } = require('../../lib/formats/rgbd');
  const { encodeRgbp } = require('../../lib/engines/playcanvas');
  const { faceWalk, flippedWalk, walkFace } = require('../../lib/engines/cube');
  // Light of every kind, and colours whose brightest channel sits within a
  // few float32 steps of where RGBD's d changes (plain and gamma-space): the
  // native encoder finds d from tables, the JavaScript one from a power.
  const near = [];
  const f32 = new Float32Array(1), u32 = new Uint32Array(f32.buffer);
  for (let a = 1; a <= 255; a++) {
    for (const edge of [255 / a, (255 / a) ** 2.2]) {
      f32[0] = edge;
      const bits = u32[0];
      for (let d = -2; d <= 2; d++) { u32[0] = bits + d; near.push(f32[0], f32[0] * 0.37, f32[0] * 0.999); }
    }
  }
  const light = Float32Array.of(...near, ...awkwardFloats(30000, 5), ...photoLikeMap(64, 32, 2).data.map((v) => v * 40));
  const texels = Math.floor(light.length / 3);
  const width = 61, height = Math.floor(texels / width);
  const rgb = light.subarray(0, width * height * 3);
  const encoders = {
    rgbd: (x, n) => encodeRgbd(x, n),
    'rgbd-gamma': (x, n) => encodeRgbd(x, n, { gammaSpace: true }),
    rgbp: (x, n) => encodeRgbp(x, n),
  };
  const core = loadCore();
  const encode = (jobs) => { const r = []; core.encodeFilesSync(jobs, r); return r; };
  for (const [packing, js] of Object.entries(encoders)) {
    const [file] = encode([packedPngJob(width, height, packing, rgb)]);
    assert.ok(file.equals(png.encodePngRgba8(width, height, js(rgb, width * height))), packing);
    // A cube face read turned a quarter and flipped: the copy's bytes.
    const n = 9;
    const faces = Array.from({ length: 6 }, (_, f) => light.slice(f * n * n * 3, (f + 1) * n * n * 3));
    const axes = ([x, y, z]) => [-z, y, x];
    for (let f = 0; f < 6; f++) {
      const walk = flippedWalk(faceWalk(n, f, axes), n);
      const [turned] = encode([packedPngJob(n, n, packing, faces[walk.face], walk)]);
      assert.ok(turned.equals(png.encodePngRgba8(n, n, js(walkFace(faces, walk, n), n * n))), `${packing} face ${f}`);
    }
  }
  // A walk that leaves its data is refused before any work.
  const small = new Float32Array(4 * 4 * 3);
  // [offset, stepX, stepY, inside]: 16 texels, read as 4 x 4.
  const walks = [
    [0, 1, 4, true], [1, 1, 4, false], [3, -1, 4, true], [2, -1, 4, false], [12, 1, -4, true], [11, 1, -4, false], [15, -4, -1, true],
  ];
  for (const [offset, stepX, stepY, inside] of walks) {
    const run = () => encode([packedPngJob(4, 4, 'rgbp', small, { offset, stepX, stepY })]);
    if (inside) assert.doesNotThrow(run);
    else assert.throws(run, (e) => e instanceof RangeError && /past data/.test(e.message), `${offset} ${stepX} ${stepY}`);
  }
  assert.throws(() => encode([{ ...packedPngJob(4, 4, 'rgbd', small), tables: new Float64Array(10) }]), RangeError);
});

test('several files in one call are the files of one call each; the call stops promptly on its signal', async () => {
  const core = loadCore();
  const photo = photoLikeMap(1024, 512, 8);
  const rgb = png.toneMap(photo);
  const jobs = [
    png.pngJob(1024, 512, 8, 3, rgb),
    hdr.hdrJob(photo),
    png.pngJob(512, 256, 8, 3, rgb.subarray(0, 512 * 256 * 3)),
    hdr.hdrJob({ width: 512, height: 512, data: photo.data.subarray(0, 512 * 512 * 3) }, { rle: false }),
  ];
  const together = [];
  core.encodeFilesSync(jobs, together);
  jobs.forEach((job, k) => {
    const alone = [];
    core.encodeFilesSync([job], alone);
    assert.ok(alone[0].equals(together[k]), `job ${k}`);
  });
  // A stop flag already raised: the call ends between rows of the first files
  // and says it did not finish, whatever the machine's speed.
  const many = Array.from({ length: 40 }, () => png.pngJob(1024, 512, 8, 3, rgb));
  const stop = new Int32Array(1);
  Atomics.store(stop, 0, 1);
  const finished = await core.encodeFiles(() => {}, stop, many, []);
  assert.equal(finished, false);
  // Through the call plumbing, an AbortSignal raises that flag.
  const ac = new AbortController();
  const run = runCalls([{ weight: 1, call: (progress, flag) => core.encodeFiles(progress, flag, many, []) }], { signal: ac.signal });
  ac.abort();
  await assert.rejects(run, { name: 'AbortError' });
});

test('the native calls refuse outputs that share memory with their inputs', () => {
  const core = loadCore();
  const faces = Array.from({ length: 6 }, () => new Float32Array(4 * 4 * 3));
  const [st, ct, cosPhi, sinPhi] = [4, 4, 8, 8].map((n) => new Float64Array(n));
  const shared = new Float32Array(8 * 4 * 3 + 48);
  faces[2] = shared.subarray(8 * 4 * 3 - 12);
  assert.throws(() => core.cubeToLatLongSync([{ faces, n: 4, width: 8, height: 4, st, ct, cosPhi, sinPhi, out: shared }]),
    (e) => e instanceof RangeError && /share memory/.test(e.message));
  const out = Buffer.alloc(64);
  assert.throws(() => core.encodeFilesSync([
    { kind: 'texels', data: new Float32Array(out.buffer, out.byteOffset, 16), texels: 4, inputChannels: 3, channels: 4, bytes: 2, out, offset: 0 },
  ], []), { name: 'RangeError' });
});
