'use strict';
// Zstandard frames (KTX2's supercompression scheme 2) through the Node-API
// module, which has them when it was built against libzstd; Node 20's zlib
// has no Zstandard.
const { loadCore } = require('../native/load');

// The level of the bake's KTX2 files: near the format's best ratio for these
// half floats (levels above 19 gain under 1 % and take several times longer).
const LEVEL = 19;

const MISSING =
  'Zstandard needs libzstd when the package is built: this build has none (Debian: apt-get install libzstd-dev pkg-config, then npm run build in the package folder)';

function native() {
  const core = loadCore();
  return typeof core.zstdCompressSync === 'function' ? core : null;
}

/** True when this build of the package compresses and decompresses Zstandard. */
function zstdAvailable() {
  return native() !== null;
}

/** One Zstandard frame of `bytes` (a Uint8Array), at `level`. */
function zstdCompress(bytes, level = LEVEL) {
  const core = native();
  if (!core) throw new Error(MISSING);
  return core.zstdCompressSync(bytes, level);
}

/** The `size` bytes that Zstandard `bytes` decompress to; a RangeError when they are not that. */
function zstdDecompress(bytes, size) {
  const core = native();
  if (!core) throw new Error(MISSING);
  return core.zstdDecompressSync(bytes, size);
}

module.exports = { zstdAvailable, zstdCompress, zstdDecompress, LEVEL, MISSING };
