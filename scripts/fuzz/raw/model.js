'use strict';
// What a raw call may do, from its live arguments: whether its decoding or
// size checks must refuse it, must accept it, and which bytes of which buffer
// arguments it may write.
const { INT32_MAX, SIGNATURES, FACE_SIZES, truncInt, decoderOf } = require('./signatures');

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
  const decode = decoderOf(fn);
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

module.exports = { model, describeBufferArg };
