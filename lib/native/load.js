'use strict';
// Loads the package's two native modules from its own build folder:
// - the raw module (orbisene.node), a fixed record that the host takes once
//   per process, in one thread only;
// - the core module (orbisene_napi.node) on Node-API, which loads in the main
//   thread and in any number of Workers and carries everything else.
const path = require('node:path');

// ORBISENE_NATIVE_DIR points the package at another build of both modules
// (the sanitizer run's).
const buildDir = process.env.ORBISENE_NATIVE_DIR ? path.resolve(process.env.ORBISENE_NATIVE_DIR) : path.join(__dirname, '..', '..', 'build', 'Release');
const addonPath = path.join(buildDir, 'orbisene.node');
const corePath = path.join(buildDir, 'orbisene_napi.node');

const RAW_NAMES = ['prefilter', 'prefilterDiff', 'nextlevel', 'getCubmap', 'calcSH9', 'test1'];

let raw = null;
let core = null;

function notBuilt(file, cause) {
  const err = new Error(`orbisene: cannot load the native module ${file} (${cause.code || cause.message}); build it with "npm run build" in the package folder`);
  err.cause = cause;
  return err;
}

function loadNative() {
  if (raw) return raw;
  try {
    raw = require(addonPath);
  } catch (cause) {
    // The file is there but the host has already taken its record in another
    // thread (a Worker, or the main thread before this Worker).
    if (cause && cause.code === 'ERR_DLOPEN_FAILED' && /did not self-register/.test(cause.message)) {
      const err = new Error('orbisene: the raw functions (prefilter, prefilterDiff, nextlevel, getCubmap, calcSH9, test1) load once per process, in one thread, and another thread has loaded them; in this thread use the functions of require(\'orbisene\') (prefilterSpecular, irradiance, cubeFaces, ... and their Promise forms), which work in every thread');
      err.code = 'ERR_ORBISENE_RAW_ELSEWHERE';
      err.cause = cause;
      throw err;
    }
    throw notBuilt(addonPath, cause);
  }
  return raw;
}

function loadCore() {
  if (core) return core;
  try {
    core = require(corePath);
  } catch (cause) {
    throw notBuilt(corePath, cause);
  }
  return core;
}

/**
 * For a process about to exit: the large buffers of its native calls given
 * back to the system on every thread, so that the exit does not wait while
 * the kernel frees them on one (0.3 s for the 4 GB of a 16384 bake). Nothing
 * may read those buffers afterwards.
 */
function releaseBeforeExit() {
  if (core) core.releaseLargeBuffers();
}

module.exports = { loadNative, loadCore, releaseBeforeExit, addonPath, corePath, RAW_NAMES };
