'use strict';
// File-system helpers for outputs that appear whole: durable writes, folder
// syncs, and what an error code means in words.
const fs = require('node:fs');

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
};

/** The words for an fs error, or its message when it has no known code. */
function fsReason(err) {
  return (err && FS_REASONS[err.code]) || String(err && err.message || err).split('\n')[0];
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

module.exports = { FS_REASONS, fsReason, writeFileDurable, fsyncFiles, fsyncDir };
