'use strict';
// OpenEXR reading where the package was built without the OpenEXR library:
// three.js's EXRLoader, which runs in Node without a DOM and handles every
// common compression, half and float channels, RGB(A) and luminance
// single-part scanline files. The loader trusts its input (it scans past the
// end of a cut header for ever and inflates without a bound), so the header,
// the chunk layout and every chunk's compressed stream are checked here first,
// against the bytes there are, before it sees them. It decodes in a worker
// thread, so the caller's thread stays free to hear a signal, and the worker
// is ended when the signal aborts or a damaged stream runs too long.
const path = require('node:path');
const zlib = require('node:zlib');
const { Worker } = require('node:worker_threads');
const { maxPixelsOf, checkPixelCount, shown } = require('./limits');
const { ExrError, abortError } = require('../errors');
const checks = require('../checks');

const MAGIC = 20000630;
// Code: [name as the loader reports it, scanlines per chunk].
const COMPRESSIONS = [
  ['NO_COMPRESSION', 1], ['RLE_COMPRESSION', 1], ['ZIPS_COMPRESSION', 1], ['ZIP_COMPRESSION', 16],
  ['PIZ_COMPRESSION', 32], ['PXR24_COMPRESSION', 16], ['B44_COMPRESSION', 32], ['B44A_COMPRESSION', 32],
  ['DWAA_COMPRESSION', 32], ['DWAB_COMPRESSION', 256],
];
const PIXEL_BYTES = { 1: 2, 2: 4 }; // HALF, FLOAT (UINT channels are not image data)
const DECODED = new Set(['R', 'G', 'B', 'A', 'Y', 'RY', 'BY']);
// The loader reads these types by their own size, whatever the file declares.
const FIXED_SIZE = {
  chromaticities: 32,
  compression: 1,
  box2i: 16,
  envmap: 1,
  tiledesc: 9,
  lineOrder: 1,
  float: 4,
  v2f: 8,
  v3f: 12,
  int: 4,
  rational: 8,
  timecode: 8,
};

// Reads fields of the header, throwing ExrError when one runs past `end`.
class Cursor {
  constructor(buf, pos, end) {
    this.buf = buf;
    this.pos = pos;
    this.end = end;
  }
  need(n) {
    if (this.pos + n > this.end) throw new ExrError('corrupt OpenEXR file: the header is cut short');
  }
  string(maxLength) {
    const z = this.buf.indexOf(0, this.pos);
    if (z < 0 || z >= this.end) throw new ExrError('corrupt OpenEXR file: the header is cut short');
    if (z - this.pos > maxLength) throw new ExrError('corrupt OpenEXR file: a header name is too long');
    const s = this.buf.toString('latin1', this.pos, z);
    this.pos = z + 1;
    return s;
  }
  u8() {
    this.need(1);
    return this.buf[this.pos++];
  }
  i32() {
    this.need(4);
    const v = this.buf.readInt32LE(this.pos);
    this.pos += 4;
    return v;
  }
  u32() {
    this.need(4);
    const v = this.buf.readUInt32LE(this.pos);
    this.pos += 4;
    return v;
  }
  u64() {
    this.need(8);
    const v = this.buf.readBigUInt64LE(this.pos);
    this.pos += 8;
    return v > BigInt(Number.MAX_SAFE_INTEGER) ? Infinity : Number(v);
  }
}

function parseChannels(buf, start, size) {
  const c = new Cursor(buf, start, start + size);
  const channels = [];
  for (;;) {
    if (c.pos >= c.end) throw new ExrError('corrupt OpenEXR file: channel list not terminated');
    // The loader reads channels up to the list's last byte.
    if (buf[c.pos] === 0) {
      if (c.pos !== c.end - 1) throw new ExrError('corrupt OpenEXR file: bytes after the channel list');
      break;
    }
    const name = c.string(255);
    const pixelType = c.i32();
    const pLinear = c.u8();
    c.need(3); c.pos += 3;
    const xSampling = c.i32();
    const ySampling = c.i32();
    channels.push({ name, pixelType, pLinear, xSampling, ySampling });
  }
  return channels;
}

