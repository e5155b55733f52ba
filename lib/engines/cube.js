'use strict';
// Cubes in the GL layout (faces +X, -X, +Y, -Y, +Z, -Z, texel (i, j) at
// s = (2i + 1) / n - 1 to the right, t = (2j + 1) / n - 1 down) turned or
// mirrored for engines whose world sees the map in other axes, and the size
// of the engines' own cubes.

// The GL direction through (s, t) of face f.
function glDirection(f, s, t) {
  switch (f) {
    case 0: return [1, -t, -s];
    case 1: return [-1, -t, s];
    case 2: return [s, 1, t];
    case 3: return [s, -1, -t];
    case 4: return [s, -t, 1];
    default: return [-s, -t, -1];
  }
}

// Face, s and t of a GL direction (the major axis picks the face).
function glFace([x, y, z]) {
  const ax = Math.abs(x), ay = Math.abs(y), az = Math.abs(z);
  if (ax >= ay && ax >= az) return x > 0 ? [0, -z / ax, -y / ax] : [1, z / ax, -y / ax];
  if (ay >= az) return y > 0 ? [2, x / ay, z / ay] : [3, x / ay, -z / ay];
  return z > 0 ? [4, x / az, -y / az] : [5, -x / az, -y / az];
}

/**
 * Where face f of the cube turned by `axes` reads its texels: the texel in
 * GL direction d holds the texel of the source cube in direction axes(d),
 * for axes a signed permutation of x, y, z (a quarter turn, a mirror). Texel
 * centres land on texel centres, so texels are moved, never resampled:
 * { face, offset, stepX, stepY }, texel (i, j) of face f being texel offset
 * + i stepX + j stepY of the source's `face` (faces of n x n texels, rows
 * from the top).
 */
function faceWalk(n, f, axes) {
  // A signed permutation maps a whole face onto one face, and its s and t
  // onto +-s or +-t there: the source face and that map from three points.
  const [g, s0, t0] = glFace(axes(glDirection(f, 0, 0)));
  const [, s1, t1] = glFace(axes(glDirection(f, 0.5, 0)));
  const [, s2, t2] = glFace(axes(glDirection(f, 0, 0.5)));
  const ss = Math.round(2 * (s1 - s0)), st = Math.round(2 * (s2 - s0)), ts = Math.round(2 * (t1 - t0)), tt = Math.round(2 * (t2 - t0));
  // Texel index i' = (n - 1) / 2 (1 - ss - st) + ss i + st j, the same for j'.
  const si0 = ((n - 1) * (1 - ss - st)) / 2, sj0 = ((n - 1) * (1 - ts - tt)) / 2;
  return { face: g, offset: sj0 * n + si0, stepX: ts * n + ss, stepY: tt * n + st };
}

/** A walk read with its rows in reverse order (the face flipped top to bottom). */
const flippedWalk = (w, n) => ({ ...w, offset: w.offset + (n - 1) * w.stepY, stepY: -w.stepY });

/** The texels of a walk over `faces`, copied: n x n RGB floats, rows from the top. */
function walkFace(faces, w, n) {
  const src = faces[w.face], out = new Float32Array(n * n * 3);
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) {
      const from = (w.offset + i * w.stepX + j * w.stepY) * 3, to = (j * n + i) * 3;
      out[to] = src[from];
      out[to + 1] = src[from + 1];
      out[to + 2] = src[from + 2];
    }
  }
  return out;
}

/**
 * The cube turned by `axes` (see faceWalk), its texels copied.
 * cube: { faceSize, faces, ... }; the result keeps its other keys.
 */
function reorient(cube, axes) {
  const n = cube.faceSize;
  return { ...cube, faces: Array.from({ length: 6 }, (_, f) => walkFace(cube.faces, faceWalk(n, f, axes), n)) };
}

/**
 * The first face of an engine's own chain of cubes (Babylon.js's .env, the
 * glTF light): the bake's own, at most --engine-face-size. Web files need no
 * larger faces, and smaller ones cost less to filter, load and keep.
 */
const engineFace = (plan) => Math.min(plan.face0, plan.options.engineFaceSize);

module.exports = { glDirection, glFace, faceWalk, flippedWalk, walkFace, reorient, engineFace };
