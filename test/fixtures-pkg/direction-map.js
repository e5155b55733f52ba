'use strict';
// A smooth map whose colour is its direction, (1 + d) / 2: any wrong face
// order, mirror or rotation shows up, and being linear in d its SH and its
// irradiance (E / pi = 1/2 + d/3 per channel) are known in closed form.
function directionMap(width, height) {
  const data = new Float32Array(width * height * 3);
  for (let i = 0; i < height; i++) {
    const theta = (Math.PI * i) / height;
    for (let j = 0; j < width; j++) {
      const phi = 2 * Math.PI * (j / width - 0.5);
      const d = [Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
      for (let c = 0; c < 3; c++) data[(i * width + j) * 3 + c] = (1 + d[c]) / 2;
    }
  }
  return { width, height, data };
}

module.exports = { directionMap };
