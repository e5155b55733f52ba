'use strict';
// The bake's computation: the filtering tasks as Promise calls on the core
// module (they take turns on its pool), then the cube faces and spherical
// harmonics of their results. Two filters: 'exact' (the default) computes the
// cubes at their texel centres by quadrature (lib/filter.js); 'module' keeps
// the raw functions' own numbers (prefilter, prefilterDiff, getCubmap).
const { filterCubesAsync, cubesToLatLongAsync } = require('../api/filter');
const { DEFAULT_SAMPLES } = require('../api/brdf');
const { bakeLut } = require('./lut');
const { sync, promises, concurrency, setConcurrency, clampLuminanceAsync } = require('../api/functions');
const { halveAsync } = require('./source');
const { largestPow2AtMost } = require('./plan');
const { toGlCube, boxHalveFace } = require('./cube');
const { levelKey } = require('../engines');
const { loadCore } = require('../native/load');
const { runCalls } = require('../native/calls');

// Wraps a task factory so that its time lands in timings[name].
const timer = (timings, seconds) => (name, fn) => async () => {
  const s = seconds();
  const r = await fn();
  timings[name] = +(seconds() - s).toFixed(3);
  return r;
};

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

/**
 * The clamped map that everything filtered sees and, for the module's filter,
 * its halvings per level and the diffuse input.
 */
async function prepareInputs(source, levels, o) {
  const signal = o.signal;
  const clamp = o.clamp !== null ? await clampLuminanceAsync(source, o.clamp, { signal }) : { map: source, clamped: 0 };
  const { map: filtered, clamped } = clamp;
  if (o.filter !== 'module') return { filtered, clamped };
  const chain = [filtered];
  for (let k = 1; k < levels.levelCount; k++) chain.push(await halveAsync(chain[k - 1], { signal }));
  let diffuseInput = filtered;
  while (diffuseInput.width > o.diffuseSize) diffuseInput = await halveAsync(diffuseInput, { signal });
  return { filtered, clamped, chain, diffuseInput };
}

/** The irradiance cube's face: a quarter of --diffuse-size, as the module's faces of its map. */
function irradianceFaceSizeOf(o) {
  return Math.max(4, Math.min(1024, largestPow2AtMost(o.diffuseSize / 4)));
}

/**
 * Specular levels 1 …, irradiance and the BRDF table, the longest first, on
 * `jobs` threads of the shared pool; one progress value weighted by native
 * cost. Level 0 stays the mirror-sharp source.
 */
async function filterAll(source, inputs, levels, o, { onProgress, timings, seconds, extra = [], samples = {} }) {
  // The cap is the process's; the one before the bake comes back after it.
  const before = concurrency();
  if (o.jobs) setConcurrency(o.jobs);
  try {
    if (o.filter !== 'module') return await exactTasks(source, inputs, levels, o, { onProgress, timings, seconds, extra, samples });
    const maps = await filterTasks(source, inputs, levels, o, { onProgress, timings, seconds });
    // Engines other than three read the exact filter's numbers, even here.
    if (extra.length || o.engines.some((e) => e !== 'three')) maps.engine = await exactForEngines(source, inputs, extra, o, { timings, seconds, samples });
    return maps;
  } finally {
    if (o.jobs) setConcurrency(before);
  }
}

async function filterTasks(source, inputs, levels, o, { onProgress, timings, seconds }) {
  const { chain, diffuseInput } = inputs;
  const { levelCount, roughness } = levels;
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

  const timed = timer(timings, seconds);
  const taskFns = [];
  for (let k = 1; k < levelCount; k++) {
    taskFns.push(timed(`specular-${k}`, () => promises.prefilterSpecular(chain[k], roughness[k], { onProgress: (f) => report(k - 1, f), signal: o.signal })));
  }
  const iDiffuse = levelCount - 1;
  taskFns.push(timed('irradiance', () => promises.irradiance(diffuseInput, {}, { onProgress: (f) => report(iDiffuse, f), signal: o.signal })));
  const iLut = levelCount;
  taskFns.push(timed('brdf-lut', () => bakeLut(o.lutSize, DEFAULT_SAMPLES, { onProgress: (f) => report(iLut, f), signal: o.signal })));
  // Largest first so the longest call starts at once.
  const order = taskFns.map((_, i) => i).sort((a, b) => tasks[b].weight - tasks[a].weight);
  // One at a time: the calls take turns on the pool anyway, and so each
  // timing is the task's own, not its wait for the others.
  const ordered = await runLimited(order.map((i) => taskFns[i]), 1);
  const results = new Array(taskFns.length);
  order.forEach((i, k) => { results[i] = ordered[k]; });
  onProgress(1);
  return { specular: [source, ...results.slice(0, levelCount - 1)], irradiance: results[iDiffuse], lut: results[iLut] };
}

