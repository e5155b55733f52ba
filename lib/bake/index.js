'use strict';
// The one-command image-based-lighting bake: specular chain, irradiance, cube
// faces, SH, KTX2, BRDF table and previews, as a list of stages.
const os = require('node:os');
const path = require('node:path');

const { BakeError, DEFAULTS, resolveOptions, checkOptions, recordedOptions } = require('./options');
const { loadSource } = require('./source');
const { planLevels, planFiles, checkOutput, FACE_FILE } = require('./plan');
const { prepareInputs, filterAll, cubesAndHarmonics } = require('./compute');
const { encodeAll, writeFiles, makeManifest } = require('./outputs');
const { toGlCube } = require('./cube');
const { concurrency } = require('../friendly');

function clock() {
  const t0 = process.hrtime.bigint();
  return () => Number(process.hrtime.bigint() - t0) / 1e9;
}

/**
 * Bakes an equirectangular map (the built-in test light when options.input is
 * empty) into options.out. Returns the manifest that it also writes as bake.json.
 * options.onProgress(fraction) follows the whole bake; options.onStage(text)
 * names what runs.
 */
async function bake(options = {}) {
  const o = resolveOptions(options);
  const onProgress = o.onProgress || (() => {});
  const onStage = o.onStage || (() => {});
  // Threads of the shared pool: --jobs caps them for the bake.
  const jobs = o.jobs ? Math.min(o.jobs, os.availableParallelism()) : concurrency();
  const seconds = clock();
  const timings = {};

  const { source, inputName, inputSha256 } = await loadSource(o);
  const levels = planLevels(source, o.levels);
  const files = planFiles(levels);
  const out = path.resolve(o.out);
  checkOutput(out, files, o.force);

  onStage(`filtering ${source.width}x${source.height} on ${jobs} ${jobs === 1 ? 'thread' : 'threads'}`);
  const tWork = seconds();
  const inputs = prepareInputs(source, levels, o);
  const maps = await filterAll(source, inputs, levels, o, { jobs, onProgress, timings, seconds });
  timings.filtering = +(seconds() - tWork).toFixed(3);

  onStage('cube faces, spherical harmonics and files');
  const tFiles = seconds();
  const cubes = cubesAndHarmonics(maps, inputs, levels);
  const encoded = encodeAll(maps, cubes, levels, files, o);
  const written = writeFiles(out, encoded.files);
  timings.files = +(seconds() - tFiles).toFixed(3);

  const manifest = makeManifest({ inputName, inputSha256, source, inputs, maps, cubes, levels, files, encoded, o, jobs, timings, written });
  manifest.seconds = +seconds().toFixed(3);
  written.push(...writeFiles(out, [{ file: files.manifest, encode: () => Buffer.from(JSON.stringify(manifest, null, 2) + '\n') }]));
  manifest.outDir = out;
  return manifest;
}

module.exports = { bake, BakeError, toGlCube, DEFAULTS, FACE_FILE, checkOptions, recordedOptions };
