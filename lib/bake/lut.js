'use strict';
// The bake's BRDF table is the same for every bake of one size and sample
// count, so it is computed once: the default table at build time into the
// build folder, any other the first time a bake asks for it, into a cache
// folder of the user's. Files carry the package version and the native
// module's build in their name and a checksum inside; they appear by rename,
// so concurrent bakes never read half a file, and a folder that cannot be
// written (a read-only installation) only means computing the table again.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { brdfLutAsync, DEFAULT_SAMPLES } = require('../api/brdf');
const { corePath } = require('../native/load');
const { version } = require('../../package.json');

const MAGIC = Buffer.from('ORBISENE BRDF 1\n', 'latin1');
const HEAD = MAGIC.length + 8 + 32; // magic, size, samples, SHA-256 of the data
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest();
const DEFAULT_SIZE = 256;

// The native module's build: a rebuilt kernel never meets an older table.
function buildStamp() {
  try {
    const st = fs.statSync(corePath);
    return crypto.createHash('sha256').update(`${st.size}:${st.mtimeMs}`).digest('hex').slice(0, 12);
  } catch {
    return 'unbuilt';
  }
}

function fileName(size, samples) {
  return `brdf-lut-${version}-${size}x${samples}-${buildStamp()}.bin`;
}

/** Folders a table is looked for in, the build folder first; the last is written. */
function tableDirs() {
  const user = process.env.ORBISENE_CACHE_DIR || path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'orbisene');
  return [path.dirname(corePath), user];
}

function encodeTable(size, samples, data) {
  const bytes = Buffer.from(data.buffer, data.byteOffset, data.byteLength);
  const head = Buffer.alloc(HEAD);
  MAGIC.copy(head);
  head.writeUInt32LE(size, MAGIC.length);
  head.writeUInt32LE(samples, MAGIC.length + 4);
  sha256(bytes).copy(head, MAGIC.length + 8);
  return Buffer.concat([head, bytes]);
}

// The table in a file, or null when the file is missing or not exactly one
// of this size and sample count.
function readTable(file, size, samples) {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch {
    return null;
  }
  const floats = size * size * 2;
  if (bytes.length !== HEAD + floats * 4 || !bytes.subarray(0, MAGIC.length).equals(MAGIC)) return null;
  if (bytes.readUInt32LE(MAGIC.length) !== size || bytes.readUInt32LE(MAGIC.length + 4) !== samples) return null;
  const data = new Float32Array(floats);
  Buffer.from(data.buffer).set(bytes.subarray(HEAD));
  if (!sha256(Buffer.from(data.buffer)).equals(bytes.subarray(MAGIC.length + 8, HEAD))) return null;
  return data;
}

/** Writes a table into dir by rename; false when the folder cannot take it. */
function writeTable(dir, size, samples, data) {
  const file = path.join(dir, fileName(size, samples));
  const tmp = `${file}.${process.pid}-${crypto.randomBytes(4).toString('hex')}.tmp`;
  try {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(tmp, encodeTable(size, samples, data), { flag: 'wx' });
    fs.renameSync(tmp, file);
    return true;
  } catch {
    try { fs.rmSync(tmp, { force: true }); } catch { /* nothing to remove */ }
    return false;
  }
}

const kept = new Map();

/**
 * The BRDF table { width, height, data } of a bake: kept in this process,
 * read from a file, or computed (on the pool, options { signal }) and stored
 * for the next bake.
 */
async function bakeLut(size, samples = DEFAULT_SAMPLES, options = {}) {
  const key = `${size}x${samples}`;
  let data = kept.get(key);
  if (!data) {
    const dirs = tableDirs();
    for (const dir of dirs) {
      data = readTable(path.join(dir, fileName(size, samples)), size, samples);
      if (data) break;
    }
    if (!data) {
      data = (await brdfLutAsync({ size, samples }, options)).data;
      writeTable(dirs[dirs.length - 1], size, samples, data);
    }
    kept.set(key, data);
  }
  return { width: size, height: size, data: data.slice() };
}

/** At build time: the default table into the build folder, unless it is there already. */
async function ensureDefaultTable() {
  const dir = tableDirs()[0];
  if (readTable(path.join(dir, fileName(DEFAULT_SIZE, DEFAULT_SAMPLES)), DEFAULT_SIZE, DEFAULT_SAMPLES)) return true;
  const { data } = await brdfLutAsync({ size: DEFAULT_SIZE, samples: DEFAULT_SAMPLES });
  return writeTable(dir, DEFAULT_SIZE, DEFAULT_SAMPLES, data);
}

module.exports = { bakeLut, ensureDefaultTable, tableDirs, fileName };
