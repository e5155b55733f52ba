'use strict';
// Cases of raw-function calls as plain data made from (seed, index), so any
// one can be replayed alone: argument kinds, sizes at their edges, buffers of
// every kind, shape and length, shared memory between arguments.
const { mulberry32, caseSeed } = require('../random');
const { SIGNATURES, FUNCTIONS, PIXEL_CAP, FACE_SIZES, decoderOf } = require('./signatures');

const EDGE_NUMBERS = [0, -0, NaN, Infinity, -Infinity, 2 ** 31, 2 ** 32 + 1, -(2 ** 31) - 1, 1e308, 0.5, -0.5,
  2 ** 31 - 1, -(2 ** 31), 2 ** 32, 2 ** 32 + 2, 2 ** 53, -1, 1, 2, 3, 3.9, -3.9, 46341, 65536, 1e5, 2 ** 31 - 0.5,
  -2, 7, 8, 1e-310, 5e-324];
const VIEW_KINDS = ['Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
  'Uint32Array', 'Float32Array', 'Float64Array', 'BigInt64Array', 'BigUint64Array', 'DataView', 'Buffer'];
const ELEMENT_SIZE = { Int8Array: 1, Uint8Array: 1, Uint8ClampedArray: 1, Int16Array: 2, Uint16Array: 2, Int32Array: 4,
  Uint32Array: 4, Float32Array: 4, Float64Array: 8, BigInt64Array: 8, BigUint64Array: 8, DataView: 1, Buffer: 1 };
// Heights (or widths) of a nextlevel map one pixel wide (or high) whose pair
// count, times 12 in int32 arithmetic, wraps to a positive byte count, small
// or large, or to a negative one.
const NEGATIVE_PAIR_SIZES = [-2147483647, -2147483645, -1431655765, -357913942, -357913940, -1073741825];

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
  const decode = decoderOf(fn);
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
  const decode = decoderOf(c.fn);
  const w = decode(nums[1]);
  const h = decode(nums[2]);
  const rowLimit = { prefilter: 512, prefilterDiff: 512, calcSH9: 1 << 16, test1: 1 << 20 }[c.fn];
  if (rowLimit !== undefined && h > rowLimit && w <= 0) return true;
  return false;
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

module.exports = { generateCase, generateCases, describeCase };