// The filterCubes calls of a set of levels: without --clamp, source and
// clamped map are one map, so one call and one pyramid; with it, the mirror
// levels (roughness 0) read the source and the rest the clamped map.
// The engines' directions go with the rough levels, their patches (mirror
// sharp) with level 0.
function exactCalls(source, inputs, levels, { irradianceFaceSize = 0, harmonics = false, directions = [], patches = [] } = {}) {
  const mirror = levels.filter((l) => l.roughness === 0);
  const rough = levels.filter((l) => l.roughness !== 0);
  const order = [...mirror, ...rough];
  if (inputs.filtered === source) {
    return { order, calls: [{ map: source, plan: { levels: order, irradianceFaceSize, harmonics, directions, patches } }] };
  }
  const calls = [];
  if (mirror.length || patches.length) calls.push({ map: source, plan: { levels: mirror, patches } });
  calls.push({ map: inputs.filtered, plan: { levels: rough, irradianceFaceSize, harmonics, directions } });
  return { order, calls };
}

// Runs the calls one at a time (each timing is then the call's own) with
// `weightOf(plan)` shares of the progress; the last one has the irradiance.
async function runExact(calls, names, report, timed, signal) {
  const made = [];
  for (let i = 0; i < calls.length; i++) {
    const c = calls[i];
    made.push(await timed(names[i], () => filterCubesAsync(c.map, c.plan, { onProgress: (f) => report(i, f), signal }))());
  }
  const last = made[made.length - 1];
  return {
    specular: made.flatMap((r) => r.specular),
    irradiance: last.irradiance,
    harmonics: last.harmonics,
    directions: last.directions,
    patches: made[0].patches,
  };
}

// Texels of a call's cubes and other jobs: its share of the progress.
const texels = (plan) =>
  plan.levels.reduce((s, l) => s + l.faceSize * l.faceSize, 0) +
  (plan.irradianceFaceSize || 0) ** 2 * 4 +
  (plan.directions || []).reduce((s, d) => s + d.directions.length / 18, 0) +
  (plan.patches || []).reduce((s, p) => s + (p.columns * p.rows) / 6, 0);

/**
 * The exact filter: every cube in one native call (level 0 from the source
 * itself, the rest and the irradiance from the clamped map), the engines'
 * levels (`extra`) in the same call, then the BRDF table (from its cache)
 * and the lat-long maps of the chain's cubes for the .hdr files and previews.
 */
async function exactTasks(source, inputs, levels, o, { onProgress, timings, seconds, extra = [], samples = {} }) {
  const { roughness, faceSizes } = levels;
  const irradianceFaceSize = irradianceFaceSizeOf(o);
  const chain = faceSizes.map((faceSize, k) => ({ faceSize, roughness: roughness[k] }));
  const { order, calls } = exactCalls(source, inputs, [...chain, ...extra], { irradianceFaceSize, harmonics: true, ...samples });
  const weights = [...calls.map((c) => texels(c.plan)), 0.25 * calls.reduce((s, c) => s + texels(c.plan), 0)];
  const total = weights.reduce((s, w) => s + w, 0);
  const done = weights.map(() => 0);
  const report = (i, f) => {
    done[i] = Math.max(done[i], Math.min(1, f));
    onProgress(done.reduce((s, d, j) => s + d * weights[j], 0) / total);
  };
  onProgress(0);
  const timed = timer(timings, seconds);
  const made = await runExact(calls, calls.length === 1 ? ['cubes'] : ['cubes-level-0', 'cubes'], report, timed, o.signal);
  const byKey = new Map(order.map((l, i) => [levelKey(l), made.specular[i]]));
  const specularCubes = chain.map((l) => byKey.get(levelKey(l)));
  const iLut = calls.length;
  // Computed once per size (the build made the default one): read or kept.
  const table = await timed('brdf-lut', () => bakeLut(o.lutSize, DEFAULT_SAMPLES, { onProgress: (f) => report(iLut, f), signal: o.signal }))();
  const t0 = seconds();
  const latLong = await cubesToLatLongAsync([
    ...specularCubes.slice(1).map((cube, k) => ({ cube, width: source.width >> (k + 1), height: Math.max(1, source.height >> (k + 1)) })),
    { cube: made.irradiance, width: o.diffuseSize, height: o.diffuseSize / 2 },
  ], { signal: o.signal });
  const specular = [source, ...latLong.slice(0, -1)];
  const irradiance = latLong[latLong.length - 1];
  timings['lat-long maps'] = +(seconds() - t0).toFixed(3);
  onProgress(1);
  return {
    specular,
    irradiance,
    lut: table,
    cubes: { specular: specularCubes, irradiance: made.irradiance, threeSh: made.harmonics },
    engine: { byKey, irradiance: made.irradiance, harmonics: made.harmonics, directions: made.directions, patches: made.patches },
  };
}

