'use strict';
// Encoding the bake's results into files, writing them, and the manifest.
const os = require('node:os');
const path = require('node:path');

const { DEFAULT_SAMPLES } = require('../api/brdf');
const { shJson } = require('./sh');
const { FACE_FILE } = require('./plan');
const { previewFiles } = require('./previews');
const { recordedOptions } = require('./options');
const { abortError } = require('../errors');
const { levelKey } = require('../engines');
const { encodeEntries } = require('./encode');

function shFile(sh, threeSh, blocks, files) {
  return { file: files.sh, bytes: Buffer.from(JSON.stringify(shJson(sh, threeSh, blocks), null, 2) + '\n') };
}

/**
 * What an engine's files(plan, result) sees (see lib/engines/index.js): its
 * own cubes from the bake's chain or the engines' exact levels.
 */
function engineResult(engine, maps, cubes, extra) {
  const chain = new Map(cubes.specular.map((c) => [levelKey(c), c]));
  const exact = cubes.engine;
  const cubeOf = (l) => (exact && exact.byKey.get(levelKey(l))) || chain.get(levelKey(l));
  return {
    cubes: extra.pick(engine.name, cubeOf),
    ...extra.pickSamples(engine.name, exact),
    chain: cubes.specular,
    // The chain's own irradiance (the module's with --filter module); irradiance is the exact one.
    chainIrradiance: cubes.irradiance,
    irradiance: exact ? exact.irradiance : cubes.irradiance,
    harmonics: exact ? exact.harmonics : cubes.threeSh,
    sh: cubes.sh,
    maps,
  };
}

/**
 * Every file of the bake but the manifest, [{ file, bytes }] in the order
 * bake.json lists them (each engine's, then the SH and the previews); the
 * tone mapping and encoding run natively, off this thread; `early` is the
 * source's preview made beforehand (sourcePreview). Their seconds land in
 * timings.previews and timings.encode.
 */
async function encodeAll(maps, cubes, plan, engines, extra, o, { timings = {}, seconds = () => 0, early = null, staging = null } = {}) {
  const { files } = plan;
  const look = { exposure: o.exposure, operator: o.tonemap };
  const previewMaps = [maps.specular[0], ...maps.specular.slice(1), maps.irradiance, cubes.sh.reconstruction];
  const results = engines.map((e) => engineResult(e, maps, cubes, extra));
  const byEngine = engines.map((e, i) => ({ name: e.name, files: e.files(plan, results[i]) }));
  const blocks = engines.map((e, i) => e.sh && { name: e.name, ...e.sh(results[i]) }).filter(Boolean);
  const t0 = seconds();
  const previews = await previewFiles(previewMaps, maps.lut, files, look, { previewSize: o.previewSize, signal: o.signal, source: early });
  const t1 = seconds();
  timings.previews = +(t1 - t0).toFixed(3);
  const encoded = await encodeEntries([
    ...byEngine.flatMap((e) => e.files),
    shFile(cubes.sh, cubes.threeSh, blocks, files),
    ...previews,
  ], { signal: o.signal, staging });
  timings.encode = +(seconds() - t1).toFixed(3);
  return {
    look,
    engines: byEngine.map((e) => ({ name: e.name, files: e.files.map((f) => f.file) })),
    files: encoded,
  };
}

const yieldToLoop = () => new Promise((resolve) => setImmediate(resolve));

/**
 * Writes each encoded file into the staging folder (those the native
 * encoders wrote themselves, { file, written }, are there already); returns
 * [{ file, bytes }]. Between files it lets the event loop run, so a signal
 * stops it there; onWrite(done, total) hears of each file and may hold the
 * bake with a Promise.
 */
async function writeFiles(staging, encoded, { signal, onWrite = () => {}, total = encoded.length } = {}) {
  const written = [];
  await onWrite(0, total);
  for (const { file, bytes, written: size } of encoded) {
    await yieldToLoop();
    if (signal && signal.aborted) throw abortError(signal);
    // A large file goes off this thread, so that a signal is heard meanwhile.
    if (size === undefined) await staging.put(file, bytes, signal);
    written.push({ file, bytes: size === undefined ? bytes.length : size });
    await onWrite(written.length, total);
  }
  return written;
}

