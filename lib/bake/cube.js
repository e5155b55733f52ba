'use strict';
// Cube faces between the module's order and orientation and the GL one.

// Faces in the order and orientation of a GL/Vulkan cube map (+X, -X, +Y, -Y,
// +Z, -Z, rows from the top) from the module's faces (+x, +z, -x, -z, +y, -y,
// each with +y or +x at its top as rendered). Cube-map coordinates are
// left-handed: the map's direction (x, y, z) is the cube's (-x, y, z), the
// lookup three.js makes for every cube texture, so the map's +x is GL's -X.
function toGlCube(faces) {
  const n = faces[0].width;
  const rotate = (src, pick) => {
    const out = new Float32Array(n * n * 3);
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        const [i, j] = pick(r, c);
        out.set(src.subarray((i * n + j) * 3, (i * n + j) * 3 + 3), (r * n + c) * 3);
      }
    }
    return out;
  };
  return [
    faces[2].data,
    faces[0].data,
    rotate(faces[4].data, (r, c) => [n - 1 - c, r]),
    rotate(faces[5].data, (r, c) => [c, n - 1 - r]),
    faces[1].data,
    faces[3].data,
  ];
}

function boxHalveFace(data, n) {
  const m = n / 2;
  const out = new Float32Array(m * m * 3);
  for (let y = 0; y < m; y++) {
    for (let x = 0; x < m; x++) {
      for (let c = 0; c < 3; c++) {
        const at = (yy, xx) => data[(yy * n + xx) * 3 + c];
        out[(y * m + x) * 3 + c] = (at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) + at(2 * y + 1, 2 * x + 1)) * 0.25;
      }
    }
  }
  return out;
}

module.exports = { toGlCube, boxHalveFace };
