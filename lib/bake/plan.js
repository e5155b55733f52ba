'use strict';
// What a bake makes: the levels of the specular chain and the files it writes.
const fs = require('node:fs');
const path = require('node:path');
const { BakeError } = require('../errors');
const checks = require('../checks');

// Faces in GL order (+X, -X, +Y, -Y, +Z, -Z), named as three.js's
// HDRCubeTextureLoader and most skybox tools expect them.
const FACE_FILE = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];
// The smallest face of a chain: below 4x4 a face cannot hold even the
// roughest lobe; the default chain stops at 8x8.
const MIN_FACE = 4;
const DEFAULT_LAST_FACE = 8;

function largestPow2AtMost(n) {
  return 2 ** Math.floor(Math.log2(n));
}

/** Most levels a chain from face0 may have. */
function maxLevels(face0) {
  return Math.round(Math.log2(face0 / MIN_FACE)) + 1;
}

/**
 * Face sizes from width / 4 (at most 1024) halving per level, down to 8 by
 * default or over `levelCount` levels; level k of L has roughness k / (L - 1).
 */
function planLevels(source, requested = null) {
  const face0 = Math.min(1024, largestPow2AtMost(source.width / 4));
  let levelCount = Math.round(Math.log2(face0 / DEFAULT_LAST_FACE)) + 1;
  if (requested !== null) {
    const most = maxLevels(face0);
    if (!Number.isInteger(requested) || requested < 2 || requested > most) {
      throw checks.invalid('levels', `an integer from 2 to ${most} for faces of ${face0} (the last face at least ${MIN_FACE}x${MIN_FACE})`, requested);
    }
    levelCount = requested;
  }
  const roughness = Array.from({ length: levelCount }, (_, k) => k / (levelCount - 1));
  const faceSizes = roughness.map((_, k) => face0 >> k);
  return { face0, levelCount, roughness, faceSizes };
}

function planFiles(levels) {
  const { roughness } = levels;
  return {
    specular: roughness.map((_, k) => path.join('specular', `level-${k}.hdr`)),
    specularFaces: roughness.map((_, k) => FACE_FILE.map((f) => path.join('specular', `level-${k}`, `${f}.hdr`))),
    irradiance: 'irradiance.hdr',
    irradianceFaces: FACE_FILE.map((f) => path.join('irradiance', `${f}.hdr`)),
    ktx2: 'specular.ktx2',
    irradianceKtx2: 'irradiance.ktx2',
    sh: 'sh.json',
    lutPng: 'brdf-lut.png',
    lutFloat: 'brdf-lut.f32',
    previews: ['preview/source.png', ...roughness.slice(1).map((_, k) => `preview/specular-${k + 1}.png`), 'preview/irradiance.png', 'preview/sh.png'],
    contactSheet: 'preview/contact-sheet.png',
    manifest: 'bake.json',
  };
}

// The files of every bake, whatever its engines: the SH, the previews and the manifest.
function commonFiles(files) {
  return [files.sh, files.previews, files.contactSheet, files.manifest].flat();
}

/**
 * Refuses to overwrite an earlier bake without force, before any work (the
 * staging checks again when it moves the files; openStaging refuses a file).
 * engineFiles: the names the bake's engines write.
 */
function checkOutput(out, files, engineFiles, force) {
  if (force) return;
  const existing = [...engineFiles, ...commonFiles(files)].filter((f) => fs.existsSync(path.join(out, f)));
  if (existing.length) {
    const more = existing.length > 1 ? ` (and ${existing.length - 1} more of the bake's files)` : '';
    const file = path.join(out, existing[0]);
    throw checks.about('force', (n) => `${file} already exists${more}; the ${n} option overwrites it`, BakeError, { code: 'ERR_ORBISENE_OUTPUT_EXISTS' });
  }
}

module.exports = { planLevels, planFiles, checkOutput, largestPow2AtMost, maxLevels, FACE_FILE };
