'use strict';
// Work under way that a process forced to end at once removes on its way out
// (a bake's staging folder, a batch's temporary folder and map lock). Outside
// the command line nothing calls removeAll: the register is a Set, no more.
const fs = require('node:fs');

const tracked = new Set();
// Folders that go only when nothing is left in them (a batch's work folder),
// with how many of the work under way registered each.
const emptied = new Map();

/** Registers a path to remove on a forced exit; returns its release. */
function track(p) {
  tracked.add(p);
  return () => tracked.delete(p);
}

/** Registers a folder to remove on a forced exit if it is empty by then; returns its release. */
function trackIfEmpty(dir) {
  emptied.set(dir, (emptied.get(dir) || 0) + 1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const n = emptied.get(dir) - 1;
    if (n > 0) emptied.set(dir, n);
    else emptied.delete(dir);
  };
}

/** Removes every registered path, as far as it can, synchronously. */
function removeAll() {
  for (const p of tracked) {
    try { fs.rmSync(p, { recursive: true, force: true }); } catch { /* what can be removed is */ }
  }
  for (const d of emptied.keys()) {
    try { fs.rmdirSync(d); } catch { /* in use or gone */ }
  }
  tracked.clear();
  emptied.clear();
}

module.exports = { track, trackIfEmpty, removeAll };