/** The header of a single-part scanline OpenEXR file, checked; pos is where its offset table starts. */
function parseHeader(buf) {
  if (buf.length < 8 || buf.readUInt32LE(0) !== MAGIC) throw new ExrError('not an OpenEXR file: bad magic number');
  const version = buf[4];
  const flags = buf[5];
  if (version !== 2) throw new ExrError(`unsupported OpenEXR version ${version}`);
  if (flags & 0x02) throw new ExrError('tiled OpenEXR files are not supported (only scanline files)');
  if (flags & 0x08) throw new ExrError('deep OpenEXR files are not supported');
  if (flags & 0x10) throw new ExrError('multi-part OpenEXR files are not supported');
  const maxName = flags & 0x04 ? 255 : 31;
  const c = new Cursor(buf, 8, buf.length);
  const attrs = {};
  for (;;) {
    c.need(1);
    if (buf[c.pos] === 0) { c.pos++; break; }
    const name = c.string(maxName);
    const type = c.string(maxName);
    const size = c.i32();
    if (size < 0) throw new ExrError(`corrupt OpenEXR file: attribute ${shown(name)} has a negative size`);
    if (FIXED_SIZE[type] !== undefined && FIXED_SIZE[type] !== size) throw new ExrError(`corrupt OpenEXR file: attribute ${shown(name)} of type ${type} has ${size} bytes`);
    c.need(size);
    attrs[name] = { type, start: c.pos, size };
    c.pos += size;
  }
  const want = (name, type, size) => {
    const a = attrs[name];
    if (!a) throw new ExrError(`corrupt OpenEXR file: no "${name}" attribute`);
    if (a.type !== type || (size !== undefined && a.size !== size)) throw new ExrError(`corrupt OpenEXR file: attribute "${name}" is not a ${type}`);
    return a;
  };
  const ch = want('channels', 'chlist');
  const channels = parseChannels(buf, ch.start, ch.size);
  const code = buf[want('compression', 'compression', 1).start];
  if (code >= COMPRESSIONS.length) throw new ExrError(`unsupported OpenEXR compression ${code}`);
  const dw = want('dataWindow', 'box2i', 16).start;
  const [xMin, yMin, xMax, yMax] = [0, 4, 8, 12].map((o) => buf.readInt32LE(dw + o));
  const width = xMax - xMin + 1;
  const height = yMax - yMin + 1;
  if (!(width >= 1 && height >= 1)) throw new ExrError(`corrupt OpenEXR file: empty data window ${xMin},${yMin} to ${xMax},${yMax}`);
  if (channels.length === 0) throw new ExrError('OpenEXR file without channels');
  for (const k of channels) {
    if (!PIXEL_BYTES[k.pixelType]) throw new ExrError(`unsupported OpenEXR channel ${shown(k.name)}: only half and float channels`);
    if (k.xSampling !== 1 || k.ySampling !== 1) throw new ExrError(`unsupported OpenEXR channel ${shown(k.name)}: subsampled`);
  }
  const names = new Set(channels.map((k) => k.name));
  if (!(names.has('R') && names.has('G') && names.has('B')) && !names.has('Y')) {
    throw new ExrError(`OpenEXR file without R, G, B or Y channels (has ${[...names].slice(0, 4).map(shown).join(', ')})`);
  }
  // The loader takes one pixel type for all the channels it decodes.
  if (new Set(channels.filter((k) => DECODED.has(k.name)).map((k) => k.pixelType)).size > 1) {
    throw new ExrError('unsupported OpenEXR file: half and float colour channels mixed');
  }
  const [compression, linesPerChunk] = COMPRESSIONS[code];
  const bytesPerPixel = channels.reduce((s, k) => s + PIXEL_BYTES[k.pixelType], 0);
  // PXR24 keeps 24 bits of a float.
  const pxr24PixelBytes = channels.reduce((s, k) => s + (k.pixelType === 2 ? 3 : 2), 0);
  return { width, height, yMin, channels, code, compression, linesPerChunk, bytesPerPixel, pxr24PixelBytes, pos: c.pos };
}

// Bound on what a chunk's zlib stream may inflate to: a bomb stops here.
function inflateBounded(bytes, limit) {
  try {
    return zlib.inflateSync(bytes, { maxOutputLength: Math.max(1, limit) });
  } catch {
    return null;
  }
}

// OpenEXR's own run-length code (as in the RLE compression): true when the
// stream decodes to exactly `expected` bytes.
function rleDecodesTo(bytes, expected) {
  let p = 0;
  let n = 0;
  while (p < bytes.length) {
    const l = (bytes[p] << 24) >> 24;
    if (l < 0) { n += -l; p += 1 - l; } else { n += l + 1; p += 2; }
    if (n > expected) return false;
  }
  return p === bytes.length && n === expected;
}

// A Huffman code for a run is at least 9 bits for at most 255 16-bit values,
// and a B44A block at least 3 bytes for 16: no stream packs more than this.
const MAX_PIZ_EXPANSION = 512;
const MAX_B44_EXPANSION = 16;

// The loader's Huffman decoder runs for as many bits as the chunk claims.
function checkPizChunk(bytes) {
  if (bytes.length < 4) return false;
  const min = bytes.readUInt16LE(0);
  const max = bytes.readUInt16LE(2);
  if (max >= 8192) return false;
  const p = 4 + (min <= max ? max - min + 1 : 0);
  return p + 4 <= bytes.length && p + 4 + bytes.readUInt32LE(p) <= bytes.length;
}