// What each filter computes, for readers of bake.json.
const FILTER_METHOD = {
  exact: 'cube texel centres by quadrature over an area-weighted pyramid of the map (no sampling); level 0 the map averaged over each texel\'s footprint; GGX with n = v = r, alpha = roughness^2, weight D(h) max(n.l, 0); irradiance E / pi',
  module: 'the raw functions: prefilter (1024 GGX samples per pixel) on the map halved per level, prefilterDiff on the map halved to --diffuse-size, getCubmap faces',
};

const CONVENTIONS = {
  latLong: 'texel (x, y) of a w x h map is the patch around ((x + 1/2) / w, (y + 1/2) / h): row 0 at +y, azimuth from -pi wrapping, direction (sin t cos p, cos t, sin t sin p); exact solid angles',
  cube: 'KTX / OpenGL layout: faces +X, -X, +Y, -Y, +Z, -Z, texel (i, j) at ((2i + 1) / S - 1, (2j + 1) / S - 1) with s right and t down as the GL cube-map convention orients them; the texel shows the map\'s direction (-x, y, z) of the GL direction (x, y, z), as three.js samples cube textures',
  irradiance: 'E / pi: a constant map 1 gives 1; a Lambert shader multiplies it by its albedo',
  badTexels: 'texels with a NaN, infinite or negative value, replaced by 0 before anything is filtered',
};

function machine() {
  return { cores: os.cpus().length, arch: process.arch, platform: process.platform, cpu: (os.cpus()[0] || {}).model || 'unknown', node: process.version };
}

// The files of the three engine, as bake.json has always described them.
function threeManifest({ maps, cubes, levels, files, o }) {
  const { roughness, faceSizes } = levels;
  return {
    specular: roughness.map((r, k) => ({
      level: k,
      roughness: r,
      width: maps.specular[k].width,
      height: maps.specular[k].height,
      faceSize: faceSizes[k],
      file: files.specular[k],
      faces: Object.fromEntries(FACE_FILE.map((n, f) => [n, files.specularFaces[k][f]])),
    })),
    irradiance: {
      width: maps.irradiance.width,
      height: maps.irradiance.height,
      faceSize: cubes.irradiance.faceSize,
      file: files.irradiance,
      faces: Object.fromEntries(FACE_FILE.map((n, f) => [n, files.irradianceFaces[f]])),
    },
    ktx2: {
      file: files.ktx2,
      format: o.ktxFormat,
      supercompression: o.ktxCompress,
      faceSize: levels.face0,
      levels: levels.levelCount,
      roughness: levels.roughness,
      irradiance: files.irradianceKtx2,
    },
    brdfLut: {
      png: files.lutPng,
      float: files.lutFloat,
      size: maps.lut.width,
      samples: DEFAULT_SAMPLES,
      layout:
        'float32 little-endian (scale, bias) per texel; row j has roughness (j+0.5)/size from row 0, column i has n·v (i+0.5)/size; the PNG has R = scale, G = bias with roughness 0 at the bottom',
    },
  };
}

// Each engine's files and the line of its own code that loads them.
function enginesManifest(engines, encoded) {
  return Object.fromEntries(engines.map((e, i) => [e.name, { files: encoded.engines[i].files, load: e.loadLine }]));
}

function makeManifest({
  inputName,
  inputSha256,
  inputReader,
  badTexels,
  source,
  inputs,
  maps,
  cubes,
  levels,
  files,
  encoded,
  engines,
  o,
  jobs,
  timings,
  written,
}) {
  return {
    input: inputName ? path.resolve(inputName) : 'built-in test light',
    inputSha256,
    // What decoded the input (which OpenEXR reader, when it is one).
    inputReader,
    version: require('../../package.json').version,
    options: recordedOptions(o),
    width: source.width,
    height: source.height,
    filter: o.filter,
    filterMethod: FILTER_METHOD[o.filter],
    conventions: CONVENTIONS,
    badTexels,
    clamp: o.clamp,
    clampedPixels: inputs.clamped,
    ...(o.engines.includes('three') ? threeManifest({ maps, cubes, levels, files, o }) : {}),
    sh: files.sh,
    engines: enginesManifest(engines, encoded),
    previews: files.previews,
    contactSheet: files.contactSheet,
    tonemap: encoded.look,
    jobs,
    machine: machine(),
    timings,
    seconds: 0,
    files: written,
  };
}

module.exports = { encodeAll, writeFiles, makeManifest };
