'use strict';
// Exact environment filtering (csrc/filter/): cube levels computed at each
// texel centre of the KTX / OpenGL cube layout, by a quadrature over a pyramid
// of the map instead of sampling, so without noise, drift or seams.
//
// Conventions: a lat-long texel (x, y) of a w x h map is the patch of
// directions around ((x + 1/2) / w, (y + 1/2) / h), row 0 at +y, azimuth from
// -pi and wrapping; a cube texel (i, j) of face f (+X, -X, +Y, -Y, +Z, -Z)
// is the direction through ((2i + 1) / S - 1, (2j + 1) / S - 1) on that face,
// s to the right and t down as the GL cube-map convention orients them, and
// shows the map's direction (-x, y, z) of the GL direction (x, y, z): the
// convention is left-handed and renderers such as three.js mirror x when they
// sample a cube texture, so the cube shows what the map shows.
const { loadCore } = require('../native/load');
const { callOptions, runCalls, promised } = require('../native/calls');
const { pixelsOf } = require('./maps');
const checks = require('../checks');

// The map with its bad values as 0 and their texels counted, in JavaScript:
// only maps that have some come here.
function cleanedMap(map, d) {
  const n = map.width * map.height;
  let bad = 0;
  let data = null;
  for (let t = 0; t < n; t++) {
    const i = t * 3;
    const r = d[i], g = d[i + 1], b = d[i + 2];
    // NaN fails every comparison, so `>= 0` and `< Infinity` catch it too.
    if (r >= 0 && r < Infinity && g >= 0 && g < Infinity && b >= 0 && b < Infinity) continue;
    if (!data) data = Float32Array.from(d.subarray(0, n * 3));
    bad++;
    for (let c = 0; c < 3; c++) if (!(data[i + c] >= 0 && data[i + c] < Infinity)) data[i + c] = 0;
  }
  return { map: data ? { width: map.width, height: map.height, data } : map, badTexels: bad };
}

/**
 * The map with every NaN, infinite or negative value replaced by 0, and the
 * number of texels that had one. The map itself when it has none (found by
 * a native scan on the pool).
 */
function replaceBadTexels(map) {
  const d = pixelsOf(map);
  const count = new Float64Array(1);
  loadCore().badTexelsSync(d, map.width * map.height, count);
  return count[0] === 0 ? { map, badTexels: 0 } : cleanedMap(map, d);
}

// Any power of two: the core computes each texel at its centre.
const checkFace = (size, what) => checks.powerOfTwo(size, what, 1, 1024);

// A plan's directions: [{ kind: 'specular' | 'irradiance', roughness, directions }].
function checkDirections(directions) {
  if (!Array.isArray(directions)) throw checks.invalid('plan.directions', 'an array of { kind, roughness, directions }', directions, TypeError);
  directions.forEach((d, k) => {
    const what = `plan.directions[${k}]`;
    if (!checks.is.object(d)) throw checks.invalid(what, 'an object { kind, roughness, directions }', d, TypeError);
    checks.oneOf(d.kind, `${what}.kind`, ['specular', 'irradiance']);
    if (d.kind === 'specular') {
      checks.number(d.roughness, `${what}.roughness`);
      if (!(d.roughness > 0 && d.roughness <= 1)) throw checks.invalid(`${what}.roughness`, 'a number above 0 and at most 1', d.roughness);
    }
    if (!(d.directions instanceof Float32Array)) throw checks.invalid(`${what}.directions`, 'a Float32Array of (x, y, z) triples', d.directions, TypeError);
    if (d.directions.length % 3 !== 0) throw checks.refused(`${what}.directions`, `${what}.directions holds ${d.directions.length} values, not (x, y, z) triples`);
  });
}

// A plan's patches: [{ columns, rows, u0, du, v0, dv }], lat-long rectangles (see filterCubes).
function checkPatches(patches) {
  if (!Array.isArray(patches)) throw checks.invalid('plan.patches', 'an array of { columns, rows, u0, du, v0, dv }', patches, TypeError);
  patches.forEach((p, k) => {
    const what = `plan.patches[${k}]`;
    if (!checks.is.object(p)) throw checks.invalid(what, 'an object { columns, rows, u0, du, v0, dv }', p, TypeError);
    checks.integer(p.columns, `${what}.columns`, 1, 65536);
    checks.integer(p.rows, `${what}.rows`, 1, 65536);
    for (const key of ['u0', 'du', 'v0', 'dv']) checks.finite(p[key], `${what}.${key}`);
    if (!(p.du > 0 && p.du <= 1)) throw checks.invalid(`${what}.du`, 'a number above 0 and at most 1', p.du);
    if (!(p.dv > 0)) throw checks.invalid(`${what}.dv`, 'a positive number', p.dv);
    if (Math.abs(p.u0) > 2 ** 20) throw checks.invalid(`${what}.u0`, 'a number from -2^20 to 2^20', p.u0);
    if (p.v0 < -1 || p.v0 + p.rows * p.dv > 2) throw checks.refused(what, `${what} must keep its rows within v from -1 to 2 (one pole crossed at most)`);
  });
}

