'use strict';
// Loads the compiled addon from this package's own build folder.
const path = require('node:path');

const addonPath = path.join(__dirname, '..', 'build', 'Release', 'orbisene.node');

let addon = null;

function loadNative() {
  if (addon) return addon;
  try {
    addon = require(addonPath);
  } catch (cause) {
    const err = new Error(`orbisene: cannot load the native module ${addonPath} (${cause.code || cause.message}); build it with "npm run build" in the package folder`);
    err.cause = cause;
    throw err;
  }
  return addon;
}

module.exports = { loadNative, addonPath };
