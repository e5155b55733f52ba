'use strict';
// Turns the command line's inputs (files, folders, globs) into the list of
// maps a batch bakes, each with the name of its output folder.
const fs = require('node:fs');
const path = require('node:path');

const { nameProblem, OWN_PREFIX } = require('./names');

const MAP_EXTENSIONS = new Set(['.hdr', '.exr']);

const { BatchError } = require('../errors');

function isMapFile(file) {
  return MAP_EXTENSIONS.has(path.extname(file).toLowerCase());
}

// The output folder's name: the file name without its extension.
function mapName(file) {
  return path.basename(file, path.extname(file));
}

function realOrSelf(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return path.resolve(file);
  }
}

// Inside the output folder, in a bake (a folder with a bake.json: its .hdr
// levels and faces) or in the batch's own work folders: never an input of a
// folder or glob. A library's own subfolders stay inputs.
function underOutput(file, realOut, isBake) {
  if (!realOut) return false;
  const rel = path.relative(realOut, realOrSelf(file));
  if (rel === '' || rel.startsWith('..') || path.isAbsolute(rel)) return false;
  const parts = rel.split(path.sep).slice(0, -1);
  for (let k = 0; k < parts.length; k++) {
    if (parts[k].startsWith(OWN_PREFIX) || isBake(path.join(realOut, ...parts.slice(0, k + 1)))) return true;
  }
  return false;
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
 * maps that would share an output folder, and a map whose name cannot be a
 * folder of the batch (batch.json, .orbisene-work), are refused with a
 * BatchError before anything is baked. Folders and globs never give files
 * inside the output folder `out`'s subfolders (earlier bakes).
 */
async function expandInputs(inputs, { cwd = process.cwd(), out = null } = {}) {
  const { glob, isDynamicPattern } = require('tinyglobby');
  const entries = [];
  const seen = new Set();
  const byName = new Map();
  const realOut = out ? realOrSelf(path.resolve(cwd, out)) : null;
  const bakes = new Map();
  const isBake = (dir) => {
    if (!bakes.has(dir)) bakes.set(dir, statOrNull(path.join(dir, 'bake.json'))?.isFile() === true);
    return bakes.get(dir);
  };
  const add = (input) => {
    if (seen.has(input)) return;
    seen.add(input);
    const name = mapName(input);
    const problem = nameProblem(name);
    if (problem) throw new BatchError(`${input} would bake into "${name}", and the name ${problem}; rename the file`);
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
        .filter((f) => statOrNull(f)?.isFile() && !underOutput(f, realOut, isBake)).sort();
      if (!files.length) fail(abs, `${arg}: no .hdr or .exr file in this folder`);
      files.forEach(add);
    } else if (st) {
      add(abs);
    } else if (isDynamicPattern(arg)) {
      const files = (await glob(arg, { cwd, absolute: true, onlyFiles: true })).filter(isMapFile).map((f) => path.resolve(f))
        .filter((f) => !underOutput(f, realOut, isBake)).sort();
      if (!files.length) fail(abs, `${arg}: matches no .hdr or .exr file`);
      files.forEach(add);
    } else {
      fail(abs, `${arg}: no such file`);
    }
  }
  return entries;
}

module.exports = { expandInputs };
