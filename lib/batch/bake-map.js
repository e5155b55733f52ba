'use strict';
// Bakes one map of a batch into OUT/<name>/ so that the folder appears whole
// or not at all: the bake runs in a temporary folder under OUT/.orbisene-work/
// and is renamed into place, an older bake being moved aside first.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const { hashFile, bakeState, unlistedFiles } = require('./state');
const { acquireLock, ownerIsGone, host } = require('../bake/lock');
const leftovers = require('../util/leftovers');
const { prepareFolder } = require('../bake/staging');
const { makeDirs } = require('../util/fs');
const { outputFolderProblem } = require('../util/files');
const { version } = require('../../package.json');
const { BakeError } = require('../errors');

const WORK_DIR = '.orbisene-work';
const TRASH = '.trash';

// host-pid-random: tells whose folder it is, and never holds a dot.
function token() {
  return `${host()}-${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
}

// Renames first, then deletes: a folder that a live bake still writes into
// can then never be renamed into place half deleted.
function discard(dir, work) {
  const trash = path.join(work, `${path.basename(dir)}${TRASH}`);
  try {
    fs.renameSync(dir, trash);
  } catch (err) {
    if (err.code === 'ENOENT') return;
    throw err;
  }
  fs.rmSync(trash, { recursive: true, force: true });
}

// What attempts that died left in the work folder (of any map): their
// temporary folders and trash. Whose an entry is, its token says; an entry
// of a live process (a bake under way, maybe of the same map with other
// options) is never touched, nor a map's lock (acquireLock judges that).
function removeDead(work) {
  let entries;
  try {
    entries = fs.readdirSync(work);
  } catch {
    return;
  }
  for (const e of entries) {
    if (/\.lock(\.break)?$/.test(e)) continue;
    const base = e.replace(/\.tmp$/, '').replace(/\.trash$/, '').replace(/-old$/, '');
    if (ownerIsGone(base.slice(base.lastIndexOf('.') + 1))) fs.rmSync(path.join(work, e), { recursive: true, force: true });
  }
}

// An attempt killed while it replaced the map's folder (the old one moved
// aside, the new one not yet in place) left both: the new one, complete,
// goes into place.
function finishPublish(work, name, final) {
  let entries;
  try {
    entries = fs.readdirSync(work);
  } catch {
    return;
  }
  for (const e of entries) {
    const m = /^(.*)\.([^.]+)-old\.trash$/.exec(e);
    if (!m || m[1] !== name || !ownerIsGone(m[2])) continue;
    const temp = path.join(work, `${name}.${m[2]}`);
    if (!fs.existsSync(final) && fs.existsSync(temp)) fs.renameSync(temp, final);
  }
}

function makeTemp(work, name) {
  const dir = path.join(work, `${name}.${token()}`);
  makeDirs(work);
  fs.mkdirSync(dir);
  return dir;
}

// Whether a folder may be replaced: absent, empty, or a bake of ours (a
// bake.json, and no file that it does not list). Why not, otherwise.
function notReplaceable(final) {
  let st;
  try {
    st = fs.lstatSync(final);
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  if (st.isSymbolicLink()) return `${final} is a link, not a folder of an orbisene bake; it is left as it is`;
  if (!st.isDirectory()) return `${final} is a file, not a folder of an orbisene bake; it is left as it is`;
  const stray = unlistedFiles(final);
  if (stray === null) return `${final} holds files but no orbisene bake; it is left as it is (move them away to bake there)`;
  if (stray.length) return `${final} holds files that its bake.json does not list (${stray[0]}); it is left as it is (move them away to bake there)`;
  return null;
}

function publish(temp, final, work) {
  for (let i = 0; ; i++) {
    try {
      fs.renameSync(temp, final);
      return;
    } catch (err) {
      if (!['ENOTEMPTY', 'EEXIST', 'ENOTDIR', 'EISDIR'].includes(err.code) || i >= 5) throw err;
    }
    // Checked again right before: only a bake of ours is ever moved away.
    const why = notReplaceable(final);
    if (why) throw new BakeError(why, { code: 'ERR_ORBISENE_OUTPUT_EXISTS' });
    // The older bake goes aside, then away.
    const old = path.join(work, `${path.basename(temp)}-old${TRASH}`);
    try {
      fs.renameSync(final, old);
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    fs.rmSync(old, { recursive: true, force: true });
  }
}

// Takes the map's lock in the work folder, which another map's clean-up
// may remove while it is empty: made again then.
async function lockMap(work, name, signal) {
  const file = path.join(work, `${name}.lock`);
  for (let i = 0; ; i++) {
    makeDirs(work);
    try {
      const release = await acquireLock(file, {
        signal,
        waitMs: Infinity,
        what: (who) => `${path.join(path.dirname(work), name)} is being baked by ${who}`,
      });
      const untrack = leftovers.track(file);
      return () => { untrack(); release(); };
    } catch (err) {
      if (err.cause && err.cause.code === 'ENOENT' && i < 5) continue;
      // Stopped while it waited: the work folder goes if nothing else is in it.
      try { fs.rmdirSync(work); } catch { /* in use or gone */ }
      throw err;
    }
  }
}

/**
 * Bakes `input` into path.join(out, name) with bake options `options` unless
 * a current bake is there already (force re-bakes it). A folder there that
 * is no bake of ours is never replaced, force or not. Bakes of the same map
 * wait for each other. Resolves with
 * { status: 'baked' | 'skipped', seconds, warnings? } (what the bake adjusted);
 * rejects with the bake's error.
 */
async function bakeMap({ input, name, out, options = {}, force = false, onProgress, onStage, signal }) {
  const bakeModule = require('../bake');
  const t0 = process.hrtime.bigint();
  const seconds = () => +(Number(process.hrtime.bigint() - t0) / 1e9).toFixed(3);
  const final = path.join(out, name);
  // An output folder that can never hold bakes (on /proc, a device) is refused before anything.
  const place = outputFolderProblem(out);
  if (place) throw new BakeError(place, { code: 'ERR_ORBISENE_OUTPUT' });
  let sha256;
  try {
    sha256 = await hashFile(input);
  } catch (err) {
    const why = err.code === 'ENOENT' ? 'no such file' : err.code === 'EISDIR' ? 'is a folder' : err.message;
    throw new BakeError(`${input}: ${why}`, { cause: err, code: 'ERR_ORBISENE_INPUT' });
  }
  const work = path.join(out, WORK_DIR);
  const unlock = await lockMap(work, name, signal);
  // A process forced to end at once takes its temporary folder and lock, and the work folder once empty, with it.
  const untrackWork = leftovers.trackIfEmpty(work);
  let temp = null;
  let untrack = () => {};
  const warnings = [];
  try {
    finishPublish(work, name, final);
    removeDead(work);
    // A bake killed in its commit into the map's folder (an orbisene bake run by hand) is finished first.
    await prepareFolder(final, { signal });
    // Judged under the lock: the bake of another job may have just landed.
    const state = bakeState(final, { sha256, options: bakeModule.recordedOptions(options), version });
    if (!force && state === 'current') return { status: 'skipped', seconds: seconds() };
    const why = notReplaceable(final);
    if (why) throw new BakeError(why, { code: 'ERR_ORBISENE_OUTPUT_EXISTS' });
    temp = makeTemp(work, name);
    untrack = leftovers.track(temp);
    await bakeModule.bake({
      ...options,
      input,
      out: temp,
      force: false,
      onProgress,
      onStage,
      signal,
      onWarning: (text) => warnings.push(text),
    });
    publish(temp, final, work);
  } catch (err) {
    if (temp) discard(temp, work);
    throw err;
  } finally {
    untrack();
    unlock();
    untrackWork();
    // Gone when nothing else is in flight.
    try { fs.rmdirSync(work); } catch { /* in use or gone */ }
  }
  return { status: 'baked', seconds: seconds(), ...(warnings.length ? { warnings } : {}) };
}

module.exports = { bakeMap };
