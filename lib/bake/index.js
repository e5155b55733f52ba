'use strict';
// The one-command image-based-lighting bake: specular chain, irradiance, cube
// faces, SH, KTX2, BRDF table and previews, as a list of stages.
const os = require('node:os');
const path = require('node:path');

const { DEFAULTS, resolveOptions, checkOptions, recordedOptions } = require('./options');
const { abortError, BakeError } = require('../errors');
const { loadSource } = require('./source');
const { planLevels, planFiles, checkOutput } = require('./plan');
const { prepareInputs, filterAll, cubesAndHarmonics, irradianceFaceSizeOf } = require('./compute');
const { enginesOf, engineLevels } = require('../engines');
const { encodeAll, writeFiles, makeManifest } = require('./outputs');
const { sourcePreview } = require('./previews');
const { openStaging, prepareFolder } = require('./staging');
const { outputFolderProblem } = require('../util/files');
const { concurrency } = require('../api/functions');

function clock() {
  const t0 = process.hrtime.bigint();
  return () => Number(process.hrtime.bigint() - t0) / 1e9;
}

/**
 * Bakes an equirectangular map (the built-in test light when options.input is
 * empty) into options.out. Returns the manifest that it also writes as bake.json.
 * The files appear all at once, or none of them: on any error, or when
 * options.signal (an AbortSignal) aborts, nothing new is left behind.
 * options.onProgress(fraction) follows the filtering; options.onStage(text)
 * names what runs; options.onWrite(done, total) counts the files written
 * (a Promise it returns holds the bake until it settles);
 * options.onWarning(text, { parameter, messageFor }) hears of inputs and
 * options that were adjusted (parameter: the option, when one was;
 * messageFor(name) the same text with the option called `name`).
 */
async function bake(options) {
  const o = resolveOptions(options);
  const onProgress = o.onProgress || (() => {});
  const onStage = o.onStage || (() => {});
  const onWarning = o.onWarning || (() => {});
  const warn = (parameter, sentence) => onWarning(sentence(parameter), { parameter, messageFor: sentence });
  // Threads of the shared pool: --jobs caps them for the bake.
  const jobs = o.jobs ? Math.min(o.jobs, os.availableParallelism()) : concurrency();
  const seconds = clock();
  const timings = {};

  // An output that can never hold the bake is refused before any work.
  const out = path.resolve(o.out);
  const problem = outputFolderProblem(out);
  if (problem) throw new BakeError(problem, { code: 'ERR_ORBISENE_OUTPUT' });
  // What a killed bake left there is finished or cleared first.
  await prepareFolder(out, { signal: o.signal });
  const { source, inputName, inputSha256, inputReader, badTexels } = await loadSource(o, warn, { timings, seconds });
  const levels = planLevels(source, o.levels);
  const files = planFiles(levels);
  const plan = { ...levels, irradianceFaceSize: irradianceFaceSizeOf(o), files, options: o };
  const engines = enginesOf(o.engines);
  // The module's filter keeps its own chain; the engines' levels are exact.
  const extra = engineLevels(o.engines, plan, o.filter !== 'module');
  checkOutput(out, files, engines.flatMap((e) => e.names(plan)), o.force);
  const staging = openStaging(out);
  // The source's preview is made (and written) while the cubes are filtered;
  // it stops with the bake, also when the bake fails for another reason.
  const earlyStop = new AbortController();
  const stopEarly = () => earlyStop.abort(o.signal.reason);
  if (o.signal) o.signal.addEventListener('abort', stopEarly, { once: true });
  let early = null;
  try {
    onStage(`filtering ${source.width}x${source.height} on ${jobs} ${jobs === 1 ? 'thread' : 'threads'}`);
    const tWork = seconds();
    const look = { exposure: o.exposure, operator: o.tonemap };
    early = sourcePreview(source, files, look, { previewSize: o.previewSize, signal: earlyStop.signal, staging })
      .then((r) => { timings['source preview'] = +(seconds() - tWork).toFixed(3); return r; });
    early.catch(() => {}); // awaited below; a failure meanwhile is not unhandled
    const inputs = await prepareInputs(source, levels, o);
    if (inputs.diffuseInput && inputs.diffuseInput.width !== o.diffuseSize) {
      const { width, height } = inputs.diffuseInput;
      warn('diffuseSize', (n) => `${n} ${o.diffuseSize}: the irradiance map is ${width}x${height} (the map is halved by 2 until it is at most that wide)`);
    }
    const samples = { directions: extra.directions, patches: extra.patches };
    const maps = await filterAll(source, inputs, levels, o, { jobs, onProgress, timings, seconds, extra: extra.levels, samples });
    timings.filtering = +(seconds() - tWork).toFixed(3);
    if (o.signal && o.signal.aborted) throw abortError(o.signal);

    onStage('cube faces, spherical harmonics and files');
    const tFiles = seconds();
    const cubes = await cubesAndHarmonics(maps, inputs, levels, { signal: o.signal });
    timings.harmonics = +(seconds() - tFiles).toFixed(3);
    const encoded = await encodeAll(maps, cubes, plan, engines, extra, o, { timings, seconds, early: await early, staging });
    const total = encoded.files.length + 1; // and bake.json
    const tWrite = seconds();
    const written = await writeFiles(staging, encoded.files, { signal: o.signal, onWrite: o.onWrite, total });
    await staging.flush(o.signal);
    timings.write = +(seconds() - tWrite).toFixed(3);
    timings.files = +(seconds() - tFiles).toFixed(3);

    const manifest = makeManifest({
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
      plan,
      o,
      jobs,
      timings,
      written,
    });
    manifest.seconds = +seconds().toFixed(3);
    const manifestBytes = Buffer.from(JSON.stringify(manifest, null, 2) + '\n');
    if (o.signal && o.signal.aborted) throw abortError(o.signal);
    await staging.commit(files.manifest, manifestBytes, o.force, o.signal);
    if (o.onWrite) o.onWrite(total, total);
    manifest.outDir = out;
    // What the bake wrote, bake.json included (its own list leaves it out).
    manifest.written = { files: written.length + 1, bytes: written.reduce((s, f) => s + f.bytes, 0) + manifestBytes.length };
    return manifest;
  } catch (err) {
    // Nothing may still write into the staging when it goes.
    earlyStop.abort();
    if (early) await early.catch(() => {});
    staging.discard();
    throw err;
  } finally {
    if (o.signal) o.signal.removeEventListener('abort', stopEarly);
  }
}

module.exports = { bake, DEFAULTS, checkOptions, recordedOptions };
