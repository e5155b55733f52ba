'use strict';
// A bake's files appear all at once or not at all. They are written into a
// staging folder, flushed to the disk (together, see flush) before any moves, inside the output folder (the
// same file system, so moves are renames), and moved into place at the end
// under a lock, bake.json last. With force the old bake.json goes first, so a
// bake stopped in between never leaves a set that looks complete.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');

const { BakeError } = require('../errors');
const checks = require('../checks');
const { fsReason, writeFileDurable, fsyncFiles, fsyncDir } = require('../util/fs');

const STAGING_PREFIX = '.orbisene-staging-';
const LOCK = '.orbisene-lock';
const LOCK_WAIT_MS = 60000;
const PROBE_BYTES = 4096;

// This machine's name as it may stand in a file name.
const host = () => os.hostname().replace(/[^A-Za-z0-9-]/g, '-').slice(0, 40) || 'host';

// Whether the process that left a staging folder or lock (host-pid-…) is gone.
function ownerIsGone(tag) {
  const m = /^(.*)-(\d+)(?:-[0-9a-f]+)?$/.exec(tag);
  if (!m || m[1] !== host()) return false;
  try {
    process.kill(Number(m[2]), 0);
    return false;
  } catch (err) {
    return err.code === 'ESRCH';
  }
}

