'use strict';
// File-system helpers for outputs that appear whole: durable writes, folder
// syncs, folders made one level at a time, and what an error code means in words.
const fs = require('node:fs');
const path = require('node:path');

const FS_REASONS = {
  ENOENT: 'no such file or folder',
  EISDIR: 'is a folder',
  ENOTDIR: 'a part of the path is not a folder',
  EACCES: 'permission denied',
  EPERM: 'permission denied',
  EROFS: 'read-only file system',
  ENOSPC: 'no space left on the device',
  EDQUOT: 'disk quota exceeded',
  EFBIG: 'file too large for the file system',
  EEXIST: 'already exists',
  ENOTEMPTY: 'folder not empty',
  ELOOP: 'too many symbolic links',
  ENAMETOOLONG: 'name too long',
  EMFILE: 'too many open files',
  ENFILE: 'too many open files',
  EIO: 'input/output error',
  EXDEV: 'on another file system',
  EBUSY: 'busy',
  EMLINK: 'too many entries in the folder',
  ENXIO: 'no such device or reader',
  ETXTBSY: 'busy',
  EOPNOTSUPP: 'not supported by the file system',
  ENOTSUP: 'not supported by the file system',
};

/** The words for an fs error, or its message when it has no known code. */
function fsReason(err) {
  return (err && FS_REASONS[err.code]) || String(err && err.message || err).split('\n')[0];
}

/**
 * Makes a folder and its missing parents, one level at a time, so a failure
 * is the real one (read-only, permission, full) and never a loop: Node's
 * recursive mkdir reports a read-only file system as "no such file" and
 * spins on /proc. Returns the first folder it made, or undefined.
 */
function makeDirs(dir) {
  const missing = [];
  for (let d = path.resolve(dir); ; d = path.dirname(d)) {
    let st;
    try {
      st = fs.statSync(d);
    } catch (err) {
      if (err.code !== 'ENOENT' || path.dirname(d) === d) throw err;
      missing.push(d);
      continue;
    }
    if (!st.isDirectory()) {
      // As mkdir says it: the folder itself taken by a file, or a part of its path.
      const [code, text] = d === path.resolve(dir) ? ['EEXIST', 'file already exists'] : ['ENOTDIR', 'not a directory'];
      throw Object.assign(new Error(`${code}: ${text}, mkdir '${d}'`), { code, syscall: 'mkdir', path: d });
    }
    break;
  }
  for (let i = missing.length - 1; i >= 0; i--) {
    try {
      fs.mkdirSync(missing[i]);
    } catch (err) {
      // Made meanwhile by someone else: fine when it is a folder.
      if (err.code !== 'EEXIST' || !fs.statSync(missing[i]).isDirectory()) throw err;
    }
  }
  return missing[missing.length - 1];
}

/** Writes bytes to a new file; with durable (the default) flushes them to the disk before it returns. */
function writeFileDurable(file, bytes, durable = true) {
  const fd = fs.openSync(file, 'wx');
  try {
    let off = 0;
    while (off < bytes.length) off += fs.writeSync(fd, bytes, off, bytes.length - off);
    if (durable) fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

/**
 * Flushes written files to the disk, several at once on libuv's threads: one
 * journal commit can then carry many of them. Once every flush has ended,
 * rejects with the first failure, its file as err.file.
 */
async function fsyncFiles(files) {
  const results = await Promise.allSettled(files.map(async (file) => {
    const handle = await fs.promises.open(file, 'r+');
    try {
      await handle.sync();
    } finally {
      await handle.close();
    }
  }));
  const k = results.findIndex((r) => r.status === 'rejected');
  if (k >= 0) throw Object.assign(results[k].reason, { file: files[k] });
}

/** Flushes a folder's entries (new names, renames) to the disk; a no-op where folders cannot be synced. */
function fsyncDir(dir) {
  let fd;
  try {
    fd = fs.openSync(dir, 'r');
    fs.fsyncSync(fd);
  } catch (err) {
    if (!['EISDIR', 'EINVAL', 'EPERM', 'EBADF'].includes(err.code)) throw err;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

module.exports = { FS_REASONS, fsReason, makeDirs, writeFileDurable, fsyncFiles, fsyncDir };
