'use strict';
// Fuzzer for the six entry points. Cases are plain data made from (seed, index),
// so any one of them can be replayed alone. A child process builds each case's
// buffers, calls the module and reports what changed; the parent reads the
// module's printed lines between markers and judges. A child that dies is
// blamed on the case it was running, and the rest go on in a fresh child.
//
//   node scripts/fuzz.js --cases 20000 --seed 7     a longer run
//   node scripts/fuzz.js --seed 7 --case 1234       replay one case, verbosely
//   node scripts/fuzz.js --files --cases 20000      damaged image files instead (scripts/fuzz-files.js)
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const v8 = require('node:v8');

const INT32_MAX = 2147483647;
const INT32_MIN = -2147483648;
const MARK = '\x1e';

// ---------------------------------------------------------------- generation

const { mulberry32, caseSeed } = require('./fuzz-random');

const SIGNATURES = {
  prefilter: ['in', 'w', 'h', 'rough', 'out'],
  prefilterDiff: ['in', 'w', 'h', 'out', 'scale'],
  nextlevel: ['in', 'w', 'h', 'out'],
  getCubmap: ['in', 'w', 'h', 'dir', 'out'],
  calcSH9: ['map', 'w', 'h', 'sh', 'mat'],
  test1: ['map', 'w', 'h'],
};
const FUNCTIONS = Object.keys(SIGNATURES);
// Width and height: wrapped to int32 by the two long filters, truncated by the rest.
const WRAPPED = new Set(['prefilter', 'prefilterDiff']);
// Largest pixel count of a map that a case may really process: prefilter does
// 1024 lookups per pixel, prefilterDiff visits every pair of pixels.
const PIXEL_CAP = { prefilter: 48, prefilterDiff: 160, nextlevel: 400, getCubmap: 400, calcSH9: 400, test1: 400 };

const EDGE_NUMBERS = [0, -0, NaN, Infinity, -Infinity, 2 ** 31, 2 ** 32 + 1, -(2 ** 31) - 1, 1e308, 0.5, -0.5,
  2 ** 31 - 1, -(2 ** 31), 2 ** 32, 2 ** 32 + 2, 2 ** 53, -1, 1, 2, 3, 3.9, -3.9, 46341, 65536, 1e5, 2 ** 31 - 0.5,
  -2, 7, 8, 1e-310, 5e-324];
const VIEW_KINDS = ['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
  'Uint32Array', 'Float32Array', 'Float64Array', 'BigInt64Array', 'BigUint64Array', 'DataView', 'Buffer'];
const ELEMENT_SIZE = { Int8Array: 1, Uint8Array: 1, Uint8ClampedArray: 1, Int16Array: 2, Uint16Array: 2, Int32Array: 4,
  Uint32Array: 4, Float32Array: 4, Float64Array: 8, BigInt64Array: 8, BigUint64Array: 8, DataView: 1, Buffer: 1 };
const FACE_SIZES = [8, 16, 32];
// Heights (or widths) of a nextlevel map one pixel wide (or high) whose pair
// count, times 12 in int32 arithmetic, wraps to a positive byte count, small
// or large, or to a negative one.
const NEGATIVE_PAIR_SIZES = [-2147483647, -2147483645, -1431655765, -357913942, -357913940, -1073741825];

function wrapInt(v) { return v | 0; }
function truncInt(v) {
  const t = Math.trunc(v);
  return t >= INT32_MIN && t <= INT32_MAX ? t + 0 : INT32_MIN;
}

function makeGenerator(rand) {
  const g = {
    rand,
    int: (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(rand() * list.length)],
    chance: (p) => rand() < p,
  };
  return g;
}

// A value that is not what the argument wants.
function hostileValue(g, role) {
  const bufferRole = !['w', 'h', 'rough', 'dir', 'scale'].includes(role);
  const choices = ['str', 'numstr', 'null', 'undef', 'obj', 'arr', 'bool', 'bigint', 'sym', 'fn', 'sab'];
  if (bufferRole) choices.push('num', 'num');
  else choices.push('buf');
  const t = g.pick(choices);
  if (t === 'num') return { t: 'num', v: g.pick(EDGE_NUMBERS) };
  if (t === 'sab' || t === 'buf') return { t: 'rawbuf', kind: t === 'sab' ? g.pick(['sab', 'gsab']) : 'ab', byteLength: g.pick([0, 12, 48, 108, 192, 768]) };
  return { t };
}

function sizeValue(g, cap, fn) {
  if (g.chance(0.55)) {
    // Small sizes that the call can really process.
    let w = g.int(1, 16);
    let h = g.int(1, 16);
    if (fn === 'nextlevel' && g.chance(0.7)) {
      w = g.chance(0.2) ? 1 : 2 * g.int(1, 8);
      h = g.chance(0.2) ? 1 : 2 * g.int(1, 8);
    }
    while (w * h > cap) {
      if (w > h) w = Math.max(1, w >> 1); else h = Math.max(1, h >> 1);
    }
    return [w, h];
  }
  if (fn === 'nextlevel' && g.chance(0.2)) {
    const size = g.pick(NEGATIVE_PAIR_SIZES);
    return g.chance(0.5) ? [1, size] : [size, 1];
  }
  const one = () => (g.chance(0.5) ? g.pick(EDGE_NUMBERS) : g.int(-20, 20) + (g.chance(0.1) ? 0.5 : 0));
  return [one(), one()];
}

