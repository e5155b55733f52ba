'use strict';
// The one-command image-based-lighting bake: specular chain, irradiance, cube
// faces, SH, KTX2, BRDF table and previews. Long native calls run in child
// processes side by side; their progress lines drive one progress value.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const orbisene = require('./index');
const { callInChild } = require('./child');
const { writeHdr } = require('./hdr');
const { previewPng, toneMap, encodePng8, encodePng16 } = require('./png');
const { writeKtx2 } = require('./ktx2');
const { brdfLutToRgb16, DEFAULT_SAMPLES } = require('./brdf');
const { clampLuminance, FACE_NAMES } = require('./friendly');

class BakeError extends Error {}

const FACE_FILE = ['px', 'pz', 'nx', 'nz', 'py', 'ny']; // the module's face order, by world axis

const DEFAULTS = {
  size: 1024,
  diffuseSize: 128,
  lutSize: 256,
  ktxFormat: 'rgba16f',
  exposure: 0,
  tonemap: 'aces',
  jobs: null,
  clamp: null,
  force: false,
};

function isPow2(n) {
  return n >= 1 && (n & (n - 1)) === 0;
}

function largestPow2AtMost(n) {
  return 2 ** Math.floor(Math.log2(n));
}

// Drops a last odd row or column so the map can be halved.
function makeEven(map) {
  const w = map.width > 1 ? map.width & ~1 : 1;
  const h = map.height > 1 ? map.height & ~1 : 1;
  if (w === map.width && h === map.height) return map;
  const data = new Float32Array(w * h * 3);
  for (let y = 0; y < h; y++) data.set(map.data.subarray(y * map.width * 3, (y * map.width + w) * 3), y * w * 3);
  return { width: w, height: h, data };
}

function halve(map) {
  return orbisene.downsample(makeEven(map));
}

// Faces in the order and orientation of a GL/Vulkan cube map (+X, -X, +Y, -Y,
// +Z, -Z) as three.js and Babylon.js sample it, from the module's faces
// (+x, +z, -x, -z, +y, -y, each with +y or +x at its top as rendered).
function toGlCube(faces) {
  const n = faces[0].width;
  const rotate = (src, pick) => {
    const out = new Float32Array(n * n * 3);
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        const [i, j] = pick(r, c);
        out.set(src.subarray((i * n + j) * 3, (i * n + j) * 3 + 3), (r * n + c) * 3);
      }
    }
    return out;
  };
  return [
    faces[2].data,
    faces[0].data,
    rotate(faces[4].data, (r, c) => [n - 1 - c, r]),
    rotate(faces[5].data, (r, c) => [c, n - 1 - r]),
    faces[1].data,
    faces[3].data,
  ];
}

function boxHalveFace(data, n) {
  const m = n / 2;
  const out = new Float32Array(m * m * 3);
  for (let y = 0; y < m; y++) {
    for (let x = 0; x < m; x++) {
      for (let c = 0; c < 3; c++) {
        const at = (yy, xx) => data[(yy * n + xx) * 3 + c];
        out[(y * m + x) * 3 + c] = (at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) + at(2 * y + 1, 2 * x + 1)) * 0.25;
      }
    }
  }
  return out;
}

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

// The table's rows are independent: split them over a few worker threads.
function runBrdfWorker(size, samples, onProgress, threads = Math.min(8, os.availableParallelism())) {
  const parts = Math.max(1, Math.min(threads, size));
  const table = new Float32Array(size * size * 2);
  let rowsDone = 0;
  const part = (k) => new Promise((resolve, reject) => {
    const rowStart = Math.floor((size * k) / parts);
    const rowEnd = Math.floor((size * (k + 1)) / parts);
    const worker = new Worker(path.join(__dirname, 'brdf-worker.js'), { workerData: { size, samples, rowStart, rowEnd } });
    worker.on('message', (msg) => {
      if (msg.data) {
        table.set(msg.data, rowStart * size * 2);
        resolve();
      } else {
        rowsDone += msg.rows;
        onProgress(Math.min(1, rowsDone / size));
      }
    });
    worker.on('error', reject);
    worker.on('exit', (code) => { if (code !== 0) reject(new Error(`BRDF worker exited with ${code}`)); });
  });
  return Promise.all(Array.from({ length: parts }, (_, k) => part(k))).then(() => ({ width: size, height: size, data: table }));
}

// Runs async task factories with at most `jobs` at a time.
async function runLimited(tasks, jobs) {
  const results = new Array(tasks.length);
  let next = 0;
  const lane = async () => {
    while (next < tasks.length) {
      const i = next++;
      results[i] = await tasks[i]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(jobs, tasks.length) }, lane));
  return results;
}

