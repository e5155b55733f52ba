'use strict';
// Encoding the bake's results into files, writing them, and the manifest.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { writeHdr } = require('../hdr');
const { encodePng16 } = require('../png');
const { writeKtx2 } = require('../ktx2');
const { brdfLutToRgb16, DEFAULT_SAMPLES } = require('../brdf');
const { FACE_NAMES } = require('../friendly');
const { toGlCube, boxHalveFace } = require('./cube');
const { encodePreviews } = require('./previews');
const { recordedOptions } = require('./options');

function encodeMaps(maps, cubes, files) {
  const out = [];
  maps.specular.forEach((map, k) => {
    out.push({ file: files.specular[k], encode: () => writeHdr(map) });
    cubes.specularFaces[k].forEach((face, f) => out.push({ file: files.specularFaces[k][f], encode: () => writeHdr(face) }));
  });
  out.push({ file: files.irradiance, encode: () => writeHdr(maps.irradiance) });
  cubes.irradianceFaces.forEach((face, f) => out.push({ file: files.irradianceFaces[f], encode: () => writeHdr(face) }));
  return out;
}

// The specular levels, then box-reduced levels of the roughest one down to 1x1.
function ktxLevelsOf(cubes, levels) {
  const ktxLevels = cubes.specularFaces.map(toGlCube);
  let tail = ktxLevels[ktxLevels.length - 1];
  for (let n = levels.faceSizes[levels.levelCount - 1]; n > 1; n /= 2) {
    tail = tail.map((face) => boxHalveFace(face, n));
    ktxLevels.push(tail);
  }
  return ktxLevels;
}

function encodeKtx2(cubes, levels, files, o) {
  const ktxLevels = ktxLevelsOf(cubes, levels);
  const ktxKeys = { 'orbisene.roughness': JSON.stringify(levels.roughness) };
  const size = cubes.irradianceFaceSize;
  return {
    levelCount: ktxLevels.length,
    files: [
      { file: files.ktx2, encode: () => writeKtx2({ width: levels.face0, height: levels.face0, format: o.ktxFormat, levels: ktxLevels, keyValues: ktxKeys }) },
      { file: files.irradianceKtx2, encode: () => writeKtx2({ width: size, height: size, format: o.ktxFormat, levels: [toGlCube(cubes.irradianceFaces)] }) },
    ],
  };
}

function encodeSh(sh, files) {
  const shJson = {
    order: ['(0,0)', '(1,-1)', '(1,0)', '(1,1)', '(2,-2)', '(2,-1)', '(2,0)', '(2,1)', '(2,2)'],
    coefficients: Array.from({ length: 9 }, (_, k) => Array.from(sh.coefficients.subarray(3 * k, 3 * k + 3))),
    matrices: Object.fromEntries(['r', 'g', 'b'].map((ch, c) => [ch, Array.from({ length: 4 }, (_, p) => Array.from(sh.matrices.subarray(16 * c + 4 * p, 16 * c + 4 * p + 4)))])),
  };
  return { file: files.sh, encode: () => JSON.stringify(shJson, null, 2) + '\n' };
}

function encodeLut(lut, files) {
  return [
    { file: files.lutPng, encode: () => encodePng16(lut.width, lut.height, brdfLutToRgb16(lut)) },
    { file: files.lutFloat, encode: () => Buffer.from(lut.data.buffer, lut.data.byteOffset, lut.data.byteLength) },
  ];
}

/**
 * Every file of the bake but the manifest, as [{ file, encode() }] so that each
 * is encoded only when it is written, and the KTX2 level count.
 */
function encodeAll(maps, cubes, levels, files, o) {
  const look = { exposure: o.exposure, operator: o.tonemap };
  const ktx2 = encodeKtx2(cubes, levels, files, o);
  const previewMaps = [maps.specular[0], ...maps.specular.slice(1), maps.irradiance, cubes.sh.reconstruction];
  return {
    ktxLevelCount: ktx2.levelCount,
    look,
    files: [
      ...encodeMaps(maps, cubes, files),
      ...ktx2.files,
      encodeSh(cubes.sh, files),
      ...encodeLut(maps.lut, files),
      ...encodePreviews(previewMaps, maps.lut, files, look),
    ],
  };
}

/** Writes the files under out; returns [{ file, bytes: length }]. */
function writeFiles(out, encoded) {
  const written = [];
  for (const { file: rel, encode } of encoded) {
    const bytes = encode();
    const file = path.join(out, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    written.push({ file: rel, bytes: bytes.length });
  }
  return written;
}

function machine() {
  return { cores: os.cpus().length, arch: process.arch, platform: process.platform, cpu: (os.cpus()[0] || {}).model || 'unknown', node: process.version };
}

function makeManifest({ inputName, inputSha256, source, inputs, maps, cubes, levels, files, encoded, o, jobs, timings, written }) {
  const { roughness, faceSizes } = levels;
  return {
    input: inputName ? path.resolve(inputName) : 'built-in test light',
    inputSha256,
    version: require('../../package.json').version,
    options: recordedOptions(o),
    width: source.width,
    height: source.height,
    clamp: o.clamp,
    clampedPixels: inputs.filtered.clamped,
    specular: roughness.map((r, k) => ({
      level: k,
      roughness: r,
      width: maps.specular[k].width,
      height: maps.specular[k].height,
      faceSize: faceSizes[k],
      file: files.specular[k],
      faces: Object.fromEntries(FACE_NAMES.map((n, f) => [n, files.specularFaces[k][f]])),
    })),
    irradiance: { width: maps.irradiance.width, height: maps.irradiance.height, faceSize: cubes.irradianceFaceSize, file: files.irradiance, faces: Object.fromEntries(FACE_NAMES.map((n, f) => [n, files.irradianceFaces[f]])) },
    ktx2: { file: files.ktx2, format: o.ktxFormat, faceSize: levels.face0, levels: encoded.ktxLevelCount, specularLevels: levels.levelCount, irradiance: files.irradianceKtx2 },
    sh: files.sh,
    brdfLut: { png: files.lutPng, float: files.lutFloat, size: maps.lut.width, samples: DEFAULT_SAMPLES, layout: 'float32 little-endian (scale, bias) per texel; row j has roughness (j+0.5)/size from row 0, column i has n·v (i+0.5)/size; the PNG has R = scale, G = bias with roughness 0 at the bottom' },
    previews: files.previews,
    contactSheet: files.contactSheet,
    tonemap: encoded.look,
    jobs,
    machine: machine(),
    timings,
    seconds: 0,
    files: written,
  };
}

module.exports = { encodeAll, writeFiles, makeManifest };