// Bytes a length-sensitive buffer gets: around what the sizes claim when that
// is small, any small length otherwise.
function lengthAround(g, claimed, cap) {
  if (claimed > 0 && claimed <= cap * 12) {
    return Math.max(0, g.pick([claimed, claimed, claimed, claimed - 4, claimed - 12, claimed - 1, claimed + 4,
      claimed + 12 * g.int(1, 8), claimed * 2, 0, Math.floor(claimed / 2)]));
  }
  return g.pick([0, 4, 12, 48, 96, 192, 768, 1200, 4800]);
}

function outLengthFor(g, fn, role, w, h) {
  const cap = PIXEL_CAP[fn];
  const positive = w > 0 && h > 0;
  const mapClaim = positive ? w * h * 12 : g.pick([0, 48, 192]);
  switch (fn) {
    case 'nextlevel': {
      if (!positive) return lengthAround(g, 48, cap);
      const need = w === 1 && h === 1 ? 12 : (w === 1 || h === 1) ? 12 * Math.trunc((w * h) / 2) : w * h * 3;
      return lengthAround(g, need, cap);
    }
    case 'getCubmap': {
      const s = g.pick(FACE_SIZES.concat([8, 8, 16]));
      if (g.chance(0.5)) return s * s * 12;
      return g.pick([s * s * 12 + 4, s * s * 12 - 12, 63 * 12, 65 * 12, 0, 12,
        s * s * 12 + 12, 4 * 4 * 12, 33 * 33 * 12, 2 * 32 * 32 * 12]);
    }
    case 'calcSH9':
      if (role === 'sh') return g.pick([108, 108, 108, 107, 104, 112, 0, 192, 120]);
      if (role === 'mat') return g.pick([192, 192, 192, 191, 188, 196, 0, 108, 256]);
      return lengthAround(g, mapClaim, cap);
    default:
      return lengthAround(g, mapClaim, cap);
  }
}

// The part of the case the model needs to know about a buffer argument.
function bufferArgument(g, state, byteLength, role) {
  const pad = () => (g.chance(0.1) ? g.pick([1, 2, 3, 5, 6]) : g.pick([0, 0, 4, 8, 12, 16]));
  // Same memory as an earlier buffer argument: the same value, or another view.
  if (state.buffers.length && g.chance(0.15)) {
    const prior = state.args.filter((a) => a && (a.t === 'view' || a.t === 'ab'));
    if (prior.length && g.chance(0.5)) return { ...g.pick(prior) };
    const b = g.int(0, state.buffers.length - 1);
    const buf = state.buffers[b];
    const kind = g.pick(['Float32Array', 'Uint8Array', 'DataView', 'Float32Array']);
    const es = ELEMENT_SIZE[kind];
    const maxOff = Math.max(0, buf.byteLength - es);
    const unit = g.chance(0.85) ? Math.max(es, 4) : es;
    const off = Math.floor(g.int(0, maxOff) / unit) * unit;
    const len = Math.floor(g.int(0, Math.max(0, buf.byteLength - off)) / es);
    return { t: 'view', b, kind, byteOffset: off, length: len, tracking: false, role };
  }
  const form = g.pick(['ab', 'ab', 'f32', 'f32', 'f32', 'f32', 'other', 'other', 'dv', 'heap']);
  const bufKind = g.chance(0.8) ? 'ab' : g.pick(['rab', 'rab', 'sab', 'gsab']);
  const detach = (bufKind === 'ab' || bufKind === 'rab') && g.chance(0.05);
  if (form === 'heap' && byteLength <= 64 && byteLength % 4 === 0) {
    return { t: 'heap', length: byteLength / 4, role };
  }
  if (form === 'ab' && (bufKind === 'ab' || bufKind === 'rab')) {
    const b = state.buffers.length;
    state.buffers.push({ kind: bufKind, byteLength, detach, resize: null, role });
    if (bufKind === 'rab' && g.chance(0.5)) state.buffers[b].resize = Math.max(0, byteLength + g.pick([-48, -12, -4, 4, 12, 96]));
    return { t: 'ab', b, role };
  }
  let kind = form === 'f32' ? 'Float32Array' : form === 'dv' ? 'DataView' : g.pick(VIEW_KINDS);
  let before = pad();
  const after = pad();
  const es = ELEMENT_SIZE[kind];
  if (before % es !== 0 || byteLength % es !== 0) {
    kind = g.pick(['Uint8Array', 'Int8Array', 'DataView', 'Buffer', 'Uint8ClampedArray']);
  }
  if (before % ELEMENT_SIZE[kind] !== 0) before = 0;
  const b = state.buffers.length;
  const total = before + byteLength + after;
  state.buffers.push({ kind: bufKind, byteLength: total, detach, resize: null, role });
  const tracking = (bufKind === 'rab' || bufKind === 'gsab') && after === 0 && g.chance(0.5);
  if (bufKind === 'rab') {
    if (g.chance(0.6)) state.buffers[b].resize = Math.max(0, total + g.pick([-48, -12, -4, -1, 4, 12, 96, -total]));
  } else if (bufKind === 'gsab' && g.chance(0.5)) {
    state.buffers[b].resize = total + g.pick([4, 12, 96]);
  }
  return { t: 'view', b, kind, byteOffset: before, length: byteLength / ELEMENT_SIZE[kind], tracking, role };
}

