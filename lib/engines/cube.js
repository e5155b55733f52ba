'use strict';
// Cubes in the GL layout (faces +X, -X, +Y, -Y, +Z, -Z, texel (i, j) at
// s = (2i + 1) / n - 1 to the right, t = (2j + 1) / n - 1 down) turned or
// mirrored for engines whose world sees the map in other axes.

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
 * The cube whose texel in GL direction d holds `cube`'s texel in direction
 * axes(d), for axes a signed permutation of x, y, z (a quarter turn, a
 * mirror): texel centres land on texel centres, so texels are moved, never
 * resampled. cube: { faceSize, faces, ... }; the result keeps its other keys.
 */
function reorient(cube, axes) {
  const n = cube.faceSize;
  const faces = Array.from({ length: 6 }, () => new Float32Array(n * n * 3));
  for (let f = 0; f < 6; f++) {
    // A signed permutation maps a whole face onto one face, and its s and t
    // onto +-s or +-t there: the source face and that map from three points.
    const [g, s0, t0] = glFace(axes(glDirection(f, 0, 0)));
    const [, s1, t1] = glFace(axes(glDirection(f, 0.5, 0)));
    const [, s2, t2] = glFace(axes(glDirection(f, 0, 0.5)));
    const ss = Math.round(2 * (s1 - s0)), st = Math.round(2 * (s2 - s0)), ts = Math.round(2 * (t1 - t0)), tt = Math.round(2 * (t2 - t0));
    // Texel index i' = (n - 1) / 2 (1 - ss - st) + ss i + st j, the same for j'.
    const si0 = ((n - 1) * (1 - ss - st)) / 2, sj0 = ((n - 1) * (1 - ts - tt)) / 2;
    const src = cube.faces[g], out = faces[f];
    for (let j = 0; j < n; j++) {
      for (let i = 0; i < n; i++) {
        const from = ((sj0 + ts * i + tt * j) * n + si0 + ss * i + st * j) * 3, to = (j * n + i) * 3;
        out[to] = src[from];
        out[to + 1] = src[from + 1];
        out[to + 2] = src[from + 2];
      }
    }
  }
  return { ...cube, faces };
}

/** A face mirrored left to right (each row reversed). */
function mirrorFace(face, n) {
  const out = new Float32Array(n * n * 3);
  for (let j = 0; j < n; j++) {
    for (let i = 0; i < n; i++) out.set(face.subarray((j * n + n - 1 - i) * 3, (j * n + n - i) * 3), (j * n + i) * 3);
  }
  return out;
}

/** A face flipped top to bottom (rows in reverse order). */
function flipFace(face, n) {
  const out = new Float32Array(n * n * 3);
  for (let j = 0; j < n; j++) out.set(face.subarray((n - 1 - j) * n * 3, (n - j) * n * 3), j * n * 3);
  return out;
}

module.exports = { glDirection, glFace, reorient, mirrorFace, flipFace };