/**
 * With --filter module the engines' levels still come from the exact filter,
 * with its irradiance and harmonics, in calls of their own after the module's.
 */
async function exactForEngines(source, inputs, extra, o, { timings, seconds, samples = {} }) {
  const { order, calls } = exactCalls(source, inputs, extra, { irradianceFaceSize: irradianceFaceSizeOf(o), harmonics: true, ...samples });
  const made = await runExact(calls, calls.map((_, i) => `engine cubes${calls.length > 1 ? ` ${i}` : ''}`), () => {}, timer(timings, seconds), o.signal);
  return {
    byKey: new Map(order.map((l, i) => [levelKey(l), made.specular[i]])),
    irradiance: made.irradiance,
    harmonics: made.harmonics,
    directions: made.directions,
    patches: made.patches,
  };
}

// getCubmap renders faces of 8 and more; smaller ones are box-halved from 8.
function glFaces(map, size) {
  let n = Math.max(8, size);
  let faces = toGlCube(sync.cubeFaces(map, n));
  for (; n > size; n /= 2) faces = faces.map((face) => boxHalveFace(face, n));
  return faces;
}

/**
 * Cube faces of every level and of the irradiance, and the SH of the filtered
 * map. Each cube is { roughness, faceSize, faces: six Float32Arrays of RGB in
 * GL order and orientation }, whatever filter made it; threeSh, from the
 * exact filter only, its SH9 in three.js's order.
 */
// calcSH9's record of the map (coefficients and matrices) without the map
// rendered back: the reconstruction is { width, height, matrices }, whose
// previews render their own rows (no copy of the map is made).
async function harmonicsRecord(map, signal) {
  const coefficients = new Float32Array(27);
  const matrices = new Float32Array(48);
  const core = loadCore();
  const call = (progress, stop) => core.sphericalHarmonicsRecord(progress, stop, map.data, map.width, map.height, coefficients, matrices);
  await runCalls([{ weight: 1, call }], { signal });
  return { coefficients, matrices, reconstruction: { width: map.width, height: map.height, matrices } };
}

async function cubesAndHarmonics(filteredMaps, inputs, levels, { signal } = {}) {
  const sh = await harmonicsRecord(inputs.filtered, signal);
  if (filteredMaps.cubes) return { sh, ...filteredMaps.cubes, engine: filteredMaps.engine };
  const specular = filteredMaps.specular.map((map, k) => ({
    roughness: levels.roughness[k],
    faceSize: levels.faceSizes[k],
    faces: glFaces(map, levels.faceSizes[k]),
  }));
  const irradianceFaceSize = Math.max(8, Math.min(1024, largestPow2AtMost(filteredMaps.irradiance.width / 4)));
  const irradiance = { faceSize: irradianceFaceSize, faces: glFaces(filteredMaps.irradiance, irradianceFaceSize) };
  return { sh, specular, irradiance, engine: filteredMaps.engine || null };
}

module.exports = { prepareInputs, filterAll, cubesAndHarmonics, irradianceFaceSizeOf };