// A calcSH9 record (shbuff or matbuff) of `bytes` over the map's own memory:
// running into the map from before it, running past the end of its pixels,
// at its start, or inside it. The map's buffer grows where the record needs
// room past it. Null when the map is no plain buffer or view to share.
function overlappingRecord(g, state, bytes, mapBytes, role) {
  const map = state.args[0];
  if (!map || (map.t !== 'view' && map.t !== 'ab')) return null;
  const buf = state.buffers[map.b];
  if (buf.detach || buf.resize !== null || (buf.kind !== 'ab' && buf.kind !== 'sab')) return null;
  const start = map.t === 'view' ? map.byteOffset : 0;
  const span = mapBytes > 0 ? mapBytes : (map.t === 'view' ? map.length * ELEMENT_SIZE[map.kind] : buf.byteLength);
  if (start % 4 !== 0 || span < 4 || bytes < 8) return null;
  // k: bytes of the record on the far side of the map's edge, a multiple of 4.
  const k = () => 4 * g.int(1, Math.floor((Math.min(bytes, span) - 1) / 4));
  let offset = start;
  switch (g.pick(['across the start', 'across the end', 'at the start', 'inside'])) {
    case 'across the start':
      if (start >= 4) offset = start - Math.min(start - start % 4, k());
      break;
    case 'across the end':
      offset = start + span - k();
      break;
    case 'inside':
      offset = start + 4 * g.int(0, Math.max(0, Math.floor((span - bytes) / 4)));
      break;
    default:
      break;
  }
  buf.byteLength = Math.max(buf.byteLength, offset + bytes);
  return { t: 'view', b: map.b, kind: 'Uint8Array', byteOffset: offset, length: bytes, tracking: false, role };
}

function numberFor(g, role) {
  if (role === 'rough') return g.pick([0, 0.25, 0.5, 1, 1, 2, -1, NaN, Infinity, 1e308, 1e-40, -0]);
  if (role === 'dir') return g.chance(0.75) ? g.int(0, 5) : g.pick([6, -1, 5.5, NaN, 2 ** 32, -Infinity, 1e308, 0.9]);
  if (role === 'scale') return g.pick([1, 0.5, 2, 0, -1, NaN, Infinity, 1e308, 1e39]);
  return g.pick(EDGE_NUMBERS);
}

/** The case of index `index` under `seed`, as plain data. */
function generateCase(seed, index) {
  const rand = mulberry32(caseSeed(seed, index));
  const g = makeGenerator(rand);
  for (let attempt = 0; ; attempt++) {
    const c = drawCase(g, seed, index);
    if (!tooSlow(c) || attempt > 50) return c;
  }
}

function drawCase(g, seed, index) {
  const fn = g.pick(FUNCTIONS);
  const roles = SIGNATURES[fn];
  const hostile = g.chance(0.3);
  let count = roles.length;
  if (g.chance(0.12)) count = g.int(0, roles.length - 1);
  else if (g.chance(0.08)) count = roles.length + g.int(1, 3);
  const [w, h] = sizeValue(g, PIXEL_CAP[fn], fn);
  const decode = WRAPPED.has(fn) ? wrapInt : truncInt;
  const dw = decode(w);
  const dh = decode(h);
  const state = { buffers: [], args: [] };
  for (let i = 0; i < count; i++) {
    const role = roles[i] || 'extra';
    if (role === 'extra') { state.args.push(g.chance(0.5) ? { t: 'num', v: g.pick(EDGE_NUMBERS) } : hostileValue(g, 'in')); continue; }
    if (hostile && g.chance(0.25)) { state.args.push(hostileValue(g, role)); continue; }
    if (role === 'w') { state.args.push({ t: 'num', v: w }); continue; }
    if (role === 'h') { state.args.push({ t: 'num', v: h }); continue; }
    if (role === 'rough' || role === 'dir' || role === 'scale') {
      state.args.push({ t: 'num', v: numberFor(g, role) });
      continue;
    }
    const len = (role === 'in' || role === 'map') && fn !== 'getCubmap'
      ? lengthAround(g, dw > 0 && dh > 0 ? dw * dh * 12 : g.pick([0, 48, 192]), PIXEL_CAP[fn])
      : (role === 'in' ? lengthAround(g, dw > 0 && dh > 0 ? dw * dh * 12 : 48, PIXEL_CAP[fn]) : outLengthFor(g, fn, role, dw, dh));
    const overlap = fn === 'calcSH9' && (role === 'sh' || role === 'mat') && g.chance(0.15)
      ? overlappingRecord(g, state, len, dw > 0 && dh > 0 ? dw * dh * 12 : 0, role)
      : null;
    state.args.push(overlap || bufferArgument(g, state, len, role));
  }
  const fills = state.buffers.map((b) => ((b.role === 'in' || b.role === 'map') ? g.pick(['floats', 'floats', 'bytes', 'special', 'zero']) : g.pick(['floats', 'bytes'])));
  return {
    seed,
    index,
    fn,
    args: state.args,
    buffers: state.buffers.map((b, i) => ({ ...b, fill: fills[i], fillSeed: g.int(0, 2 ** 31) })),
  };
}

