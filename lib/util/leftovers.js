'use strict';
// Work under way that a process forced to end at once removes on its way out
// (a bake's staging folder, a batch's temporary folder and map lock). Outside
// the command line nothing calls removeAll: the register is a Set, no more.
const fs = require('node:fs');

const tracked = new Set();

/** Registers a path to remove on a forced exit; returns its release. */
function track(p) {
  tracked.add(p);
  return () => tracked.delete(p);
}

/** Removes every registered path, as far as it can, synchronously. */
function removeAll() {
  for (const p of tracked) {
    try { fs.rmSync(p, { recursive: true, force: true }); } catch { /* what can be removed is */ }
  }
  tracked.clear();
}

module.exports = { track, removeAll };
