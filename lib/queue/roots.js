'use strict';
// Where a queued job may read and write. Anyone who can write into the Redis
// server can queue a job; a worker bakes only what lies inside its roots
// (the folders given with --root, else its working folder), links resolved,
// and only into map folders of plain names.
const fs = require('node:fs');
const path = require('node:path');

const { QueueError } = require('../errors');
const { nameProblem } = require('../batch/names');
const { printable } = require('../util/text');

/** The roots as real folders: [{ given, real }]; a QueueError for one that is no folder. */
function resolveRoots(dirs) {
  return dirs.map((given) => {
    let real;
    try {
      real = fs.realpathSync(given);
    } catch {
      throw new QueueError(`--root ${printable(given)}: no such folder`);
    }
    if (!fs.statSync(real).isDirectory()) throw new QueueError(`--root ${printable(given)}: not a folder`);
    return { given, real };
  });
}

// Links followed one by one before a path counts as leading nowhere.
const MOST_LINKS = 40;

// Where a path really leads: the real path of its deepest part that exists,
// and the rest as written; a link that leads nowhere (yet) is followed too,
// as a folder made through it would be.
function realLocation(p, links = 0) {
  const rest = [];
  for (let d = p; ; d = path.dirname(d)) {
    try {
      return path.join(fs.realpathSync(d), ...rest);
    } catch {
      let target = null;
      try {
        if (fs.lstatSync(d).isSymbolicLink()) target = fs.readlinkSync(d);
      } catch { /* not there: the part above decides */ }
      if (target !== null) {
        if (links >= MOST_LINKS) return null;
        return realLocation(path.join(path.resolve(path.dirname(d), target), ...rest), links + 1);
      }
      if (path.dirname(d) === d) return p;
      rest.unshift(path.basename(d));
    }
  }
}

const within = (real, root) => real === root || real.startsWith(root.endsWith(path.sep) ? root : root + path.sep);

/**
 * Why the worker refuses a job, or null: its data is not an input, a name
 * and an output folder as absolute paths, its name is not a plain file
 * name, or its input, output folder or map folder leads outside every root.
 */
function jobProblem(data, roots) {
  if (!data || typeof data !== 'object') return 'the job holds no input, name and output folder';
  const { input, name, out, options = {}, force = false } = data;
  if (typeof input !== 'string' || typeof out !== 'string' || typeof name !== 'string') return 'the job holds no input, name and output folder';
  if (!options || typeof options !== 'object' || Array.isArray(options)) return 'the job\'s bake options are not an object';
  if (typeof force !== 'boolean') return 'the job\'s force is not true or false';
  const problem = nameProblem(name);
  if (problem) return `the job's map name "${printable(name)}" ${problem}`;
  for (const [what, p] of [['input', input], ['output folder', out]]) {
    if (!path.isAbsolute(p) || p.includes('\0')) return `the job's ${what} ${printable(p)} is not an absolute path`;
  }
  const shown = roots.map((r) => printable(r.given)).join(', ');
  const places = [['input', input], ['output folder', out], ['map folder', path.join(out, name)]];
  for (const [what, p] of places) {
    const real = realLocation(path.resolve(p));
    if (real === null) return `the job's ${what} ${printable(p)} leads through a loop of links`;
    if (!roots.some((r) => within(real, r.real))) {
      const via = real === path.resolve(p) ? '' : ` (it leads to ${printable(real)})`;
      return `the job's ${what} ${printable(p)}${via} lies outside the worker's roots (${shown})`;
    }
  }
  return null;
}

module.exports = { resolveRoots, jobProblem };