/**
 * What filterCubes makes: `levels`, [{ faceSize, roughness }] (roughness 0
 * gives the map averaged over each texel's footprint, above 0 the GGX level),
 * `irradianceFaceSize` (0 or missing: no irradiance cube), `harmonics`
 * (true: the SH9 of the map as well), `directions` (the same filters at
 * directions of the caller's) and `patches` (the map averaged over lat-long
 * rectangles).
 */
function checkPlan(plan) {
  if (!checks.is.object(plan)) throw checks.invalid('plan', 'an object { levels, irradianceFaceSize, harmonics }', plan, TypeError);
  const { levels = [], irradianceFaceSize = 0, harmonics = false, directions = [], patches = [] } = plan;
  if (!Array.isArray(levels)) throw checks.invalid('plan.levels', 'an array of { faceSize, roughness }', levels, TypeError);
  if (levels.length > 63) throw checks.refused('plan.levels', 'plan.levels holds at most 63 levels');
  checkDirections(directions);
  checkPatches(patches);
  if (levels.length + 1 + directions.length + patches.length > 64) throw checks.refused('plan', 'a plan holds at most 64 cubes, direction lists and patch grids');
  levels.forEach((l, k) => {
    if (!checks.is.object(l)) throw checks.invalid(`plan.levels[${k}]`, 'an object { faceSize, roughness }', l, TypeError);
    checkFace(l.faceSize, `plan.levels[${k}].faceSize`);
    checks.unit(l.roughness, `plan.levels[${k}].roughness`);
  });
  if (irradianceFaceSize !== 0) checkFace(irradianceFaceSize, 'plan.irradianceFaceSize');
  checks.boolean(harmonics, 'plan.harmonics');
  return { levels, irradianceFaceSize, harmonics, directions, patches };
}

const sixFaces = (size, data) => Array.from({ length: 6 }, (_, f) => data.subarray(f * size * size * 3, (f + 1) * size * size * 3));

function operation(map, plan) {
  const { levels, irradianceFaceSize, harmonics, directions, patches } = checkPlan(plan);
  const { map: clean, badTexels } = replaceBadTexels(map);
  const jobs = levels.map((l) => ({ kind: 'specular', size: l.faceSize, roughness: l.roughness, output: new Float32Array(18 * l.faceSize * l.faceSize) }));
  if (irradianceFaceSize) jobs.push({ kind: 'irradiance', size: irradianceFaceSize, output: new Float32Array(18 * irradianceFaceSize * irradianceFaceSize) });
  const directionJobs = directions.map((d) => ({
    kind: d.kind,
    roughness: d.kind === 'specular' ? d.roughness : 0,
    directions: d.directions,
    output: new Float32Array(d.directions.length),
  }));
  const patchJobs = patches.map(({ columns, rows, u0, du, v0, dv }) => ({ kind: 'patches', columns, rows, u0, du, v0, dv, output: new Float32Array(3 * columns * rows) }));
  const result = {
    badTexels,
    specular: levels.map((l, k) => ({
      roughness: l.roughness,
      faceSize: l.faceSize,
      faces: sixFaces(l.faceSize, jobs[k].output),
    })),
    irradiance: irradianceFaceSize
      ? { faceSize: irradianceFaceSize, faces: sixFaces(irradianceFaceSize, jobs[levels.length].output) }
      : null,
    harmonics: harmonics ? new Float64Array(27) : null,
    directions: directionJobs.map((j) => j.output),
    patches: patchJobs.map((j) => ({ columns: j.columns, rows: j.rows, data: j.output })),
  };
  return { result, args: [clean.data, clean.width, clean.height, [...jobs, ...directionJobs, ...patchJobs], result.harmonics] };
}

