'use strict';
// What may be read as an input and written as an output: inputs are regular
// files, judged on the opened descriptor (so a swap between a check and the
// read changes nothing, and a FIFO never blocks the open), read to the size
// they had when opened; outputs go where a folder of files can be made.
const fs = require('node:fs');
const path = require('node:path');

const { O_RDONLY, O_NONBLOCK = 0, O_NOCTTY = 0 } = fs.constants;
// Reading a FIFO or a terminal must neither wait for a writer nor take it over.
const READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY;
const CHUNK = 64 * 1024 * 1024;
const MOST_BYTES = require('node:buffer').constants.MAX_LENGTH;

/** What a non-regular file is, in words. */
function kindOf(st) {
  if (st.isDirectory()) return 'a folder';
  if (st.isFIFO()) return 'a named pipe (FIFO)';
  if (st.isSocket()) return 'a socket';
  if (st.isCharacterDevice()) return 'a character device';
  if (st.isBlockDevice()) return 'a block device';
  return 'not a regular file';
}

// The kernel's own file systems: their files claim sizes they do not have,
// and folders in them cannot be made.
const KERNEL_FS = process.platform === 'linux' ? ['/proc', '/sys'] : [];
let kernelDevs = null;
function kernelFsOf(st, real) {
  if (!kernelDevs) {
    kernelDevs = new Map();
    for (const d of KERNEL_FS) {
      try { kernelDevs.set(fs.statSync(d).dev, d); } catch { /* not mounted */ }
    }
  }
  if (kernelDevs.has(st.dev)) return kernelDevs.get(st.dev);
  if (real) return KERNEL_FS.find((d) => real === d || real.startsWith(d + path.sep)) || null;
  return null;
}

// A file refused before it is read: ERR_ORBISENE_NOT_A_FILE (no regular file
// of a disk) or ERR_ORBISENE_TOO_LARGE.
class RefusedFileError extends Error {
  constructor(file, reason, code = 'ERR_ORBISENE_NOT_A_FILE') {
    super(reason);
    this.name = 'RefusedFileError';
    this.code = code;
    this.path = file;
  }
}

// Where an open descriptor's file really is (Linux), or null.
function realPathOfFd(fd) {
  if (process.platform !== 'linux') return null;
  try {
    return fs.readlinkSync(`/proc/self/fd/${fd}`);
  } catch {
    return null;
  }
}

// Refuses what the descriptor shows is no regular file of a disk.
function checkRegular(file, fd, st, what) {
  if (!st.isFile()) return new RefusedFileError(file, `is ${kindOf(st)}, not ${what}`);
  const kernel = kernelFsOf(st, realPathOfFd(fd));
  if (kernel) return new RefusedFileError(file, `is a file of the kernel's ${kernel}, not ${what}`);
  return null;
}

// A socket cannot be opened at all (ENXIO): said as what it is.
async function openError(file, err, what) {
  if (err.code === 'ENXIO' || err.code === 'EOPNOTSUPP') {
    try {
      const st = await fs.promises.stat(file);
      if (!st.isFile()) return new RefusedFileError(file, `is ${kindOf(st)}, not ${what}`);
    } catch { /* the open's own error says it */ }
  }
  return err;
}

/**
 * Opens a regular file for reading: { handle, size }. Anything else (a
 * folder, FIFO, socket, device, a file of /proc or /sys) is refused with a
 * RefusedFileError (code ERR_ORBISENE_NOT_A_FILE, message "is a named pipe
 * (FIFO), not <what>") before a byte is read; a failed open rejects with the
 * system's error. options.most refuses a larger file (ERR_ORBISENE_TOO_LARGE).
 */
async function openRegular(file, what = 'a regular file', { most = Infinity } = {}) {
  let handle;
  try {
    handle = await fs.promises.open(file, READ_FLAGS);
  } catch (err) {
    throw await openError(file, err, what);
  }
  try {
    const st = await handle.stat();
    const refused = checkRegular(file, handle.fd, st, what);
    if (refused) throw refused;
    if (st.size > most) throw new RefusedFileError(file, `is ${st.size} bytes, more than the ${most} that can be read at once`, 'ERR_ORBISENE_TOO_LARGE');
    return { handle, size: st.size };
  } catch (err) {
    await handle.close();
    throw err;
  }
}

/** Calls onChunk(bytes) over the file's bytes, at most the size it had when opened. */
async function readChunks({ handle, size }, onChunk, chunk = CHUNK) {
  let off = 0;
  while (off < size) {
    const buf = Buffer.allocUnsafe(Math.min(chunk, size - off));
    const { bytesRead } = await handle.read(buf, 0, buf.length, off);
    if (bytesRead === 0) break;
    onChunk(bytesRead === buf.length ? buf : buf.subarray(0, bytesRead));
    off += bytesRead;
  }
}

/** The bytes of a regular file (see openRegular); one larger than a Buffer can hold is refused. */
async function readRegular(file, what) {
  const opened = await openRegular(file, what, { most: MOST_BYTES });
  try {
    const bytes = Buffer.allocUnsafe(opened.size);
    let off = 0;
    // Into the one buffer: a file read whole is not copied twice.
    while (off < opened.size) {
      const { bytesRead } = await opened.handle.read(bytes, off, Math.min(CHUNK, opened.size - off), off);
      if (bytesRead === 0) break;
      off += bytesRead;
    }
    return off === opened.size ? bytes : bytes.subarray(0, off);
  } finally {
    await opened.handle.close();
  }
}

/**
 * Why `dir` cannot become or be a folder of output files, or null: it
 * exists and is no folder, a part of its path is no folder, or it lies on
 * the kernel's /proc or /sys. Nothing is created.
 */
function outputFolderProblem(dir) {
  const target = path.resolve(dir);
  for (let d = target; ; d = path.dirname(d)) {
    let st;
    try {
      st = fs.statSync(d);
    } catch (err) {
      // A part of the path that is a file shows higher up.
      if ((err.code === 'ENOENT' || err.code === 'ENOTDIR') && path.dirname(d) !== d) continue;
      return null; // makeDirs says what is wrong, as it is
    }
    if (!st.isDirectory()) {
      if (d !== target) return `cannot create the output folder ${dir}: a part of the path is not a folder`;
      return st.isFile() ? `${dir} exists and is not a folder` : `${dir} is ${kindOf(st)}, not a folder`;
    }
    let real = d;
    try { real = fs.realpathSync(d); } catch { /* judged by its device alone */ }
    const kernel = kernelFsOf(st, real);
    if (kernel) return `${dir} is on the kernel's ${kernel}, which cannot hold output files`;
    return null;
  }
}

module.exports = { openRegular, readChunks, readRegular, outputFolderProblem, kindOf, MOST_BYTES };
