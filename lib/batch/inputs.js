'use strict';
// Turns the command line's inputs (files, folders, globs) into the list of
// maps a batch bakes, each with the name of its output folder.
const fs = require('node:fs');
const path = require('node:path');

const MAP_EXTENSIONS = new Set(['.hdr', '.exr']);

const { BatchError } = require('../errors');

function isMapFile(file) {
  return MAP_EXTENSIONS.has(path.extname(file).toLowerCase());
}

// The output folder's name: the file name without its extension.
function mapName(file) {
  return path.basename(file, path.extname(file));
}

function statOrNull(file) {
  try {
    return fs.statSync(file);
  } catch {
    return null;
  }
}

/**
 * Expands inputs into entries [{ input, name, reason? }] in the order given.
 * A folder gives the .hdr / .exr files directly in it, a glob the .hdr / .exr
 * files it matches; a named file is taken whatever its extension (the bake
 * says what is wrong with it). An input that gives nothing becomes an entry
 * with a reason, so it fails in the report without stopping the others. Two
 * maps that would share an output folder are refused with a BatchError
 * before anything is baked.
 */
async function expandInputs(inputs, { cwd = process.cwd() } = {}) {
  const { glob, isDynamicPattern } = require('tinyglobby');
  const entries = [];
  const seen = new Set();
  const byName = new Map();
  const add = (input) => {
    if (seen.has(input)) return;
    seen.add(input);
    const name = mapName(input);
    const other = byName.get(name);
    if (other) throw new BatchError(`${other} and ${input} would both bake into "${name}"; rename one or bake them apart`);
    byName.set(name, input);
    entries.push({ input, name });
  };
  const fail = (input, reason) => entries.push({ input, name: mapName(input), reason });
  for (const arg of inputs) {
    const abs = path.resolve(cwd, arg);
    const st = statOrNull(abs);
    if (st && st.isDirectory()) {
      const files = fs.readdirSync(abs).filter(isMapFile).map((f) => path.join(abs, f))
        .filter((f) => statOrNull(f)?.isFile()).sort();
      if (!files.length) fail(abs, `${arg}: no .hdr or .exr file in this folder`);
      files.forEach(add);
    } else if (st) {
      add(abs);
    } else if (isDynamicPattern(arg)) {
      const files = (await glob(arg, { cwd, absolute: true, onlyFiles: true })).filter(isMapFile).map((f) => path.resolve(f)).sort();
      if (!files.length) fail(abs, `${arg}: matches no .hdr or .exr file`);
      files.forEach(add);
    } else {
      fail(abs, `${arg}: no such file`);
    }
  }
  return entries;
}

module.exports = { expandInputs, mapName, isMapFile };