// Calls whose loops over rows run long without touching any pixel (a positive
// height with a width of 0 or less), or maps too big to snapshot quickly.
function tooSlow(c) {
  if (c.buffers.some((b) => Math.max(b.byteLength, b.resize || 0) > 16 << 20)) return true;
  const nums = c.args.map((a) => (a && a.t === 'num' ? a.v : undefined));
  if (nums[1] === undefined || nums[2] === undefined) return false;
  const decode = WRAPPED.has(c.fn) ? wrapInt : truncInt;
  const w = decode(nums[1]);
  const h = decode(nums[2]);
  const rowLimit = { prefilter: 512, prefilterDiff: 512, calcSH9: 1 << 16, test1: 1 << 20 }[c.fn];
  if (rowLimit !== undefined && h > rowLimit && w <= 0) return true;
  if (c.fn === 'prefilter' && w > 0 && h > 0 && w * h > 4096) return false;
  return false;
}

// ---------------------------------------------------------------- the model

// Faults this fuzzer found in code it does not own, reported to be fixed there.
// Runs leave out the cases that hit them (runCases with skipKnown) until then;
// delete an entry when its fix lands, and its cases run again.
const KNOWN_FAULTS = [
];

function knownFault(c) {
  const nums = c.args.slice(1, 3).map((a) => (a && a.t === 'num' ? a.v : undefined));
  if (nums.some((v) => v === undefined)) return null;
  const decode = WRAPPED.has(c.fn) ? wrapInt : truncInt;
  const f = KNOWN_FAULTS.find((k) => k.hits(c, decode(nums[0]), decode(nums[1])));
  return f ? f.name : null;
}

// The output bytes nextlevel requires, in int32 arithmetic as it forms them:
// 12 for 1 x 1; 12 per pair of a map one pixel wide or high; a quarter of the
// map's bytes otherwise.
function nextlevelOutputBytes(w, h) {
  const int32 = (v) => Number(BigInt.asIntN(32, v));
  if (w === 1 && h === 1) return 12;
  if (w === 1 || h === 1) return int32(12n * BigInt(Math.trunc((w * h) / 2)));
  return Math.trunc(int32(BigInt(w) * BigInt(h) * 12n) / 4);
}

// What the handler's decoding makes of an argument, from the live value.
function describeBufferArg(value) {
  if (value instanceof ArrayBuffer) return { ok: true, buffer: value, offset: 0, length: value.byteLength };
  if (ArrayBuffer.isView(value)) {
    let length = 0;
    let offset = 0;
    try { length = value.byteLength; offset = value.byteOffset; } catch { length = 0; offset = 0; }
    const ok = (length === 0 || offset % 4 === 0) && length <= INT32_MAX;
    return { ok, buffer: value.buffer, offset: length === 0 ? 0 : offset, length, view: value };
  }
  return { ok: false };
}

