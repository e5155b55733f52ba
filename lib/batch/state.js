'use strict';
// Is a map's bake up to date? Its bake.json must record the same input
// content hash, options and package version, and every file it lists must be
// there at its recorded size.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const { openRegular, readChunks, MOST_BYTES } = require('../util/files');

// Of a regular file only: a FIFO or /dev/zero is refused before it is read.
async function hashFile(file) {
  // What the bake could not read whole is refused before it is hashed.
  const opened = await openRegular(file, 'an image file', { most: MOST_BYTES });
  try {
    const hash = crypto.createHash('sha256');
    await readChunks(opened, (chunk) => hash.update(chunk), 1 << 20);
    return hash.digest('hex');
  } finally {
    await opened.handle.close();
  }
}

// Key order must not matter when two option records are compared.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') return Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]));
  return value;
}

function sameRecord(a, b) {
  return JSON.stringify(canonical(a)) === JSON.stringify(canonical(b));
}

/**
 * 'current' (a complete bake of this input, options and version), 'stale'
 * (an orbisene bake of something else), 'empty' (no folder, or an empty one)
 * or 'foreign' (a folder holding files but no readable bake.json).
 */
function bakeState(dir, { sha256, options, version }) {
  let entries;
  try {
    entries = fs.readdirSync(dir);
  } catch (err) {
    if (err.code === 'ENOENT') return 'empty';
    if (err.code === 'ENOTDIR') return 'foreign';
    throw err;
  }
  if (!entries.length) return 'empty';
  let manifest;
  try {
    manifest = JSON.parse(fs.readFileSync(path.join(dir, 'bake.json'), 'utf8'));
  } catch {
    return 'foreign';
  }
  if (!manifest || typeof manifest !== 'object' || !Array.isArray(manifest.files)) return 'foreign';
  if (manifest.inputSha256 !== sha256 || manifest.version !== version || !sameRecord(manifest.options, options)) return 'stale';
  for (const f of manifest.files) {
    let st;
    try {
      st = fs.statSync(path.join(dir, f.file));
    } catch {
      return 'stale';
    }
    if (!st.isFile() || st.size !== f.bytes) return 'stale';
  }
  return 'current';
}

/**
 * The files under a bake folder that its bake.json does not list (bake.json
 * itself and the bake's own hidden work excepted), or null when the folder
 * holds no bake.json of ours. Empty for a folder that holds nothing at all.
 */
function unlistedFiles(dir) {
  const found = [];
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const r = rel ? path.join(rel, e.name) : e.name;
      if (e.isDirectory()) walk(r);
      else found.push(r);
    }
  };
  walk('');
  if (!found.length) return [];
  let manifest;
  try {
    manifest = JSON.parse(fs.readFileSync(path.join(dir, 'bake.json'), 'utf8'));
  } catch {
    return null;
  }
  if (!manifest || typeof manifest !== 'object' || !Array.isArray(manifest.files)) return null;
  const listed = new Set(manifest.files.map((f) => f && f.file).filter((f) => typeof f === 'string').map((f) => path.normalize(f)));
  return found.filter((f) => f !== 'bake.json' && !listed.has(f) && !f.split(path.sep)[0].startsWith('.orbisene-'));
}

module.exports = { hashFile, bakeState, sameRecord, unlistedFiles };
