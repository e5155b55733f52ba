'use strict';
// The engines a bake writes files for (--engines). Each is one module here,
// listed in ENGINES, with this shape:
//
//   name       the word on --engines
//   loadLine   the one line of the engine's own code that loads its files
//   cubes(plan)          [{ faceSize, roughness }]: the prefiltered cube levels
//                        it needs besides the bake's own chain. The bake
//                        filters them with the exact filter in the same
//                        native call as its own levels (one pyramid of the
//                        map); a level another engine asks for too is
//                        filtered once. Roughness 0 levels come from the map
//                        itself, the others from the map after --clamp.
//   names(plan)          the files it writes, relative to the output folder,
//                        known before any work (an earlier bake's are refused
//                        without --force)
//   files(plan, result)  the same names, each { file, job } (a native
//                        encoding job: hdrJob, pngJob), { file, plan } (a
//                        KTX2 layout, ktx2Plan), { file, bytes } or
//                        { file, encode() } (bytes made in JavaScript). The
//                        native ones are encoded together in one call, on
//                        the pool; every file is written into the bake's
//                        staging (all or nothing)
//   sh(result)           optional: its block of sh.json, { about, value }
//   directions(plan)     optional: [{ kind: 'specular' | 'irradiance',
//                        roughness, directions }], the filters at directions
//                        of its own layout (filterCubes' plan.directions),
//                        from the map after --clamp
//   patches(plan)        optional: [{ columns, rows, u0, du, v0, dv }], the
//                        map averaged over lat-long rectangles
//                        (filterCubes' plan.patches), from the map itself
//
// plan: { face0, levelCount, roughness, faceSizes } of the bake's own chain,
// irradianceFaceSize, files (the bake's own file names, plan.js) and options
// (the bake's, checked; engineFaceSize caps the faces of the engines' own
// cubes, see engineFace).
// result: { cubes, chain, irradiance, harmonics, sh, maps, directions,
// patches }: cubes the levels it asked for, in its order, each { faceSize,
// roughness, faces:
// six Float32Arrays of RGB in GL order and orientation }; chain the bake's
// own levels the same way; irradiance the cube of E / pi (exact, with
// either filter) and chainIrradiance the one beside the chain (the module's
// with --filter module); harmonics the SH9
// of the map's radiance in three.js's basis and the map's axes (27 numbers,
// from the exact projection); sh the raw calcSH9 record; maps the lat-long
// maps and BRDF table; directions and patches what it asked for, in its
// order (a Float32Array of RGB per list; { columns, rows, data } per grid).
// See cube.js for the GL layout and sh.js here for SH in other bases.

const checks = require('../checks');
const { engineFace } = require('./cube');
const ENGINES = [require('./three'), require('./babylon'), require('./playcanvas'), require('./gltf')];

const NAMES = ENGINES.map((e) => e.name);
const BY_NAME = new Map(ENGINES.map((e) => [e.name, e]));

/**
 * The engine names of a --engines value ('three,babylon', an array of names,
 * or undefined for every engine), checked, in the order of ENGINES.
 * Throws `Err` (a class taking the message) for a bad value.
 */
function parseEngines(value) {
  if (value === undefined || value === null) return NAMES.slice();
  let list;
  if (typeof value === 'string') list = value.split(',').map((s) => s.trim());
  else if (Array.isArray(value) && value.every((v) => typeof v === 'string')) list = value;
  else throw checks.invalid('engines', `a comma-separated list or an array of ${NAMES.join(', ')}`, value, TypeError);
  const shown = Array.isArray(value) ? value.join(',') : value;
  if (!list.length || list.some((n) => n === '')) throw checks.invalid('engines', `at least one of ${NAMES.join(', ')}`, shown);
  const unknown = list.find((n) => !BY_NAME.has(n));
  if (unknown !== undefined) throw checks.refused('engines', `engines names an unknown engine ${JSON.stringify(unknown)} (known: ${NAMES.join(', ')})`);
  return NAMES.filter((n) => list.includes(n));
}

const enginesOf = (names) => names.map((n) => BY_NAME.get(n));

const levelKey = (l) => `${l.faceSize}:${l.roughness}`;

/**
 * The extra cube levels of `names` for the plan: { levels, pick, directions,
 * patches, pickSamples } with levels the distinct ones (with `shareChain`,
 * none that the bake's chain has), pick(name, cubeOf) the engine's cubes in
 * its order, from cubeOf(level), directions and patches every engine's
 * lists, and pickSamples(name, made) its own of what filterCubes made.
 */
function engineLevels(names, plan, shareChain = true) {
  const own = new Set(shareChain ? plan.roughness.map((r, k) => levelKey({ faceSize: plan.faceSizes[k], roughness: r })) : []);
  const asked = new Map();
  const levels = [];
  for (const engine of enginesOf(names)) {
    const list = engine.cubes(plan);
    asked.set(engine.name, list);
    for (const l of list) {
      const key = levelKey(l);
      if (own.has(key)) continue;
      own.add(key);
      levels.push({ faceSize: l.faceSize, roughness: l.roughness });
    }
  }
  // Directions and patches, each engine's own, one after another.
  const directions = [], patches = [];
  const spans = new Map();
  for (const engine of enginesOf(names)) {
    const d = engine.directions ? engine.directions(plan) : [];
    const p = engine.patches ? engine.patches(plan) : [];
    spans.set(engine.name, { d: [directions.length, directions.length + d.length], p: [patches.length, patches.length + p.length] });
    directions.push(...d);
    patches.push(...p);
  }
  return {
    levels,
    directions,
    patches,
    pick: (name, cubeOf) => (asked.get(name) || []).map(cubeOf),
    // An engine's own share of what filterCubes made of `directions` and `patches`.
    pickSamples(name, made) {
      const s = spans.get(name);
      if (!s || !made) return { directions: [], patches: [] };
      return { directions: made.directions.slice(...s.d), patches: made.patches.slice(...s.p) };
    },
  };
}

module.exports = { ENGINES, NAMES, parseEngines, enginesOf, engineLevels, levelKey, engineFace };