// Which bytes of which buffer arguments a call may write, and whether its
// decoding or size checks must refuse it. `args` are the live values.
function model(fn, args) {
  const roles = SIGNATURES[fn];
  const decode = WRAPPED.has(fn) ? wrapInt : truncInt;
  const res = { mustFail: null, mustSucceed: false, writes: [], partialWrites: [] };
  const bufs = {};
  const nums = {};
  for (let i = 0; i < roles.length; i++) {
    const role = roles[i];
    const value = args[i];
    if (['w', 'h', 'rough', 'dir', 'scale'].includes(role)) {
      if (typeof value !== 'number') {
        if (role === 'scale') continue;
        res.mustFail = `argument ${i} is not a number`;
        return res;
      }
      nums[role] = role === 'w' || role === 'h' || role === 'dir' ? (role === 'dir' ? truncInt(value) : decode(value)) : value;
      continue;
    }
    const d = describeBufferArg(value);
    if (!d.ok) { res.mustFail = `argument ${i} is not a usable buffer`; return res; }
    bufs[role] = { ...d, index: i };
  }
  const { w, h } = nums;
  const positive = w > 0 && h > 0;
  const mapBytes = w * h * 12;
  const input = bufs.in || bufs.map;
  if (positive && (mapBytes > INT32_MAX || input.length < mapBytes)) {
    res.mustFail = mapBytes > INT32_MAX ? 'map beyond 2^31 bytes' : 'input map shorter than width x height';
    return res;
  }
  if (['prefilter', 'prefilterDiff', 'nextlevel'].includes(fn) && w * h * 12 > INT32_MAX
      && !(fn === 'nextlevel' && ((w > 1 && w % 2) || (h > 1 && h % 2)))) {
    res.mustFail = 'width x height x 12 beyond 2^31';
    return res;
  }
  const region = (b, bytes) => ({ index: b.index, buffer: b.buffer, offset: b.offset, length: Math.min(b.length, bytes) });
  switch (fn) {
    case 'prefilter':
    case 'prefilterDiff':
      if (positive && bufs.out.length < mapBytes) { res.mustFail = 'output shorter than the map'; return res; }
      res.writes.push(region(bufs.out, positive ? mapBytes : 0));
      res.mustSucceed = positive;
      break;
    case 'nextlevel': {
      if ((w > 1 && w % 2) || (h > 1 && h % 2)) { res.mustFail = 'odd size'; return res; }
      // Sizes of any sign: a map with no pixels may still need output bytes.
      const required = nextlevelOutputBytes(w, h);
      if (bufs.out.length < required) { res.mustFail = 'output too short'; return res; }
      const need = positive ? required : 0;
      res.writes.push(region(bufs.out, need));
      res.mustSucceed = positive && need > 0;
      break;
    }
    case 'getCubmap': {
      const out = bufs.out.length;
      const size = Math.sqrt(out / 12);
      if (out % 12 !== 0 || !FACE_SIZES.concat([64, 128, 256, 512, 1024]).includes(size)) { res.mustFail = 'no face size'; return res; }
      if (w < 1 || h < 1) { res.mustFail = 'map size below 1'; return res; }
      if (nums.dir < 0 || nums.dir > 5) { res.mustFail = 'no such face'; return res; }
      res.writes.push(region(bufs.out, out));
      res.mustSucceed = true;
      break;
    }
    case 'calcSH9':
      if (bufs.sh.length < 108) { res.mustFail = 'shbuff too short'; return res; }
      res.partialWrites.push(region(bufs.sh, 108));
      if (bufs.mat.length < 192) { res.mustFail = 'matbuff too short'; return res; }
      res.writes.push(region(bufs.map, positive ? mapBytes : 0), region(bufs.sh, 108), region(bufs.mat, 192));
      res.mustSucceed = true;
      break;
    case 'test1':
      res.writes.push(region(bufs.map, positive ? mapBytes : 0));
      res.mustSucceed = positive;
      break;
    default:
      break;
  }
  return res;
}

// ---------------------------------------------------------------- the child

function fillBytes(bytes, fill, seed) {
  const rand = mulberry32(seed);
  if (fill === 'zero') { bytes.fill(0); return; }
  if (fill === 'bytes' || bytes.length < 4) { for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(rand() * 256); return; }
  // Through a copy: the view may start at an offset no float array can.
  const f32 = new Float32Array(Math.floor(bytes.length / 4));
  const special = [NaN, Infinity, -Infinity, -0, 0, 1e38, -1e38, 1e-40, 3.4028235e38, 1, -1];
  for (let i = 0; i < f32.length; i++) f32[i] = fill === 'special' && rand() < 0.3 ? special[Math.floor(rand() * special.length)] : rand() * 4;
  bytes.set(new Uint8Array(f32.buffer));
}

function makeBuffer(desc) {
  switch (desc.kind) {
    case 'rab': return new ArrayBuffer(desc.byteLength, { maxByteLength: desc.byteLength * 2 + 256 });
    case 'sab': return new SharedArrayBuffer(desc.byteLength);
    case 'gsab': return new SharedArrayBuffer(desc.byteLength, { maxByteLength: desc.byteLength * 2 + 256 });
    default: return new ArrayBuffer(desc.byteLength);
  }
}

function makeView(buffer, a) {
  const len = a.tracking ? undefined : a.length;
  if (a.kind === 'Buffer') return Buffer.from(buffer, a.byteOffset, len === undefined ? undefined : len);
  const Ctor = globalThis[a.kind];
  return new Ctor(buffer, a.byteOffset, len);
}

function makeValue(a, buffers) {
  switch (a.t) {
    case 'num': return a.v;
    case 'str': return 'hello';
    case 'numstr': return '16';
    case 'null': return null;
    case 'undef': return undefined;
    case 'obj': return { byteLength: 48, length: 12, buffer: new ArrayBuffer(48), valueOf: () => 4 };
    case 'arr': return [1, 2, 3, 4];
    case 'bool': return true;
    case 'bigint': return 16n;
    case 'sym': return Symbol('s');
    case 'fn': return () => 4;
    case 'rawbuf': return makeBuffer(a);
    case 'heap': return new Float32Array(a.length);
    case 'ab': return buffers[a.b];
    case 'view': return makeView(buffers[a.b], a);
    default: throw new Error(`unknown argument ${a.t}`);
  }
}

