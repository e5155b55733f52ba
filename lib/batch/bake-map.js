'use strict';
// Bakes one map of a batch into OUT/<name>/ so that the folder appears whole
// or not at all: the bake runs in a temporary folder under OUT/.orbisene-work/
// and is renamed into place, an older bake being moved aside first.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const { hashFile, bakeState } = require('./state');
const { host } = require('../bake/staging');
const { makeDirs } = require('../util/fs');
const { version } = require('../../package.json');
const { BakeError } = require('../errors');
const checks = require('../checks');
const leftovers = require('../util/leftovers');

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

// Earlier attempts at the same map that died left their folders behind; a
// queue hands a map to one attempt at a time, so they are dead. Leftover
// trash of any map is garbage too.
function removeLeftovers(work, name) {
  let entries;
  try {
    entries = fs.readdirSync(work);
  } catch {
    return;
  }
  for (const e of entries) {
    const full = path.join(work, e);
    if (e.endsWith(TRASH)) fs.rmSync(full, { recursive: true, force: true });
    else if (e.slice(0, e.lastIndexOf('.')) === name) discard(full, work);
  }
}

function makeTemp(work, name) {
  const dir = path.join(work, `${name}.${token()}`);
  // Another map's clean-up may remove the empty work folder in between.
  for (let i = 0; ; i++) {
    try {
      makeDirs(work);
      fs.mkdirSync(dir);
      return dir;
    } catch (err) {
      if (err.code !== 'ENOENT' || i >= 5) throw err;
    }
  }
}

function publish(temp, final, work) {
  for (let i = 0; ; i++) {
    try {
      fs.renameSync(temp, final);
      return;
    } catch (err) {
      if (!['ENOTEMPTY', 'EEXIST', 'ENOTDIR', 'EISDIR'].includes(err.code) || i >= 5) throw err;
    }
    // An older bake (or, with force, whatever was there) goes aside, then away.
    const old = path.join(work, `${path.basename(temp)}-old${TRASH}`);
    try {
      fs.renameSync(final, old);
    } catch (err) {
      if (err.code !== 'ENOENT') throw err;
    }
    fs.rmSync(old, { recursive: true, force: true });
  }
}

/**
 * Bakes `input` into path.join(out, name) with bake options `options` unless
 * a current bake is there already (force re-bakes). Resolves with
 * { status: 'baked' | 'skipped', seconds, warnings? } (what the bake adjusted);
 * rejects with the bake's error.
 */
async function bakeMap({ input, name, out, options = {}, force = false, onProgress, onStage, signal }) {
  const bakeModule = require('../bake');
  const t0 = process.hrtime.bigint();
  const seconds = () => +(Number(process.hrtime.bigint() - t0) / 1e9).toFixed(3);
  const final = path.join(out, name);
  let sha256;
  try {
    sha256 = await hashFile(input);
  } catch (err) {
    const why = err.code === 'ENOENT' ? 'no such file' : err.code === 'EISDIR' ? 'is a folder' : err.message;
    throw new BakeError(`${input}: ${why}`, { cause: err, code: 'ERR_ORBISENE_INPUT' });
  }
  const state = bakeState(final, { sha256, options: bakeModule.recordedOptions(options), version });
  if (!force && state === 'current') return { status: 'skipped', seconds: seconds() };
  if (!force && state === 'foreign') {
    throw checks.about('force', (n) => `${final} holds files but no orbisene bake; the ${n} option replaces it`, BakeError, { code: 'ERR_ORBISENE_OUTPUT_EXISTS' });
  }

  const work = path.join(out, WORK_DIR);
  removeLeftovers(work, name);
  const temp = makeTemp(work, name);
  // A process forced to end at once takes its temporary folder, and the work folder once empty, with it.
  const untrack = [leftovers.track(temp), leftovers.trackIfEmpty(work)];
  const warnings = [];
  try {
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
    discard(temp, work);
    throw err;
  } finally {
    for (const release of untrack) release();
    // Gone when nothing else is in flight.
    try { fs.rmdirSync(work); } catch { /* in use or gone */ }
  }
  return { status: 'baked', seconds: seconds(), ...(warnings.length ? { warnings } : {}) };
}

module.exports = { bakeMap, WORK_DIR };
