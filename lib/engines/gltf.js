'use strict';
// glTF: gltf/environment.gltf, a scene with nothing but an image-based light
// of the EXT_lights_image_based extension, and its images beside it. The
// light: specular mips from the face size (the bake's, at most
// --engine-face-size) halving down to 16 x 16, mip k of N prefiltered at
// roughness k / (N - 1) as the extension defines them (a loader makes the
// smaller mips itself; a last mip of 8 x 8, the bake's own chain, would cost
// no cubes of its own but Babylon.js bilinearly reads rough surfaces from it:
// 3 to 4 times the error at roughness 0.75 to 0.9 under a bright sky,
// measured), six RGBD PNGs a mip in the order +X, -X, +Y, -Y, +Z, -Z; irradianceCoefficients the SH9 of the irradiance
// E, as Babylon.js's glTF loader (the extension's reference) reads them: its
// SphericalHarmonics order, basis and axes, divided by pi on loading.
//
// Axes: glTF's world is right-handed with y up, as three.js's, so a glTF
// viewer shows the map's direction (x, y, z) at the world's (x, y, z), the
// way orbisene/three shows a bake. Babylon.js is left-handed: its loader
// puts the glTF scene under a root that turns glTF's (x, y, z) into its
// (-x, y, z), and samples the light's cube in its own world as it is; so the
// cube, in its world, holds the map's (-x, y, z) at (x, y, z), as the bake's
// own cubes do. Its images, as its .env images, run from the bottom of each
// GL face up (which for the extension's images is the standard cube face
// mirrored, as it prescribes).
const { rgbdPngJob } = require('../formats/rgbd');
const { faceWalk, flippedWalk, engineFace } = require('./cube');
const { reproject, toIrradiance } = require('./sh');
const { BABYLON_BASIS } = require('./babylon');

const DIR = 'gltf';
const FILE = `${DIR}/environment.gltf`;
const FACES = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];
// The last mip: where roughness 1 still has texels to spread over.
const LAST_FACE = 16;

/** The mips of faces of `size`: [{ faceSize, roughness }], roughness k / (N - 1). */
function mips(size) {
  const last = Math.min(LAST_FACE, size / 2);
  const count = Math.round(Math.log2(size / last)) + 1;
  return Array.from({ length: count }, (_, k) => ({ faceSize: size >> k, roughness: k / (count - 1) }));
}

const levelsOf = (plan) => mips(engineFace(plan));

const imageName = (k, f) => `${DIR}/specular-${k}-${FACES[f]}.png`;

// Babylon's direction (x, y, z) of a glTF scene sees the map's (-x, y, z).
const toMap = ([x, y, z]) => [-x, y, z];

/** irradianceCoefficients: the SH9 of E on Babylon's basis and axes for a glTF scene, [9][3]. */
function coefficients(threeSh) {
  const e = toIrradiance(reproject(threeSh, BABYLON_BASIS, toMap));
  return Array.from({ length: 9 }, (_, k) => e.slice(3 * k, 3 * k + 3));
}

function gltfJson(plan, levels, threeSh) {
  const images = levels.flatMap((_, k) => FACES.map((__, f) => ({ uri: imageName(k, f).slice(DIR.length + 1), mimeType: 'image/png' })));
  return {
    asset: { version: '2.0', generator: `orbisene ${require('../../package.json').version}` },
    extensionsUsed: ['EXT_lights_image_based'],
    extensions: {
      EXT_lights_image_based: {
        lights: [{
          name: 'environment',
          rotation: [0, 0, 0, 1],
          intensity: 1,
          irradianceCoefficients: coefficients(threeSh),
          specularImageSize: levels[0].faceSize,
          specularImages: levels.map((_, k) => FACES.map((__, f) => 6 * k + f)),
        }],
      },
    },
    scene: 0,
    scenes: [{ name: 'environment', extensions: { EXT_lights_image_based: { light: 0 } } }],
    images,
  };
}

const SH_ABOUT = 'gltf: the irradianceCoefficients of gltf/environment.gltf: the SH9 of the irradiance E (not divided by pi) on Babylon.js\'s SphericalHarmonics basis and order (see babylon), in the axes Babylon.js\'s glTF loader gives a glTF scene (its direction (x, y, z) sees the map\'s (-x, y, z)); the loader divides them by pi. From the filtering core\'s exact projection (with --filter module too).';

module.exports = {
  name: 'gltf',
  loadLine: "await AppendSceneAsync(url + 'gltf/environment.gltf', scene); // Babylon.js with @babylonjs/loaders: the light becomes scene.environmentTexture",
  cubes: levelsOf,
  names: (plan) => [FILE, ...levelsOf(plan).flatMap((_, k) => FACES.map((__, f) => imageName(k, f)))],
  files(plan, result) {
    const levels = result.cubes;
    const out = [{ file: FILE, bytes: Buffer.from(JSON.stringify(gltfJson(plan, levels, result.harmonics), null, 2) + '\n') }];
    const same = (d) => d;
    levels.forEach(({ faceSize: n, faces }, k) => faces.forEach((face, f) => {
      // Read from the face's bottom row up as it is encoded.
      const walk = flippedWalk(faceWalk(n, f, same), n);
      out.push({ file: imageName(k, f), job: rgbdPngJob(n, n, faces[walk.face], { gammaSpace: true }, walk) });
    }));
    return out;
  },
  sh: (result) => ({ about: SH_ABOUT, value: coefficients(result.harmonics) }),
  // For the tests.
  mips,
  toMap,
};