function bytesOf(buffer) {
  try { return new Uint8Array(buffer); } catch { return new Uint8Array(0); }
}

// Runs one case; returns what it saw. Markers on fd 1 bracket the module's lines.
function runOneInChild(m, c) {
  const buffers = c.buffers.map(makeBuffer);
  buffers.forEach((buf, i) => fillBytes(bytesOf(buf), 'bytes', c.buffers[i].fillSeed ^ 0x5bd1e995));
  const args = c.args.map((a) => makeValue(a, buffers));
  // View contents after the canary fill, so the bytes around every view stay random.
  c.args.forEach((a, i) => {
    if (a.t === 'view' && !a.shared) {
      const v = args[i];
      fillBytes(new Uint8Array(v.buffer, v.byteOffset, v.byteLength), c.buffers[a.b].fill, c.buffers[a.b].fillSeed);
    } else if (a.t === 'ab') {
      fillBytes(bytesOf(buffers[a.b]), c.buffers[a.b].fill, c.buffers[a.b].fillSeed);
    } else if (a.t === 'heap') {
      // Different in each argument, so a copy between two of them shows.
      for (let k = 0; k < args[i].length; k++) args[i][k] = k * 0.25 + 1 + i * 100;
    }
  });
  c.buffers.forEach((d, i) => {
    if (d.resize !== null && d.resize !== undefined) {
      const was = buffers[i].byteLength;
      try { if (d.kind === 'gsab') buffers[i].grow(Math.max(d.resize, buffers[i].byteLength)); else buffers[i].resize(d.resize); } catch { /* fine */ }
      // Grown bytes are zero: random ones, so that zeros written there show.
      const now = bytesOf(buffers[i]);
      if (now.length > was) fillBytes(now.subarray(was), 'bytes', d.fillSeed ^ 0x2545f491);
    }
    if (d.detach) structuredClone(buffers[i], { transfer: [buffers[i]] });
  });
  const expect = model(c.fn, args);
  const before = buffers.map((b) => bytesOf(b).slice());
  // An on-heap typed array has no buffer until asked: compare its values.
  const heapBefore = args.map((v, i) => (c.args[i].t === 'heap' ? Array.from(v) : null));
  fs.writeSync(1, `${MARK}B${c.index}\n`);
  let threw = null;
  let returned;
  try {
    returned = m[c.fn](...args);
  } catch (err) {
    threw = String(err && err.message || err);
  }
  fs.writeSync(1, `${MARK}E${c.index}\n`);
  const changes = [];
  buffers.forEach((buf, i) => {
    const now = bytesOf(buf);
    const was = before[i];
    const n = Math.min(now.length, was.length);
    let start = -1;
    for (let k = 0; k <= n; k++) {
      const diff = k < n && now[k] !== was[k];
      if (diff && start < 0) start = k;
      if (!diff && start >= 0) { changes.push({ buffer: i, from: start, to: k }); start = -1; }
    }
    if (now.length !== was.length) changes.push({ buffer: i, from: n, to: Math.max(now.length, was.length), resized: true });
  });
  heapBefore.forEach((vals, i) => {
    if (!vals) return;
    const now = args[i];
    for (let k = 0; k < vals.length; k++) {
      if (!Object.is(vals[k], now[k])) { changes.push({ heapArg: i, from: k * 4, to: vals.length * 4 }); break; }
    }
  });
  const bufferIndex = (buf) => buffers.indexOf(buf);
  const mapRegion = (r) => ({ index: r.index, buffer: c.args[r.index].t === 'heap' ? -1 : bufferIndex(r.buffer), offset: r.offset, length: r.length });
  return {
    index: c.index,
    threw,
    returnedUndefined: returned === undefined,
    changes,
    expect: { mustFail: expect.mustFail, mustSucceed: expect.mustSucceed,
      writes: expect.writes.map(mapRegion), partialWrites: expect.partialWrites.map(mapRegion) },
    aliased: new Set(c.args.filter((a) => a.t === 'ab' || a.t === 'view').map((a) => a.b)).size
      < c.args.filter((a) => a.t === 'ab' || a.t === 'view').length,
  };
}

function childMain() {
  const job = v8.deserialize(fs.readFileSync(0));
  const m = require(job.addon);
  for (const c of job.cases) {
    const r = runOneInChild(m, c);
    fs.writeSync(3, `${JSON.stringify(r)}\n`);
  }
}

// ---------------------------------------------------------------- judging

const INFO_LINE = /^(y=-?\d+ -?\d+\.\d{6}%|complete!.*|scale=.*)$/;

// The parts of a change that lie outside every region it may touch.
function outside(change, regions) {
  if (change.heapArg !== undefined) return regions.some((r) => r.index === change.heapArg) ? [] : [change];
  let pieces = [{ ...change }];
  for (const r of regions) {
    if (r.buffer !== change.buffer || r.length <= 0) continue;
    const end = r.offset + r.length;
    pieces = pieces.flatMap((p) => [
      ...(p.from < r.offset ? [{ ...p, to: Math.min(p.to, r.offset) }] : []),
      ...(p.to > end ? [{ ...p, from: Math.max(p.from, end) }] : []),
    ]);
  }
  return pieces;
}

