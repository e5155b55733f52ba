'use strict';
// Locks between bakes and batches: a file made whole in one step, naming its
// owner (host-pid and the process's start time where the system tells it),
// taken over once that owner is gone, so the lock of a dead process never
// blocks; waiting for a live one lets the event loop, and so signals, run.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');

const { BakeError, abortError } = require('../errors');
const { fsReason } = require('../util/fs');

const LOCK_WAIT_MS = 60000;
const POLL_MS = 50;

// This machine's name as it may stand in a file name.
const host = () => os.hostname().replace(/[^A-Za-z0-9-]/g, '-').slice(0, 40) || 'host';

// When a process started, in the kernel's ticks since boot (Linux), or null:
// tells a live owner from a new process that took a dead one's pid.
function startOf(pid) {
  if (process.platform !== 'linux') return null;
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] || null;
  } catch {
    return null;
  }
}

const me = () => `${host()}-${process.pid}`;

/** This process as a lock names it: "host-pid start". */
function ownerLine() {
  const start = startOf(process.pid);
  return start ? `${me()} ${start}` : me();
}

/**
 * Whether the process that left a staging folder or lock (host-pid-…,
 * optionally followed by its start time) is gone. Only a process of this
 * machine can be judged; any other is taken to live.
 */
function ownerIsGone(text) {
  const [tag = '', start] = String(text).trim().split(' ');
  // This host's name, then the pid (and a random suffix, all digits maybe).
  const prefix = `${host()}-`;
  const m = tag.startsWith(prefix) ? /^(\d+)(?:-[0-9a-f]+)?$/.exec(tag.slice(prefix.length)) : null;
  if (!m) return false;
  const pid = Number(m[1]);
  try {
    process.kill(pid, 0);
  } catch (err) {
    return err.code === 'ESRCH';
  }
  if (!start) return false;
  const now = startOf(pid);
  return now !== null && now !== start;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Makes `file` hold `text` in one step: written beside it, then linked to its
// name, which fails when it exists. Where links are not allowed, an exclusive create.
function createWhole(file, text) {
  const temp = `${file}.${me()}-${crypto.randomBytes(4).toString('hex')}.tmp`;
  try {
    fs.writeFileSync(temp, text, { flag: 'wx' });
    try {
      fs.linkSync(temp, file);
    } catch (err) {
      if (err.code === 'EEXIST') throw err;
      fs.writeFileSync(file, text, { flag: 'wx' });
    }
  } finally {
    fs.rmSync(temp, { force: true });
  }
}

function readHolder(file) {
  try {
    return fs.readFileSync(file, 'utf8').trim();
  } catch {
    return null;
  }
}

// Removes the lock of a dead holder, unless someone else took it over in
// between: under a second lock held for a moment, the holder read again.
function takeOver(file, holder) {
  const breaker = `${file}.break`;
  try {
    createWhole(breaker, ownerLine());
  } catch (err) {
    const other = readHolder(breaker);
    if (err.code === 'EEXIST' && other !== null && ownerIsGone(other)) fs.rmSync(breaker, { force: true });
    return;
  }
  try {
    if (readHolder(file) === holder) fs.rmSync(file, { force: true });
  } finally {
    fs.rmSync(breaker, { force: true });
  }
}

/**
 * Takes the lock file `file`; resolves with its release. A holder that is
 * gone is taken over; a live one is waited for, at most waitMs (Infinity:
 * as long as it lives), or until `signal` aborts. what(holder) words the
 * message of a lock that stays taken.
 */
async function acquireLock(file, { signal, waitMs = LOCK_WAIT_MS, what } = {}) {
  const deadline = Date.now() + waitMs;
  for (;;) {
    if (signal && signal.aborted) throw abortError(signal);
    try {
      createWhole(file, ownerLine());
      let released = false;
      return () => {
        if (!released) fs.rmSync(file, { force: true });
        released = true;
      };
    } catch (err) {
      if (err.code !== 'EEXIST') throw new BakeError(`cannot lock ${path.dirname(file)}: ${fsReason(err)}`, { cause: err, code: 'ERR_ORBISENE_OUTPUT' });
    }
    const holder = readHolder(file);
    if (holder === null) continue;
    if (ownerIsGone(holder)) { takeOver(file, holder); continue; }
    if (Date.now() > deadline) {
      const who = holder.split(' ')[0];
      throw new BakeError(what ? what(who) : `${path.dirname(file)} stays locked by another bake (${who}); remove ${file} if no bake runs`, { code: 'ERR_ORBISENE_LOCKED' });
    }
    await sleep(POLL_MS);
  }
}

module.exports = { acquireLock, ownerIsGone, host };