const DWA_HEADER = 88; // eleven 64-bit counts

function checkDwaChunk(buf, start, size, raw, samples) {
  if (size < DWA_HEADER) return false;
  const c = new Cursor(buf, start, start + size);
  const [version, unknownRaw, unknownPacked, acPacked, dcPacked, rlePacked, rleRaw, rleBytes, acCount, dcCount, acCompression] =
    Array.from({ length: 11 }, () => c.u64());
  if (version < 2 || acCompression > 1) return false;
  if (unknownRaw > raw || rleRaw > raw || rleBytes > raw || acCount > samples || dcCount > samples) return false;
  const rules = c.pos + 2 <= c.end ? buf.readUInt16LE(c.pos) : Infinity;
  if (rules < 2 || DWA_HEADER + rules + unknownPacked + acPacked + dcPacked + rlePacked > size) return false;
  // Every rule's name must end inside the rules, or the loader scans on.
  const rulesEnd = c.pos + rules;
  for (let p = c.pos + 2; p < rulesEnd;) {
    const z = buf.indexOf(0, p);
    if (z < 0 || z + 3 > rulesEnd) return false;
    p = z + 3;
  }
  let p = rulesEnd + unknownPacked;
  // The loader reads a deflated AC stream as `acCount` bytes, whatever acPacked says.
  if (
    acPacked > 0 &&
    acCompression === 1 &&
    (p + acCount > start + size || !inflateBounded(buf.subarray(p, p + acCount), acCount * 2))
  )
    return false;
  p += acPacked;
  if (dcPacked > 0 && !inflateBounded(buf.subarray(p, p + dcPacked), dcCount * 2)) return false;
  p += dcPacked;
  if (rleBytes > 0) {
    const rle = inflateBounded(buf.subarray(p, p + rlePacked), rleRaw);
    if (!rle || !rleDecodesTo(rle, rleBytes)) return false;
  }
  return true;
}

/**
 * Walks the chunks as the loader will read them (one after another after the
 * offset table) and checks each against the file and its scanlines.
 */
function checkChunks(buf, h) {
  const chunks = Math.ceil(h.height / h.linesPerChunk);
  let pos = h.pos + 8 * chunks;
  if (pos > buf.length) throw new ExrError('corrupt OpenEXR file: cut short in its offset table');
  const seen = new Uint8Array(chunks);
  const bytesPerLine = h.width * h.bytesPerPixel;
  for (let k = 0; k < chunks; k++) {
    if (pos + 8 > buf.length) throw new ExrError(`corrupt OpenEXR file: cut short after ${k} of ${chunks} chunks`);
    const line = buf.readInt32LE(pos) - h.yMin;
    const size = buf.readUInt32LE(pos + 4);
    const start = pos + 8;
    if (!(line >= 0 && line < h.height && line % h.linesPerChunk === 0) || seen[line / h.linesPerChunk]) {
      throw new ExrError(`corrupt OpenEXR file: chunk ${k} is for scanline ${line + h.yMin}`);
    }
    seen[line / h.linesPerChunk] = 1;
    const lines = Math.min(h.linesPerChunk, h.height - line);
    const raw = lines * bytesPerLine;
    if (start + size > buf.length) throw new ExrError(`corrupt OpenEXR file: cut short in chunk ${k} of ${chunks}`);
    if (size === 0 || size > raw || (h.code === 0 && size !== raw)) throw new ExrError(`corrupt OpenEXR file: chunk ${k} holds ${size} bytes for ${raw}`);
    if (size < raw && !checkPackedChunk(buf, start, size, raw, h, lines)) {
      throw new ExrError(`corrupt OpenEXR file: chunk ${k} does not decode (${h.compression.replace('_COMPRESSION', '')})`);
    }
    pos = start + size;
  }
}

function checkPackedChunk(buf, start, size, raw, h, lines) {
  const bytes = buf.subarray(start, start + size);
  switch (h.code) {
    case 1: return rleDecodesTo(bytes, raw);
    case 2: case 3: { const out = inflateBounded(bytes, raw); return !!out && out.length === raw; }
    case 4: return raw <= MAX_PIZ_EXPANSION * size && checkPizChunk(bytes);
    case 5: { const out = inflateBounded(bytes, raw); return !!out && out.length === lines * h.width * h.pxr24PixelBytes; }
    case 6: case 7: return raw <= MAX_B44_EXPANSION * size;
    case 8: case 9: return checkDwaChunk(buf, start, size, raw, h.width * lines * h.channels.length);
    default: return true; // PIZ and B44 write into buffers of the chunk's size
  }
}