/** Problems of one case, from the child's report and the module's printed text. */
function judge(report, text) {
  const problems = [];
  if (report.threw !== null) problems.push(`threw: ${report.threw}`);
  if (!report.returnedUndefined) problems.push('returned something other than undefined');
  if (text.length && !text.endsWith('\n')) problems.push(`unterminated line: ${JSON.stringify(text.slice(-80))}`);
  const lines = text.split('\n').slice(0, -1);
  const failures = lines.filter((l) => !INFO_LINE.test(l));
  const e = report.expect;
  const show = (ch) => (ch.heapArg !== undefined ? `argument ${ch.heapArg}` : `buffer ${ch.buffer} bytes [${ch.from}, ${ch.to})`);
  if (failures.length > 1) problems.push(`printed ${failures.length} failure lines: ${JSON.stringify(failures.slice(0, 3))}`);
  if (failures.length >= 1) {
    const allowed = e.mustFail === 'matbuff too short' ? e.partialWrites : [];
    const bad = report.changes.flatMap((ch) => outside(ch, allowed));
    if (bad.length) problems.push(`failed (${JSON.stringify(failures[0])}) but wrote ${bad.map(show).join(', ')}`);
  } else {
    const bad = report.changes.flatMap((ch) => outside(ch, e.writes));
    if (bad.length) problems.push(`wrote outside what it may write: ${bad.map(show).join(', ')}`);
    if (e.mustFail) problems.push(`accepted a call it must refuse (${e.mustFail})`);
    if (e.mustSucceed && !report.aliased && e.writes.some((r) => r.length > 0)
        && report.changes.every((ch) => outside(ch, e.writes).length > 0)) {
      problems.push('reported nothing yet wrote no result');
    }
  }
  if (failures.length && e.mustSucceed && !e.mustFail) problems.push(`refused a valid call: ${JSON.stringify(failures[0])}`);
  return problems;
}

// ---------------------------------------------------------------- the parent

function defaultAddon() {
  return path.resolve(process.env.ORBISENE_NATIVE_DIR || path.join(__dirname, '..', 'build', 'Release'), 'orbisene.node');
}

/** Output of one child: per case the printed text between its markers. */
function splitOutput(stdout) {
  const texts = new Map();
  let current = null;
  let startedLast = null;
  let pos = 0;
  while (pos < stdout.length) {
    const at = stdout.indexOf(MARK, pos);
    const chunk = stdout.slice(pos, at < 0 ? stdout.length : at);
    if (current !== null) texts.set(current, (texts.get(current) || '') + chunk);
    if (at < 0) break;
    const nl = stdout.indexOf('\n', at);
    const tag = stdout.slice(at + 1, nl < 0 ? stdout.length : nl);
    const id = Number(tag.slice(1));
    if (tag[0] === 'B') { current = id; startedLast = id; texts.set(id, ''); } else current = null;
    pos = nl < 0 ? stdout.length : nl + 1;
  }
  return { texts, startedLast };
}

/**
 * Runs `cases` (descriptions from generateCase) in child processes; returns
 * { ran, failures: [{ case, problems, text }], stats: per function counts,
 * skipped: cases left out for a known fault (options.skipKnown) }.
 */
function runCases(allCases, options = {}) {
  let cases = allCases;
  const addon = path.resolve(options.addon || defaultAddon());
  const failures = [];
  const stats = {};
  const skipped = [];
  if (options.skipKnown) {
    cases = cases.filter((c) => {
      const fault = knownFault(c);
      if (fault) skipped.push({ case: c, fault });
      return !fault;
    });
  }
  let ran = 0;
  let next = 0;
  const batch = options.batch || 400;
  while (next < cases.length) {
    const slice = cases.slice(next, next + batch);
    const res = spawnSync(options.execPath || process.execPath, [...(options.nodeArgs || []), __filename, '--child'], {
      input: v8.serialize({ addon, cases: slice }),
      env: { ...process.env, ...(options.env || {}) },
      stdio: ['pipe', 'pipe', 'pipe', 'pipe'],
      maxBuffer: 1 << 30,
      timeout: options.timeout || 300000,
    });
    const stdout = res.stdout ? res.stdout.toString('utf8') : '';
    const reports = (res.output[3] ? res.output[3].toString('utf8') : '').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    const { texts, startedLast } = splitOutput(stdout);
    if (startedLast === null && slice.length) {
      // Not one case began: the module did not load, or node did not start.
      throw new Error(`fuzz child failed before its first case (status ${res.status}, signal ${res.signal}): ${res.stderr}`);
    }
    for (const r of reports) {
      const c = slice.find((k) => k.index === r.index);
      const text = texts.get(r.index) || '';
      const problems = judge(r, text);
      if (problems.length) failures.push({ case: c, problems, text });
      const st = stats[c.fn] || (stats[c.fn] = { cases: 0, refused: 0, wrote: 0 });
      st.cases++;
      if (text.split('\n').slice(0, -1).some((l) => !INFO_LINE.test(l))) st.refused++;
      if (r.changes.length) st.wrote++;
      ran++;
    }
    const done = reports.length;
    if (done < slice.length) {
      // The child died (or hung) in the case after the last one it reported.
      const c = slice[done];
      const why = res.error && res.error.code === 'ETIMEDOUT' ? 'hung (timeout)' : `child died (status ${res.status}, signal ${res.signal})`;
      const stderr = res.stderr ? res.stderr.toString('utf8') : '';
      failures.push({ case: c, problems: [`${why}: ${stderr.split('\n').filter((l) => /ERROR|runtime error|SUMMARY|Error|#[0-3] /.test(l)).slice(0, 8).join(' | ') || stderr.slice(-600)}`], text: texts.get(c.index) || '' });
      ran++;
      next += done + 1;
    } else {
      next += slice.length;
    }
  }
  return { ran, failures, stats, skipped };
}

