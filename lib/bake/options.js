'use strict';
// The bake's options: defaults and the checks that run before any work.

const { DEFAULT_MAX_PIXELS } = require('../formats/limits');
const { NAMES: ENGINE_NAMES, parseEngines } = require('../engines');

class BakeError extends Error {}

// The most pixels a map may have in memory as float32 RGB (2^31 - 1 bytes).
const MOST_PIXELS = Math.floor((2 ** 31 - 1) / 12);

const DEFAULTS = {
  size: 1024,
  diffuseSize: 128,
  lutSize: 256,
  ktxFormat: 'rgba16f',
  exposure: 0,
  tonemap: 'aces',
  jobs: null,
  clamp: null,
  levels: null,
  filter: 'exact',
  force: false,
  maxPixels: DEFAULT_MAX_PIXELS,
  // Every engine's files by default.
  engines: ENGINE_NAMES,
};

// --diffuse-size for diffuseSize: messages name the command-line flag.
const flagName = (name) => `--${name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase())}`;

function checkOptions(o) {
  const intIn = (name, lo, hi) => {
    const v = o[name];
    if (!Number.isInteger(v) || v < lo || v > hi) throw new BakeError(`${flagName(name)} must be an integer from ${lo} to ${hi}, got ${v}`);
  };
  intIn('size', 64, 16384);
  intIn('diffuseSize', 16, 512);
  intIn('lutSize', 8, 1024);
  if (o.jobs !== null) intIn('jobs', 1, 256);
  if (o.levels !== null) intIn('levels', 2, 12);
  intIn('maxPixels', 1, MOST_PIXELS);
  if (o.signal !== undefined && !(o.signal instanceof AbortSignal)) throw new BakeError('signal must be an AbortSignal');
  if (o.clamp !== null && !(typeof o.clamp === 'number' && o.clamp > 0 && Number.isFinite(o.clamp))) throw new BakeError(`--clamp must be a positive luminance, got ${o.clamp}`);
  if (!Number.isFinite(o.exposure)) throw new BakeError('--exposure must be a number of stops');
  if (!['aces', 'reinhard'].includes(o.tonemap)) throw new BakeError(`--tonemap must be aces or reinhard, got ${o.tonemap}`);
  if (!['exact', 'module'].includes(o.filter)) throw new BakeError(`--filter must be exact or module, got ${o.filter}`);
  if (!['rgba16f', 'rgba32f'].includes(o.ktxFormat)) throw new BakeError(`--ktx-format must be rgba16f or rgba32f, got ${o.ktxFormat}`);
  if (typeof o.out !== 'string' || !o.out) throw new BakeError('--out DIR is required');
  parseEngines(o.engines, BakeError);
}

// Options that do not change a single output byte.
const NOT_RECORDED = new Set(['jobs', 'force', 'maxPixels']);

/** The options that bake.json records: every one that shapes the output, defaults filled in. */
function recordedOptions(options = {}) {
  const o = { ...DEFAULTS, ...options };
  // Engines as one canonical list, however they were given.
  o.engines = parseEngines(o.engines, BakeError);
  return Object.fromEntries(Object.keys(DEFAULTS).filter((k) => !NOT_RECORDED.has(k)).map((k) => [k, o[k]]));
}

/** The caller's options over the defaults, checked. */
function resolveOptions(options) {
  if (options !== undefined && options !== null && typeof options !== 'object') throw new TypeError('bake options must be an object');
  const o = { ...DEFAULTS, ...options };
  checkOptions(o);
  o.engines = parseEngines(o.engines, BakeError);
  return o;
}

module.exports = { BakeError, DEFAULTS, resolveOptions, checkOptions, recordedOptions };
