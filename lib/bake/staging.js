'use strict';
// A bake's files appear all at once or not at all. They are written into a
// staging folder inside the output folder (the same file system, so moves
// are renames), flushed to the disk (together, see flush) before any moves,
// and moved into place at the end under the folder's lock by a journaled
// commit (commit.js): a kill at any moment leaves the old set, the new set,
// or a journal that the next bake into the folder finishes.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const { BakeError, abortError } = require('../errors');
const checks = require('../checks');
const { fsReason, makeDirs, writeFileDurable, fsyncFiles } = require('../util/fs');
const { outputFolderProblem } = require('../util/files');
const leftovers = require('../util/leftovers');
const { acquireLock, ownerIsGone, host } = require('./lock');

// Files above this are written through writeLarge, in pieces of this size.
const LARGE_PIECE = 16 << 20;

// The promise, or an AbortError as soon as the signal aborts.
function abortable(promise, signal) {
  if (signal.aborted) return Promise.reject(abortError(signal));
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(abortError(signal));
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}
const { commitStaged, finishInterrupted } = require('./commit');

const STAGING_PREFIX = '.orbisene-staging-';
const LOCK = '.orbisene-lock';
const PROBE_BYTES = 4096;

class Staging {
  constructor(out, dir, created) {
    this.out = out;
    this.dir = dir;
    this.created = created;
    // Removed by a process forced to end before the commit.
    this.untrack = leftovers.track(dir);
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
      makeDirs(path.dirname(file));
      writeFileDurable(file, bytes, durable);
    } catch (err) {
      throw new BakeError(`cannot write ${path.join(this.out, rel)}: ${fsReason(err)}`, { cause: err });
    }
    this.files.push(rel);
    if (!durable) this.unflushed.push(rel);
  }

  /**
   * Where a file of the bake goes in the staging folder, its folder made:
   * for a writer that writes it there itself, then says so with wrote().
   */
  placeFor(rel) {
    const file = path.join(this.dir, rel);
    try {
      makeDirs(path.dirname(file));
    } catch (err) {
      throw new BakeError(`cannot write ${path.join(this.out, rel)}: ${fsReason(err)}`, { cause: err });
    }
    return file;
  }

  /** A file written at placeFor(rel): it belongs to the bake now, or its failure (an fs error code) is the bake's. */
  wrote(rel, code = null) {
    if (code) {
      const err = Object.assign(new Error(code), { code });
      throw new BakeError(`cannot write ${path.join(this.out, rel)}: ${fsReason(err)}`, { cause: err });
    }
    this.files.push(rel);
    this.unflushed.push(rel);
  }

  /** write, or writeLarge for a file above LARGE_PIECE. */
  async put(rel, bytes, signal) {
    if (bytes.length > LARGE_PIECE) await this.writeLarge(rel, bytes, signal);
    else this.write(rel, bytes);
  }

  /**
   * write for a large file, in pieces on libuv's threads: this thread
   * stays free to hear a signal, which stops it between pieces (what was
   * written goes with the staging folder).
   */
  async writeLarge(rel, bytes, signal) {
    const file = path.join(this.dir, rel);
    try {
      makeDirs(path.dirname(file));
      const handle = await fs.promises.open(file, 'wx');
      this.files.push(rel);
      this.unflushed.push(rel);
      try {
        for (let off = 0; off < bytes.length;) {
          if (signal && signal.aborted) throw abortError(signal);
          const { bytesWritten } = await handle.write(bytes, off, Math.min(LARGE_PIECE, bytes.length - off));
          off += bytesWritten;
        }
      } finally {
        await handle.close();
      }
    } catch (err) {
      if (err && err.name === 'AbortError') throw err;
      throw new BakeError(`cannot write ${path.join(this.out, rel)}: ${fsReason(err)}`, { cause: err });
    }
  }

  /**
   * Flushes every file written so far to the disk, many at once. A signal
   * ends the wait (the flushes go on; the files go with the staging folder).
   */
  async flush(signal) {
    const rels = this.unflushed;
    this.unflushed = [];
    try {
      const flushed = fsyncFiles(rels.map((rel) => path.join(this.dir, rel)));
      if (signal) {
        flushed.catch(() => {}); // when the signal won, nobody waits for it
        await abortable(flushed, signal);
      } else {
        await flushed;
      }
    } catch (err) {
      if (err && err.name === 'AbortError') throw err;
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
   * Moves every written file into the output folder, bake.json last, once
   * the folder's lock is taken (a wait that `signal` can stop). Without
   * force a file of the set that appeared meanwhile stops it.
   */
  async commit(manifestRel, manifestBytes, force, signal) {
    this.flushSync();
    this.write(manifestRel, manifestBytes, true);
    const release = await acquireLock(path.join(this.out, LOCK), { signal });
    try {
      if (signal && signal.aborted) throw abortError(signal);
      // From here on no await: nothing runs in between, signal handlers included.
      finishInterrupted(this.out, STAGING_PREFIX);
      if (!force) {
        const existing = this.files.filter((f) => fs.existsSync(path.join(this.out, f)));
        if (existing.length) {
          const file = path.join(this.out, existing[0]);
          throw checks.about('force', (n) => `${file} appeared during the bake (another bake into the same folder?); the ${n} option overwrites it`, BakeError, { code: 'ERR_ORBISENE_OUTPUT_EXISTS' });
        }
      }
      // A forced exit no longer removes the staging: the journal may need it.
      this.untrack();
      commitStaged(this.out, this.dir, this.files, force);
    } finally {
      release();
    }
    this.keep();
    this.discard();
  }

  /** Removes the staging folder and everything in it, and the output folders it made if they stay empty. */
  discard() {
    fs.rmSync(this.dir, { recursive: true, force: true });
    this.untrack();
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

// What bakes that died (killed outright) on this machine left: staging
// folders, and the temporary files of a lock being taken.
function removeDead(out) {
  let entries = [];
  try { entries = fs.readdirSync(out); } catch { return; }
  for (const e of entries) {
    const m = e.startsWith(STAGING_PREFIX) ? e.slice(STAGING_PREFIX.length) : (/^\.orbisene-lock(?:\.break)?\.(.+)\.tmp$/.exec(e) || [])[1];
    if (m && ownerIsGone(m)) fs.rmSync(path.join(out, e), { recursive: true, force: true });
  }
}

/**
 * Before a bake into `out` looks at what is there: finishes the commit that
 * a killed bake left (its journal), and removes what dead bakes left, under
 * the folder's lock. Nothing to do when the folder does not exist.
 */
async function prepareFolder(out, { signal } = {}) {
  let st;
  try { st = fs.statSync(out); } catch { return; }
  if (!st.isDirectory()) return;
  const entries = fs.readdirSync(out);
  if (!entries.some((e) => e.startsWith('.orbisene-'))) return;
  const release = await acquireLock(path.join(out, LOCK), { signal });
  try {
    finishInterrupted(out, STAGING_PREFIX);
    removeDead(out);
  } finally {
    release();
  }
}

/**
 * Checks that the output folder can be made and written, before any work:
 * creates it, and a staging folder in it, and writes and flushes a probe.
 */
function openStaging(out) {
  const problem = outputFolderProblem(out);
  if (problem) throw new BakeError(problem, { code: 'ERR_ORBISENE_OUTPUT' });
  let created;
  try {
    created = makeDirs(out);
  } catch (err) {
    throw new BakeError(`cannot create the output folder ${out}: ${fsReason(err)}`, { cause: err, code: 'ERR_ORBISENE_OUTPUT' });
  }
  const dir = path.join(out, `${STAGING_PREFIX}${host()}-${process.pid}-${crypto.randomBytes(4).toString('hex')}`);
  const staging = new Staging(out, dir, created);
  try {
    fs.mkdirSync(dir);
  } catch (err) {
    staging.discard();
    throw new BakeError(`cannot write into ${out}: ${fsReason(err)}`, { cause: err, code: 'ERR_ORBISENE_OUTPUT' });
  }
  try {
    const probe = path.join(dir, '.probe');
    writeFileDurable(probe, Buffer.alloc(PROBE_BYTES));
    fs.rmSync(probe);
  } catch (err) {
    staging.discard();
    throw new BakeError(`cannot write into ${out}: ${fsReason(err)}`, { cause: err, code: 'ERR_ORBISENE_OUTPUT' });
  }
  return staging;
}

module.exports = { openStaging, prepareFolder, host };