function checkOptions(o) {
  const intIn = (name, lo, hi) => {
    const v = o[name];
    if (!Number.isInteger(v) || v < lo || v > hi) throw new BakeError(`--${name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase())} must be an integer from ${lo} to ${hi}, got ${v}`);
  };
  intIn('size', 64, 16384);
  intIn('diffuseSize', 16, 512);
  intIn('lutSize', 8, 1024);
  if (o.jobs !== null) intIn('jobs', 1, 256);
  if (o.clamp !== null && !(typeof o.clamp === 'number' && o.clamp > 0 && Number.isFinite(o.clamp))) throw new BakeError(`--clamp must be a positive luminance, got ${o.clamp}`);
  if (!Number.isFinite(o.exposure)) throw new BakeError('--exposure must be a number of stops');
  if (!['aces', 'reinhard'].includes(o.tonemap)) throw new BakeError(`--tonemap must be aces or reinhard, got ${o.tonemap}`);
  if (!['rgba16f', 'rgba32f'].includes(o.ktxFormat)) throw new BakeError(`--ktx-format must be rgba16f or rgba32f, got ${o.ktxFormat}`);
  if (typeof o.out !== 'string' || !o.out) throw new BakeError('--out DIR is required');
}

/**
 * Bakes an equirectangular map (the built-in test light when options.input is
 * empty) into options.out. Returns the manifest that it also writes as bake.json.
 * options.onProgress(fraction) follows the whole bake; options.onStage(text)
 * names what runs.
 */