function generateCases(seed, count, start = 0) {
  const out = [];
  for (let i = start; i < start + count; i++) out.push(generateCase(seed, i));
  return out;
}

function describeCase(c) {
  const arg = (a) => {
    if (a.t === 'num') return Object.is(a.v, -0) ? '-0' : String(a.v);
    if (a.t === 'ab') return `${c.buffers[a.b].kind}#${a.b}(${c.buffers[a.b].byteLength}${c.buffers[a.b].detach ? ', detached' : ''}${c.buffers[a.b].resize != null ? `, resized to ${c.buffers[a.b].resize}` : ''})`;
    if (a.t === 'view') {
      const b = c.buffers[a.b];
      return `${a.kind}(${b.kind}#${a.b} of ${b.byteLength}${b.detach ? ' detached' : ''}${b.resize != null ? ` resized to ${b.resize}` : ''}, offset ${a.byteOffset}, ${a.tracking ? 'tracking' : `length ${a.length}`})`;
    }
    if (a.t === 'heap') return `new Float32Array(${a.length})`;
    if (a.t === 'rawbuf') return `${a.kind}(${a.byteLength})`;
    return a.t;
  };
  return `${c.fn}(${c.args.map(arg).join(', ')})`;
}

function parseArgs(argv) {
  const opts = { cases: 5000, seed: 1, start: 0, one: null, batch: 400, skipKnown: true };
  for (let i = 0; i < argv.length; i++) {
    const k = argv[i];
    const v = argv[i + 1];
    if (k === '--cases') { opts.cases = Number(v); i++; } else if (k === '--seed') { opts.seed = Number(v); i++; } else if (k === '--start') { opts.start = Number(v); i++; } else if (k === '--case') { opts.one = Number(v); i++; } else if (k === '--addon') { opts.addon = path.resolve(v); i++; } else if (k === '--batch') { opts.batch = Number(v); i++; } else if (k === '--include-known') { opts.skipKnown = false; } else {
      console.error(`unknown option ${k}`);
      process.exit(2);
    }
  }
  return opts;
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const t0 = Date.now();
  const cases = opts.one !== null ? [generateCase(opts.seed, opts.one)] : generateCases(opts.seed, opts.cases, opts.start);
  const { ran, failures, stats, skipped } = runCases(cases, {
    addon: opts.addon,
    batch: opts.batch,
    skipKnown: opts.skipKnown && opts.one === null,
  });
  for (const f of failures) {
    console.log(`case ${f.case.index} (seed ${f.case.seed}): ${describeCase(f.case)}`);
    for (const p of f.problems) console.log(`  ${p}`);
    if (f.text) console.log(`  printed: ${JSON.stringify(f.text.slice(0, 300))}`);
    console.log(`  replay: node scripts/fuzz.js --seed ${f.case.seed} --case ${f.case.index}`);
  }
  for (const [fn, st] of Object.entries(stats)) console.log(`${fn}: ${st.cases} cases, ${st.refused} refused, ${st.wrote} wrote`);
  if (opts.one !== null && !failures.length) console.log(`case ${opts.one}: ${describeCase(cases[0])}: clean`);
  const byFault = {};
  for (const k of skipped) byFault[k.fault] = (byFault[k.fault] || 0) + 1;
  for (const [fault, n] of Object.entries(byFault)) console.log(`left out ${n} cases of a known fault: ${fault} (--include-known runs them)`);
  console.log(`${ran} cases, seed ${opts.seed}, ${failures.length} failing, ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  process.exit(failures.length ? 1 : 0);
}

module.exports = { generateCase, generateCases, runCases, describeCase, judge, model, knownFault, SIGNATURES, KNOWN_FAULTS };

if (require.main === module) {
  if (process.argv[2] === '--child') childMain();
  else if (process.argv.includes('--files')) require('./fuzz-files.js').main(process.argv.slice(2)).then((code) => { process.exitCode = code; });
  else main();
}
