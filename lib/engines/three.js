'use strict';
// three.js (and any engine that takes the KTX2 cubes or the .hdr levels): the
// bake's own chain as equirectangular .hdr levels and faces, the two KTX2
// cubes and the BRDF table, what orbisene/three's loadEnvironment reads.
const { hdrJob } = require('../formats/hdr');
const { pngJob } = require('../formats/png');
const { ktx2Plan } = require('../formats/ktx2');
const { brdfLutToRgb16 } = require('../api/brdf');

// A face as a square map for the .hdr writer.
const faceMap = (data, size) => ({ width: size, height: size, data });

function encodeMaps(maps, result, files) {
  const out = [];
  maps.specular.forEach((map, k) => {
    out.push({ file: files.specular[k], job: hdrJob(map) });
    const { faces, faceSize } = result.chain[k];
    faces.forEach((face, f) => out.push({ file: files.specularFaces[k][f], job: hdrJob(faceMap(face, faceSize)) }));
  });
  out.push({ file: files.irradiance, job: hdrJob(maps.irradiance) });
  const { faces, faceSize } = result.chainIrradiance;
  faces.forEach((face, f) => out.push({ file: files.irradianceFaces[f], job: hdrJob(faceMap(face, faceSize)) }));
  return out;
}

// Every mip level is a prefiltered level (roughness k / (L - 1)): the chain
// stops where the bake's does, as glTF-style viewers read it.
function encodeKtx2(plan, result, files) {
  const ktxKeys = { 'orbisene.roughness': JSON.stringify(plan.roughness) };
  const size = result.chainIrradiance.faceSize;
  const format = plan.options.ktxFormat;
  const supercompression = plan.options.ktxCompress;
  return [
    {
      file: files.ktx2,
      plan: ktx2Plan({
        width: plan.face0,
        height: plan.face0,
        format,
        levels: result.chain.map((l) => l.faces),
        keyValues: ktxKeys,
        supercompression,
      }),
    },
    {
      file: files.irradianceKtx2,
      plan: ktx2Plan({ width: size, height: size, format, levels: [result.chainIrradiance.faces], supercompression }),
    },
  ];
}

function encodeLut(lut, files) {
  return [
    { file: files.lutPng, job: pngJob(lut.width, lut.height, 16, 3, brdfLutToRgb16(lut)) },
    { file: files.lutFloat, bytes: Buffer.from(lut.data.buffer, lut.data.byteOffset, lut.data.byteLength) },
  ];
}

function names({ files }) {
  return [
    files.specular,
    files.specularFaces.flat(),
    files.irradiance,
    files.irradianceFaces,
    files.ktx2,
    files.irradianceKtx2,
    files.lutPng,
    files.lutFloat,
  ].flat();
}

function filesOf(plan, result) {
  const { files } = plan;
  return [...encodeMaps(result.maps, result, files), ...encodeKtx2(plan, result, files), ...encodeLut(result.maps.lut, files)];
}

module.exports = {
  name: 'three',
  loadLine: "const env = await loadEnvironment(url); env.applyToScene(scene); // import { loadEnvironment } from 'orbisene/three'",
  cubes: () => [],
  names,
  files: filesOf,
};