function sleepMs(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// A path from an old bake.json that may be removed: inside the folder, no way out.
function isInside(rel) {
  return typeof rel === 'string' && rel !== '' && !path.isAbsolute(rel) && !path.normalize(rel).split(path.sep).includes('..');
}

class Staging {
  constructor(out, dir, created) {
    this.out = out;
    this.dir = dir;
    this.created = created;
    this.files = [];
    this.unflushed = [];
  }

  /**
   * Writes one file of the bake (its path relative to the output folder) into
   * the staging folder. It reaches the disk with flush, or at the latest in commit.
   */
  write(rel, bytes, durable = false) {
    const file = path.join(this.dir, rel);
    try {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      writeFileDurable(file, bytes, durable);
    } catch (err) {
      throw new BakeError(`cannot write ${path.join(this.out, rel)}: ${fsReason(err)}`, { cause: err });
    }
    this.files.push(rel);
    if (!durable) this.unflushed.push(rel);
  }

  /** Flushes every file written so far to the disk, many at once. */
  async flush() {
    const rels = this.unflushed;
    this.unflushed = [];
    try {
      await fsyncFiles(rels.map((rel) => path.join(this.dir, rel)));
    } catch (err) {
      throw new BakeError(`cannot write ${path.join(this.out, path.relative(this.dir, err.file))}: ${fsReason(err)}`, { cause: err });
    }
  }

  // What flush has not flushed yet, one by one: nothing is moved before it is on the disk.
  flushSync() {
    for (const rel of this.unflushed) {
      let fd;
      try {
        fd = fs.openSync(path.join(this.dir, rel), 'r+');
        fs.fsyncSync(fd);
      } catch (err) {
        throw new BakeError(`cannot write ${path.join(this.out, rel)}: ${fsReason(err)}`, { cause: err });
      } finally {
        if (fd !== undefined) fs.closeSync(fd);
      }
    }
    this.unflushed = [];
  }

  /**
   * Moves every written file into the output folder, then the manifest. Runs
   * without yielding, so no signal handler runs in between.
   */
  commit(manifestRel, manifestBytes, force) {
    this.flushSync();
    this.write(manifestRel, manifestBytes, true);
    const names = this.files.filter((f) => f !== manifestRel);
    const release = acquireLock(this.out);
    try {
      if (!force) {
        const existing = this.files.filter((f) => fs.existsSync(path.join(this.out, f)));
        if (existing.length) {
          const file = path.join(this.out, existing[0]);
          throw checks.about('force', (n) => `${file} appeared during the bake (another bake into the same folder?); the ${n} option overwrites it`, BakeError, { code: 'ERR_ORBISENE_OUTPUT_EXISTS' });
        }
      } else {
        this.removePrevious(new Set(this.files), manifestRel);
      }
      const dirs = new Set([this.out]);
      for (const rel of names) {
        const to = path.join(this.out, rel);
        try {
          fs.mkdirSync(path.dirname(to), { recursive: true });
          fs.renameSync(path.join(this.dir, rel), to);
        } catch (err) {
          throw new BakeError(`cannot move ${to} into place: ${fsReason(err)}`, { cause: err });
        }
        dirs.add(path.dirname(to));
      }
      for (const d of dirs) fsyncDir(d);
      try {
        fs.renameSync(path.join(this.dir, manifestRel), path.join(this.out, manifestRel));
        fsyncDir(this.out);
      } catch (err) {
        throw new BakeError(`cannot move ${path.join(this.out, manifestRel)} into place: ${fsReason(err)}`, { cause: err });
      }
    } finally {
      release();
    }
    this.keep();
    this.discard();
  }

  // The previous bake.json first, then its files that the new set does not have.
  removePrevious(keep, manifestRel) {
    const manifest = path.join(this.out, manifestRel);
    let previous = [];
    try {
      const old = JSON.parse(fs.readFileSync(manifest, 'utf8'));
      if (Array.isArray(old.files)) previous = old.files.map((f) => f && f.file).filter(isInside);
    } catch {
      // No manifest, or not ours: only the files of this set get replaced.
    }
    try {
      fs.rmSync(manifest, { force: true });
      fsyncDir(this.out);
    } catch (err) {
      throw new BakeError(`cannot remove the previous ${manifest}: ${fsReason(err)}`, { cause: err });
    }
    for (const rel of previous) if (!keep.has(rel)) fs.rmSync(path.join(this.out, rel), { force: true });
  }

  /** Removes the staging folder and everything in it, and the output folders it made if they stay empty. */
  discard() {
    fs.rmSync(this.dir, { recursive: true, force: true });
    if (!this.created || fs.existsSync(path.join(this.out, LOCK))) return;
    for (let d = this.out; ; d = path.dirname(d)) {
      try { fs.rmdirSync(d); } catch { return; }
      if (d === this.created) return;
    }
  }

  /** After a commit: the output folder is the bake's now. */
  keep() {
    this.created = undefined;
  }
}

function acquireLock(out) {
  const lock = path.join(out, LOCK);
  const me = `${host()}-${process.pid}`;
  const deadline = Date.now() + LOCK_WAIT_MS;
  for (;;) {
    try {
      fs.writeFileSync(lock, me, { flag: 'wx' });
      return () => fs.rmSync(lock, { force: true });
    } catch (err) {
      if (err.code !== 'EEXIST') throw new BakeError(`cannot lock ${out}: ${fsReason(err)}`, { cause: err, code: 'ERR_ORBISENE_OUTPUT' });
    }
    let holder = '';
    try { holder = fs.readFileSync(lock, 'utf8').trim(); } catch { continue; }
    if (ownerIsGone(holder)) { fs.rmSync(lock, { force: true }); continue; }
    if (Date.now() > deadline) throw new BakeError(`${out} stays locked by another bake (${holder}); remove ${lock} if no bake runs`, { code: 'ERR_ORBISENE_LOCKED' });
    sleepMs(50);
  }
}

// Staging folders of bakes that died (killed outright) on this machine.
function removeDeadStaging(out) {
  let entries = [];
  try { entries = fs.readdirSync(out); } catch { return; }
  for (const e of entries) {
    if (e.startsWith(STAGING_PREFIX) && ownerIsGone(e.slice(STAGING_PREFIX.length)))
      fs.rmSync(path.join(out, e), { recursive: true, force: true });
  }
}

/**
 * Checks that the output folder can be made and written, before any work:
 * creates it, and a staging folder in it, and writes and flushes a probe.
 */
function openStaging(out) {
  if (fs.existsSync(out) && !fs.statSync(out).isDirectory()) throw new BakeError(`${out} exists and is not a folder`, { code: 'ERR_ORBISENE_OUTPUT' });
  let created;
  try {
    created = fs.mkdirSync(out, { recursive: true });
  } catch (err) {
    throw new BakeError(`cannot create the output folder ${out}: ${fsReason(err)}`, { cause: err });
  }
  removeDeadStaging(out);
  const dir = path.join(out, `${STAGING_PREFIX}${host()}-${process.pid}-${crypto.randomBytes(4).toString('hex')}`);
  const staging = new Staging(out, dir, created);
  try {
    fs.mkdirSync(dir);
  } catch (err) {
    staging.discard();
    throw new BakeError(`cannot write into ${out}: ${fsReason(err)}`, { cause: err });
  }
  try {
    const probe = path.join(dir, '.probe');
    writeFileDurable(probe, Buffer.alloc(PROBE_BYTES));
    fs.rmSync(probe);
  } catch (err) {
    staging.discard();
    throw new BakeError(`cannot write into ${out}: ${fsReason(err)}`, { cause: err });
  }
  return staging;
}

module.exports = { openStaging, host, STAGING_PREFIX, LOCK };