/**
 * Cubes of the map: result.specular[k] = { roughness, faceSize, faces } with
 * six Float32Arrays of RGB in GL order (+X, -X, +Y, -Y, +Z, -Z), rows from
 * t = -1; result.irradiance the cube of E / pi (a constant map 1 gives 1: a
 * Lambert shader multiplies it by its albedo); result.badTexels the texels
 * whose NaN, infinite or negative values were taken as 0; result.harmonics
 * (with plan.harmonics) the radiance of the same cleaned map projected on
 * three.js's SphericalHarmonics3 basis, in its order and the map's axes
 * (y up, x at the centre column, z a quarter turn to its right): 27 numbers
 * for SphericalHarmonics3.fromArray, each texel taken as the patch of
 * directions around its centre and the basis integrated exactly over it;
 * result.directions[k] (plan.directions[k]: the GGX level at `roughness`, or
 * E / pi, at each of its unit directions in the map's axes) RGB per
 * direction; result.patches[k] = { columns, rows, data } (plan.patches[k]:
 * patch (i, j) spans u in [u0 + i du, u0 + (i + 1) du], wrapping, and v in
 * [v0 + j dv, v0 + (j + 1) dv], u = (azimuth + pi) / 2 pi and v = polar
 * angle / pi as the map's own texels are laid out, v below 0 or above 1
 * continuing over the pole) the exact mean of the map over each patch, RGB,
 * row 0 first.
 */
function filterCubes(map, plan) {
  const { result, args } = operation(map, plan);
  if (map.width < 2) throw checks.invalid('map.width', 'at least 2', map.width);
  loadCore().filterCubesSync(...args);
  return result;
}

function filterCubesAsync(map, plan, options) {
  return promised(() => {
    const opts = callOptions(options);
    const { result, args } = operation(map, plan);
    if (map.width < 2) throw checks.invalid('map.width', 'at least 2', map.width);
    const core = loadCore();
    return runCalls([{ weight: 1, call: (progress, stop) => core.filterCubes(progress, stop, ...args) }], opts).then(() => result);
  });
}

// Sines and cosines of a width x height lat-long map's rows and columns:
// Math's own, so that the native map is bit for bit the one this thread
// would compute.
function latLongAngles(width, height) {
  const st = new Float64Array(height), ct = new Float64Array(height);
  const cosPhi = new Float64Array(width), sinPhi = new Float64Array(width);
  for (let y = 0; y < height; y++) {
    const theta = (Math.PI * (y + 0.5)) / height;
    st[y] = Math.sin(theta);
    ct[y] = Math.cos(theta);
  }
  for (let x = 0; x < width; x++) {
    const phi = -Math.PI + (2 * Math.PI * (x + 0.5)) / width;
    cosPhi[x] = Math.cos(phi);
    sinPhi[x] = Math.sin(phi);
  }
  return { st, ct, cosPhi, sinPhi };
}

function latLongJob(cube, width, height) {
  if (!checks.is.object(cube)) throw checks.invalid('cube', 'an object { faceSize, faces }', cube, TypeError);
  const n = checks.integer(cube.faceSize, 'cube.faceSize', 1, 65536);
  if (!Array.isArray(cube.faces) || cube.faces.length !== 6) throw checks.invalid('cube.faces', 'an array of six Float32Arrays', cube.faces, TypeError);
  cube.faces.forEach((face, f) => checks.array(face, `cube.faces[${f}]`, [Float32Array], n * n * 3));
  checks.dimensions(width, height, 'map', { bytesPerPixel: 12, maxBytes: 2 ** 31 - 1 });
  const out = new Float32Array(width * height * 3);
  return { faces: cube.faces, n, width, height, ...latLongAngles(width, height), out };
}

/**
 * A width x height lat-long map of a cube ({ faceSize, faces }), bilinear
 * within the face each texel centre falls on (held at the face's edge texels):
 * for files and previews of the cube levels. Rows on the pool.
 */
function cubeToLatLong(cube, width, height) {
  const job = latLongJob(cube, width, height);
  loadCore().cubeToLatLongSync([job]);
  return { width, height, data: job.out };
}

/** cubeToLatLong of several cubes in one call on the pool: list [{ cube, width, height }], options { onProgress, signal }. */
function cubesToLatLongAsync(list, options) {
  return promised(() => {
    const opts = callOptions(options);
    const jobs = list.map(({ cube, width, height }) => latLongJob(cube, width, height));
    const core = loadCore();
    return runCalls([{ weight: 1, call: (progress, stop) => core.cubeToLatLong(progress, stop, jobs) }], opts)
      .then(() => jobs.map((j) => ({ width: j.width, height: j.height, data: j.out })));
  });
}

module.exports = { replaceBadTexels, filterCubes, filterCubesAsync, cubeToLatLong, cubesToLatLongAsync };
