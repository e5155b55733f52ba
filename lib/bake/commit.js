'use strict';
// Moving a staged bake into its folder so that a kill at any moment leaves
// the old set whole, the new set whole, or a journal from which the next
// bake into the folder finishes the move by itself. Under the folder's lock:
//   1. the journal (which staging folder, its files, the old files to go) is
//      written whole and flushed: from here on the move only goes forward;
//   2. the old bake.json goes, so a half-moved folder never looks complete;
//   3. every staged file is renamed into place;
//   4. the old files the new set does not have go, then their empty folders;
//   5. the new bake.json is renamed into place, last;
//   6. the journal and the staging folder go.
// Each step can be run again after a kill: finishing reads the journal and
// does what is left.
const fs = require('node:fs');
const path = require('node:path');

const { BakeError } = require('../errors');
const { fsReason, makeDirs, writeFileDurable, fsyncDir } = require('../util/fs');

const JOURNAL = '.orbisene-commit';
const MANIFEST = 'bake.json';

// A path from a manifest or a journal that may be touched: inside the folder, no way out.
function isInside(rel) {
  return typeof rel === 'string' && rel !== '' && !path.isAbsolute(rel) && !rel.includes('\0') && !path.normalize(rel).split(path.sep).includes('..');
}

// The files the previous bake.json lists, or none when there is none of ours.
function previousFiles(out) {
  try {
    const old = JSON.parse(fs.readFileSync(path.join(out, MANIFEST), 'utf8'));
    if (Array.isArray(old.files)) return old.files.map((f) => f && f.file).filter(isInside);
  } catch {
    // No manifest, or not ours: only the files of the new set get replaced.
  }
  return [];
}

function fail(what, file, err) {
  return new BakeError(`cannot ${what} ${file}: ${fsReason(err)}`, { cause: err, code: 'ERR_ORBISENE_OUTPUT' });
}

/** The journal of an interrupted commit in `out`, or null; a journal that is not ours is refused. */
function readJournal(out, stagingPrefix) {
  const file = path.join(out, JOURNAL);
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw fail('read', file, err);
  }
  let plan;
  try {
    plan = JSON.parse(text);
  } catch {
    plan = null;
  }
  const ok = plan && typeof plan.staging === 'string' && plan.staging.startsWith(stagingPrefix) && !/[/\\]/.test(plan.staging)
    && Array.isArray(plan.files) && plan.files.every(isInside) && Array.isArray(plan.remove) && plan.remove.every(isInside);
  if (!ok) throw new BakeError(`${file} is not the journal of an orbisene bake; remove it, then bake again`, { code: 'ERR_ORBISENE_OUTPUT' });
  return plan;
}

// Old files' folders, deepest first, that are left empty: removed, never the output folder itself.
function removeEmptyFolders(out, rels) {
  const dirs = new Set();
  for (const rel of rels) {
    for (let d = path.dirname(rel); d !== '.' && d !== ''; d = path.dirname(d)) dirs.add(d);
  }
  const touched = new Set();
  for (const d of [...dirs].sort((a, b) => b.split(path.sep).length - a.split(path.sep).length)) {
    try {
      fs.rmdirSync(path.join(out, d));
      touched.add(path.dirname(path.join(out, d)));
    } catch {
      // Not empty (files of someone else, or of the new set), or gone.
    }
  }
  return touched;
}

/**
 * Does what is left of the commit that `plan` describes (steps 2 to 6).
 * Synchronous: no signal handler runs in between.
 */
function rollForward(out, plan) {
  const staging = path.join(out, plan.staging);
  const stagedManifest = path.join(staging, MANIFEST);
  // The new bake.json still staged: the move is not done.
  if (fs.existsSync(stagedManifest)) {
    const manifest = path.join(out, MANIFEST);
    try {
      fs.rmSync(manifest, { force: true });
      fsyncDir(out);
    } catch (err) {
      throw fail('remove the previous', manifest, err);
    }
    const dirs = new Set([out]);
    for (const rel of plan.files) {
      const from = path.join(staging, rel);
      const to = path.join(out, rel);
      if (!fs.existsSync(from)) {
        if (fs.existsSync(to)) continue; // moved before the kill
        throw new BakeError(`cannot finish the bake in ${out}: ${from} is gone; bake again with --force`, { code: 'ERR_ORBISENE_OUTPUT' });
      }
      try {
        makeDirs(path.dirname(to));
        fs.renameSync(from, to);
      } catch (err) {
        throw fail('move into place', to, err);
      }
      dirs.add(path.dirname(to));
    }
    const keep = new Set(plan.files);
    const gone = plan.remove.filter((rel) => !keep.has(rel));
    for (const rel of gone) {
      try {
        fs.rmSync(path.join(out, rel), { force: true });
      } catch (err) {
        throw fail('remove the previous', path.join(out, rel), err);
      }
    }
    for (const d of removeEmptyFolders(out, gone)) dirs.add(d);
    try {
      for (const d of dirs) if (fs.existsSync(d)) fsyncDir(d);
      fs.renameSync(stagedManifest, path.join(out, MANIFEST));
      fsyncDir(out);
    } catch (err) {
      throw fail('move into place', path.join(out, MANIFEST), err);
    }
  }
  fs.rmSync(path.join(out, JOURNAL), { force: true });
  fs.rmSync(staging, { recursive: true, force: true });
}

/**
 * Commits the staged files `files` (relative to out, bake.json among them,
 * all flushed) from the staging folder `staging`: writes the journal, then
 * rolls forward. The caller holds the folder's lock.
 */
function commitStaged(out, staging, files, force) {
  const plan = {
    staging: path.basename(staging),
    files: files.filter((f) => f !== MANIFEST),
    // With force the old set's files that the new one has not; without, there are none.
    remove: force ? previousFiles(out) : [],
  };
  const temp = path.join(staging, '.journal');
  try {
    writeFileDurable(temp, Buffer.from(JSON.stringify(plan) + '\n'));
    fs.renameSync(temp, path.join(out, JOURNAL));
    fsyncDir(out);
  } catch (err) {
    throw fail('write', path.join(out, JOURNAL), err);
  }
  rollForward(out, plan);
}

/**
 * Finishes the commit that a bake killed in the middle left in `out` (its
 * journal), if any. The caller holds the folder's lock. Returns whether there was one.
 */
function finishInterrupted(out, stagingPrefix) {
  const plan = readJournal(out, stagingPrefix);
  if (!plan) return false;
  rollForward(out, plan);
  return true;
}

module.exports = { commitStaged, finishInterrupted };