async function bake(options = {}) {
  const o = { ...DEFAULTS, ...options };
  checkOptions(o);
  const onProgress = o.onProgress || (() => {});
  const onStage = o.onStage || (() => {});
  const jobs = o.jobs || (os.availableParallelism ? os.availableParallelism() : os.cpus().length);
  const t0 = process.hrtime.bigint();
  const seconds = () => Number(process.hrtime.bigint() - t0) / 1e9;
  const timings = {};

  // Source map.
  let source;
  let inputName;
  if (o.input) {
    inputName = o.input;
    try {
      source = await orbisene.readImage(o.input);
    } catch (err) {
      throw new BakeError(err.code === 'ENOENT' ? `${o.input}: no such file` : `${o.input}: ${err.message}`);
    }
  } else {
    inputName = null;
    if (!isPow2(o.size)) throw new BakeError(`--size must be a power of two for the test light, got ${o.size}`);
    source = orbisene.testLight(o.size, o.size / 2);
  }
  while (source.width > o.size && source.width >= 2) source = halve(source);
  if (source.width < 64 || source.height < 32) throw new BakeError(`the map is ${source.width}x${source.height}; at least 64x32 is needed`);

  const face0 = Math.min(1024, largestPow2AtMost(source.width / 4));
  const levelCount = Math.round(Math.log2(face0 / 8)) + 1;
  const roughness = Array.from({ length: levelCount }, (_, k) => k / (levelCount - 1));

  // Everything that is filtered sees the clamped map; level 0 stays the mirror image.
  const filtered = o.clamp !== null ? clampLuminance(source, o.clamp) : { ...source, clamped: 0 };
  const chain = [filtered];
  for (let k = 1; k < levelCount; k++) chain.push(halve(chain[k - 1]));
  let diffuseInput = filtered;
  while (diffuseInput.width > o.diffuseSize) diffuseInput = halve(diffuseInput);

  // Files, checked before anything is written.
  const out = path.resolve(o.out);
  const files = {
    specular: roughness.map((_, k) => path.join('specular', `level-${k}.hdr`)),
    specularFaces: roughness.map((_, k) => FACE_FILE.map((f) => path.join('specular', `level-${k}`, `${f}.hdr`))),
    irradiance: 'irradiance.hdr',
    irradianceFaces: FACE_FILE.map((f) => path.join('irradiance', `${f}.hdr`)),
    ktx2: 'specular.ktx2',
    irradianceKtx2: 'irradiance.ktx2',
    sh: 'sh.json',
    lutPng: 'brdf-lut.png',
    lutFloat: 'brdf-lut.f32',
    previews: ['preview/source.png', ...roughness.slice(1).map((_, k) => `preview/specular-${k + 1}.png`), 'preview/irradiance.png', 'preview/sh.png'],
    contactSheet: 'preview/contact-sheet.png',
    manifest: 'bake.json',
  };
  const all = [files.specular, files.specularFaces.flat(), files.irradiance, files.irradianceFaces, files.ktx2, files.irradianceKtx2,
    files.sh, files.lutPng, files.lutFloat, files.previews, files.contactSheet, files.manifest].flat();
  if (!o.force) {
    const existing = all.filter((f) => fs.existsSync(path.join(out, f)));
    if (existing.length) {
      throw new BakeError(`${path.join(out, existing[0])} already exists${existing.length > 1 ? ` (and ${existing.length - 1} more of the bake's files)` : ''}; pass --force to overwrite`);
    }
  }
  if (fs.existsSync(out) && !fs.statSync(out).isDirectory()) throw new BakeError(`${out} exists and is not a folder`);

  // Work, weighted by its native cost, for one overall progress value.
  const tasks = [];
  for (let k = 1; k < levelCount; k++) tasks.push({ name: `specular ${k}`, weight: chain[k].width * chain[k].height * 1024 });
  tasks.push({ name: 'irradiance', weight: (diffuseInput.width * diffuseInput.height) ** 2 * 0.5 });
  tasks.push({ name: 'brdf', weight: o.lutSize * o.lutSize * 1024 * 0.3 });
  const totalWeight = tasks.reduce((s, t) => s + t.weight, 0);
  const done = new Array(tasks.length).fill(0);
  const report = (i, f) => {
    done[i] = Math.max(done[i], Math.min(1, f));
    onProgress(done.reduce((s, d, j) => s + d * tasks[j].weight, 0) / totalWeight);
  };
  onProgress(0);
  onStage(`filtering ${source.width}x${source.height} with up to ${jobs} ${jobs === 1 ? "process" : "processes"}`);

  const tWork = seconds();
  const timed = (name, fn) => async () => {
    const s = seconds();
    const r = await fn();
    timings[name] = +(seconds() - s).toFixed(3);
    return r;
  };
  const taskFns = [];
  for (let k = 1; k < levelCount; k++) {
    taskFns.push(timed(`specular-${k}`, () => callInChild('prefilterSpecular', [chain[k], roughness[k]], { onProgress: (f) => report(k - 1, f) })));
  }
  const iDiffuse = levelCount - 1;
  taskFns.push(timed('irradiance', () => callInChild('irradiance', [diffuseInput], { onProgress: (f) => report(iDiffuse, f) })));
  const iLut = levelCount;
  taskFns.push(timed('brdf-lut', () => runBrdfWorker(o.lutSize, DEFAULT_SAMPLES, (f) => report(iLut, f))));
  // Largest first so the longest call starts at once.
  const order = taskFns.map((_, i) => i).sort((a, b) => tasks[b].weight - tasks[a].weight);
  const ordered = await runLimited(order.map((i) => taskFns[i]), jobs);
  const results = new Array(taskFns.length);
  order.forEach((i, k) => { results[i] = ordered[k]; });
  timings.filtering = +(seconds() - tWork).toFixed(3);
  const specular = [source, ...results.slice(0, levelCount - 1)];
  const irradiance = results[iDiffuse];
  const lut = results[iLut];
  onProgress(1);

  onStage('cube faces, spherical harmonics and files');
  const tFiles = seconds();
  const sh = orbisene.sphericalHarmonics(filtered);
  const faceSizes = roughness.map((_, k) => face0 >> k);
  const specularFaces = specular.map((map, k) => orbisene.cubeFaces(map, faceSizes[k]));
  const irradianceFaceSize = Math.max(8, Math.min(1024, largestPow2AtMost(irradiance.width / 4)));
  const irradianceFaces = orbisene.cubeFaces(irradiance, irradianceFaceSize);

  const written = [];
  const write = (rel, bytes) => {
    const file = path.join(out, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    written.push({ file: rel, bytes: bytes.length });
  };
  specular.forEach((map, k) => {
    write(files.specular[k], writeHdr(map));
    specularFaces[k].forEach((face, f) => write(files.specularFaces[k][f], writeHdr(face)));
  });
  write(files.irradiance, writeHdr(irradiance));
  irradianceFaces.forEach((face, f) => write(files.irradianceFaces[f], writeHdr(face)));

  // KTX2: the specular levels, then box-reduced levels of the roughest one down to 1x1.
  const ktxLevels = specularFaces.map(toGlCube);
  let tail = ktxLevels[ktxLevels.length - 1];
  for (let n = faceSizes[levelCount - 1]; n > 1; n /= 2) {
    tail = tail.map((face) => boxHalveFace(face, n));
    ktxLevels.push(tail);
  }
  const ktxKeys = { 'orbisene.roughness': JSON.stringify(roughness) };
  write(files.ktx2, writeKtx2({ width: face0, height: face0, format: o.ktxFormat, levels: ktxLevels, keyValues: ktxKeys }));
  write(files.irradianceKtx2, writeKtx2({ width: irradianceFaceSize, height: irradianceFaceSize, format: o.ktxFormat, levels: [toGlCube(irradianceFaces)] }));

  const shJson = {
    order: ['(0,0)', '(1,-1)', '(1,0)', '(1,1)', '(2,-2)', '(2,-1)', '(2,0)', '(2,1)', '(2,2)'],
    coefficients: Array.from({ length: 9 }, (_, k) => Array.from(sh.coefficients.subarray(3 * k, 3 * k + 3))),
    matrices: Object.fromEntries(['r', 'g', 'b'].map((ch, c) => [ch, Array.from({ length: 4 }, (_, p) => Array.from(sh.matrices.subarray(16 * c + 4 * p, 16 * c + 4 * p + 4)))])),
  };
  write(files.sh, JSON.stringify(shJson, null, 2) + '\n');
  write(files.lutPng, encodePng16(lut.width, lut.height, brdfLutToRgb16(lut)));
  write(files.lutFloat, Buffer.from(lut.data.buffer, lut.data.byteOffset, lut.data.byteLength));

  const look = { exposure: o.exposure, operator: o.tonemap };
  const previewMaps = [source, ...specular.slice(1), irradiance, sh.reconstruction];
  previewMaps.forEach((map, i) => write(files.previews[i], previewPng(map, look)));
  const tiles = previewMaps.map((map) => {
    const small = resize(map, 256, 128);
    return { width: 256, height: 128, rgb: toneMap(small, look) };
  });
  const lutRgb = Buffer.alloc(128 * 128 * 3);
  const lutSmall = resize({ width: lut.width, height: lut.height, data: Float32Array.from({ length: lut.width * lut.height * 3 }, (_, i) => (i % 3 === 2 ? 0 : lut.data[Math.floor(i / 3) * 2 + (i % 3)])) }, 128, 128);
  for (let y = 0; y < 128; y++) {
    for (let x = 0; x < 128 * 3; x++) lutRgb[(127 - y) * 384 + x] = Math.round(Math.min(1, Math.max(0, lutSmall.data[y * 384 + x])) * 255);
  }
  tiles.push({ width: 128, height: 128, rgb: lutRgb });
  write(files.contactSheet, contactSheet(tiles));
  timings.files = +(seconds() - tFiles).toFixed(3);

  const manifest = {
    input: inputName ? path.resolve(inputName) : 'built-in test light',
    width: source.width,
    height: source.height,
    clamp: o.clamp,
    clampedPixels: filtered.clamped,
    specular: roughness.map((r, k) => ({
      level: k,
      roughness: r,
      width: specular[k].width,
      height: specular[k].height,
      faceSize: faceSizes[k],
      file: files.specular[k],
      faces: Object.fromEntries(FACE_NAMES.map((n, f) => [n, files.specularFaces[k][f]])),
    })),
    irradiance: { width: irradiance.width, height: irradiance.height, faceSize: irradianceFaceSize, file: files.irradiance, faces: Object.fromEntries(FACE_NAMES.map((n, f) => [n, files.irradianceFaces[f]])) },
    ktx2: { file: files.ktx2, format: o.ktxFormat, faceSize: face0, levels: ktxLevels.length, specularLevels: levelCount, irradiance: files.irradianceKtx2 },
    sh: files.sh,
    brdfLut: { png: files.lutPng, float: files.lutFloat, size: lut.width, samples: DEFAULT_SAMPLES, layout: 'float32 little-endian (scale, bias) per texel; row j has roughness (j+0.5)/size from row 0, column i has n·v (i+0.5)/size; the PNG has R = scale, G = bias with roughness 0 at the bottom' },
    previews: files.previews,
    contactSheet: files.contactSheet,
    tonemap: look,
    jobs,
    machine: { cores: os.cpus().length, arch: process.arch, platform: process.platform, cpu: (os.cpus()[0] || {}).model || 'unknown', node: process.version },
    timings,
    seconds: 0,
    files: written,
  };
  manifest.seconds = +seconds().toFixed(3);
  const manifestBytes = Buffer.from(JSON.stringify(manifest, null, 2) + '\n');
  write(files.manifest, manifestBytes);
  manifest.outDir = out;
  return manifest;
}

module.exports = { bake, BakeError, toGlCube, DEFAULTS, FACE_FILE };