/**
 * Reads an .exr file's bytes into { width, height, data: Float32Array RGB }
 * (row 0 at the top). options.maxPixels bounds the declared size (default
 * 16384 x 8192).
 */
async function readExr(buffer, options) {
  const maxPixels = maxPixelsOf(options, 'readExr');
  const signal = options && options.signal;
  const bytes = checks.bytes(buffer, 'bytes');
  const h = parseHeader(bytes);
  checkPixelCount(h.width, h.height, maxPixels, ExrError, 'OpenEXR image');
  checkChunks(bytes, h);
  if (signal && signal.aborted) throw abortError(signal);
  const image = await decodeInWorker(bytes, h, signal);
  if (image.width !== h.width || image.height !== h.height) throw new ExrError('cannot decode OpenEXR file: the decoder read another size');
  return image;
}

function cannotDecode(err) {
  throw new ExrError(`cannot decode OpenEXR file: ${String(err && err.message || err).replace(/^THREE\.EXRLoader:\s*/, '')}`);
}

// PIZ and DWA with Huffman-coded AC data go through the loader's Huffman
// decoder, which loops for ever on a stream that decodes to more values than
// its chunk holds: their worker is ended when it takes longer than such a
// file can need.
const WATCHED = new Set([4, 8, 9]);

// Half a second, and 5 microseconds a pixel (decoding takes about a third of
// one here) but at most 20 a byte of the file: what a file's bytes can hold,
// not what its header claims, bounds the time. A damaged 170 KB file gets
// 4 s whatever size it declares; a file packed past about 300 to 1, such as
// one flat colour, may be refused.
function decodeBudgetMs(bytes, h) {
  return 500 + Math.min(5 * h.width * h.height, 20 * bytes.length) / 1000;
}

// One worker, kept while it behaves, and one file in it at a time.
let watcher = null;
let queue = Promise.resolve();
let nextId = 0;

function startWatcher() {
  const worker = new Worker(path.join(__dirname, 'exr-worker.js'));
  worker.unref(); // an idle decoder never keeps the process alive
  const pending = new Map();
  let markReady;
  const ready = new Promise((resolve) => { markReady = resolve; });
  const failAll = (err) => {
    for (const p of pending.values()) p.reject(err);
    pending.clear();
    if (watcher && watcher.worker === worker) watcher = null;
  };
  worker.on('message', (msg) => {
    if (msg.ready) { markReady(); return; }
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if (msg.error) p.reject(msg.error);
    else p.resolve(msg.image);
  });
  worker.on('error', failAll);
  worker.on('exit', () => { markReady(); failAll(new Error('the decoder stopped')); });
  return { worker, pending, ready };
}

async function decodeOnce(bytes, h, signal) {
  if (signal && signal.aborted) throw abortError(signal);
  const budget = WATCHED.has(h.code) ? decodeBudgetMs(bytes, h) : Infinity;
  if (!watcher) watcher = startWatcher();
  const { worker, pending, ready } = watcher;
  worker.ref(); // busy: the caller waits for it
  await ready;
  if (!watcher || watcher.worker !== worker) cannotDecode('the decoding thread stopped');
  const id = nextId++;
  const copy = new Uint8Array(bytes).buffer;
  let unlisten = () => {};
  return new Promise((resolve, reject) => {
    if (signal && signal.aborted) {
      reject(abortError(signal));
      return;
    }
    // The worker is ended, and a fresh one started for the next file.
    const end = (err) => {
      pending.delete(id);
      if (watcher && watcher.worker === worker) watcher = null;
      worker.terminate();
      reject(err);
    };
    const timer = budget === Infinity ? null : setTimeout(() => {
      end(new ExrError(`cannot decode OpenEXR file: its ${h.compression.replace('_COMPRESSION', '')} data does not end within ${(budget / 1000).toFixed(1)} s (a damaged stream)`));
    }, budget);
    if (signal) {
      const onAbort = () => { clearTimeout(timer); end(abortError(signal)); };
      signal.addEventListener('abort', onAbort, { once: true });
      unlisten = () => signal.removeEventListener('abort', onAbort);
    }
    pending.set(id, {
      resolve: (image) => { clearTimeout(timer); resolve(image); },
      reject: (err) => {
        clearTimeout(timer);
        try { cannotDecode(err); } catch (e) { reject(e); }
      },
    });
    worker.postMessage({ id, bytes: copy }, [copy]);
  }).finally(() => {
    unlisten();
    if (watcher && watcher.worker === worker && pending.size === 0) worker.unref();
  });
}

function decodeInWorker(bytes, h, signal) {
  const run = queue.then(() => decodeOnce(bytes, h, signal));
  queue = run.catch(() => {});
  return run;
}

module.exports = { readExr };
