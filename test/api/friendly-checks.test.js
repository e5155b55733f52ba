'use strict';
// The friendly layer refuses what the kernels cannot take, in the precision
// they use, with a TypeError or RangeError and one line; option objects may be
// null or missing; a long synchronous loop keeps its memory flat. The package
// runs in a child process (it loads the native module).
const test = require('node:test');
const assert = require('node:assert/strict');
const { runPackage } = require('../helpers/child');

// Each call, the class of its error and the parameter it names (the
// wording of the friendly layer's messages is not a contract).
const REFUSED = [
  ['o.irradiance(o.testLight(8, 4), { scale: 1e39 })', 'RangeError', 'scale'],
  ['o.irradiance(o.testLight(8, 4), { scale: -3.5e38 })', 'RangeError', 'scale'],
  ['o.irradiance(o.testLight(8, 4), { scale: NaN })', 'RangeError', 'scale'],
  ['o.irradiance(o.testLight(8, 4), 5)', 'TypeError', 'irradiance options'],
  ['o.brdfIntegrate(NaN, 0.5)', 'RangeError', 'nDotV'],
  ['o.brdfIntegrate(0.5, 1.5)', 'RangeError', 'roughness'],
  ['o.brdfIntegrate("0.5", 0.5)', 'TypeError', 'nDotV'],
  ['o.brdfIntegrate(0.5, 0.5, 0)', 'RangeError', 'samples'],
  ['o.brdfLut({ size: 3.5 })', 'RangeError', 'size'],
  ['o.writeHdr({ width: 4, height: 4, data: new Float32Array(47) })', 'RangeError', 'image.data'],
  ['o.writeHdr({ width: 4, height: 0, data: new Float32Array(48) })', 'RangeError', 'image.height'],
  ['o.writeHdr(null)', 'TypeError', 'image'],
  ['o.writeHdrRgbe({ width: 2, height: 1, rgbe: new Uint8Array(7) })', 'RangeError', 'image.rgbe'],
  ['o.writeHdr({ width: 1, height: 1, data: new Float32Array(3) }, { lines: ["A\\nB"] })', 'RangeError', 'lines'],
  ['o.encodePng8(4, 4, new Uint8Array(47))', 'RangeError', 'pixels'],
  ['o.encodePng16(2, 2, new Uint8Array(12))', 'TypeError', 'pixels'],
  ['o.previewPng({ width: 2, height: 2, data: new Float32Array(11) })', 'RangeError', 'image.data'],
  ['o.previewPng({ width: 1, height: 1, data: new Float32Array(3) }, { exposure: Infinity })', 'RangeError', 'exposure'],
  ['o.previewPng({ width: 1, height: 1, data: new Float32Array(3) }, { operator: "filmic" })', 'RangeError', 'operator'],
  ['o.writeKtx2(null)', 'TypeError', 'options'],
  ['o.writeKtx2({ width: 8, height: 8, levels: [[new Float32Array(10)]] })', 'RangeError', 'levels[0][0]'],
  ['o.writeKtx2({ width: 8, height: 8, levels: [[new Array(192).fill(0)]] })', 'TypeError', 'levels[0][0]'],
  ['o.readHdr(new Uint8Array(4), { maxPixels: 0 })', 'RangeError', 'maxPixels'],
  ['o.readKtx2("file.ktx2")', 'TypeError', 'bytes'],
];

test('bad values are a TypeError or RangeError naming the parameter in one line, before any native work', () => {
  const { result, stdout } = runPackage(`return ${JSON.stringify(REFUSED.map(([call]) => call))}.map((call) => {
    try { eval(call); return { returned: true }; } catch (e) { return { name: e.constructor.name, parameter: e.parameter, message: e.message }; }
  });`);
  REFUSED.forEach(([call, name, parameter], i) => {
    assert.deepEqual({ name: result[i].name, parameter: result[i].parameter }, { name, parameter }, `${call}: ${result[i].message}`);
    assert.ok(!result[i].message.includes('\n') && result[i].message.includes(parameter), `${call}: ${result[i].message}`);
  });
  assert.equal(stdout, '', 'nothing printed: no native call ran');
});

test('every options argument may be null or left out', () => {
  const { result } = runPackage(`
    const map = o.testLight(8, 4);
    const img = { width: 2, height: 1, data: new Float32Array([1, 2, 3, 0.5, 0.25, 0]) };
    const sizes = (x) => [x.width, x.height];
    const sync = {
      irradiance: [sizes(o.irradiance(map)), sizes(o.irradiance(map, null)), sizes(o.irradiance(map, {}))],
      lut: [o.brdfLut(null).width, o.brdfLut().width],
      hdr: o.writeHdr(img, null).equals(o.writeHdr(img)),
      png: o.previewPng(img, null).equals(o.previewPng(img)),
      tone: o.toneMap(img, null).equals(o.toneMap(img, {})),
      read: sizes(o.readHdr(o.writeHdr(img), null)),
      ktx: o.readKtx2(o.writeKtx2({ width: 1, height: 1, levels: [[new Float32Array(3)]] }), null).header.pixelWidth,
    };
    return Promise.all([o.testLightAsync(8, 4, null), o.irradianceAsync(map, null, null), o.brdfLutAsync({ size: 8 }, null)])
      .then((done) => ({ ...sync, promises: done.map(sizes) }));`);
  assert.deepEqual(result, {
    irradiance: [
      [8, 4],
      [8, 4],
      [8, 4],
    ],
    lut: [256, 256],
    hdr: true,
    png: true,
    tone: true,
    read: [2, 1],
    ktx: 1,
    promises: [
      [8, 4],
      [8, 4],
      [8, 8],
    ],
  });
});

// AddressSanitizer (the sanitizer run preloads it) keeps freed memory in its
// quarantine, so the resident size says nothing there.
const underAsan = /libasan/.test(process.env.LD_PRELOAD || '');

test('a long synchronous loop of PNG encodes keeps its memory flat', { skip: underAsan && 'resident size under AddressSanitizer' }, () => {
  // pngjs's encoder grew by about 0.2 MB a call here until the event loop ran.
  const calls = 200;
  const allowedGrowthMb = 20;
  const { result } = runPackage(`
    const w = 512, h = 256;
    const rgb = Buffer.alloc(w * h * 3).map((_, i) => (i * 7919) % 251);
    for (let i = 0; i < 10; i++) o.encodePng8(w, h, rgb);
    const before = process.memoryUsage().rss;
    for (let i = 0; i < ${calls}; i++) o.encodePng8(w, h, rgb);
    return (process.memoryUsage().rss - before) / 1e6;`);
  assert.ok(result < allowedGrowthMb, `grew ${result.toFixed(1)} MB over ${calls} calls`);
});
