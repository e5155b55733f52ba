'use strict';
// The bake's options: defaults and the checks that run before any work.
const checks = require('../checks');
const { DEFAULT_MAX_PIXELS } = require('../formats/limits');
const { NAMES: ENGINE_NAMES, parseEngines } = require('../engines');
const { zstdAvailable, MISSING } = require('../formats/zstd');

// The most pixels a map may have in memory as float32 RGB (2^31 - 1 bytes).
const MOST_PIXELS = Math.floor((2 ** 31 - 1) / 12);

const DEFAULTS = {
  size: 1024,
  diffuseSize: 128,
  lutSize: 256,
  ktxFormat: 'rgba16f',
  // Zstandard supercompression of the KTX2 files ('none' keeps today's bytes).
  ktxCompress: 'none',
  exposure: 0,
  tonemap: 'aces',
  // The widest preview PNG: larger maps are averaged down to it.
  previewSize: 2048,
  jobs: null,
  clamp: null,
  levels: null,
  filter: 'exact',
  force: false,
  maxPixels: DEFAULT_MAX_PIXELS,
  // Every engine's files by default.
  engines: ENGINE_NAMES,
  // The largest cube face of the Babylon.js .env and the glTF light: what
  // Babylon's own environment files have, and enough for the web.
  engineFaceSize: 256,
};

// Callbacks and the signal: how a caller follows the bake, not what it makes.
const HOOKS = ['onProgress', 'onStage', 'onWrite', 'onWarning'];

/** Refuses a bad option with a TypeError / RangeError naming it, before any work. */
function checkOptions(o) {
  checks.integer(o.size, 'size', 64, 16384);
  checks.integer(o.diffuseSize, 'diffuseSize', 16, 512);
  checks.integer(o.lutSize, 'lutSize', 8, 1024);
  checks.integer(o.previewSize, 'previewSize', 16, 16384);
  if (o.jobs !== null) checks.integer(o.jobs, 'jobs', 1, 256);
  if (o.levels !== null) checks.integer(o.levels, 'levels', 2, 12);
  checks.integer(o.maxPixels, 'maxPixels', 1, MOST_PIXELS);
  if (o.clamp !== null) checks.positive(o.clamp, 'clamp');
  checks.finite(o.exposure, 'exposure');
  checks.oneOf(o.tonemap, 'tonemap', ['aces', 'reinhard']);
  checks.oneOf(o.filter, 'filter', ['exact', 'module']);
  checks.oneOf(o.ktxFormat, 'ktxFormat', ['rgba16f', 'rgba32f']);
  checks.oneOf(o.ktxCompress, 'ktxCompress', ['none', 'zstd']);
  if (o.ktxCompress === 'zstd' && !zstdAvailable()) throw checks.refused('ktxCompress', `ktxCompress zstd: ${MISSING}`);
  checks.boolean(o.force, 'force');
  checks.string(o.out, 'out');
  if (o.input !== undefined && o.input !== null) checks.string(o.input, 'input');
  parseEngines(o.engines);
  checks.powerOfTwo(o.engineFaceSize, 'engineFaceSize', 16, 1024);
  checks.signal(o.signal, 'signal');
  for (const hook of HOOKS) checks.func(o[hook], hook);
}

// Options that do not change a single output byte.
const NOT_RECORDED = new Set(['jobs', 'force', 'maxPixels']);

/** The options that bake.json records: every one that shapes the output, defaults filled in. */
function recordedOptions(options = {}) {
  const o = { ...DEFAULTS, ...options };
  // Engines as one canonical list, however they were given.
  o.engines = parseEngines(o.engines);
  return Object.fromEntries(Object.keys(DEFAULTS).filter((k) => !NOT_RECORDED.has(k)).map((k) => [k, o[k]]));
}

/** The caller's options over the defaults, checked. */
function resolveOptions(options) {
  const o = { ...DEFAULTS, ...checks.options(options, 'options') };
  checkOptions(o);
  o.engines = parseEngines(o.engines);
  return o;
}

module.exports = { DEFAULTS, resolveOptions, checkOptions, recordedOptions };
