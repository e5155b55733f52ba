'use strict';
// The process that runs raw-function cases: it builds each case's buffers,
// calls the module between markers on fd 1 (around the module's own printed
// lines) and reports on fd 3 what changed and what the model allows.
//
//   node scripts/fuzz/raw/child.js    a job { addon, cases } on stdin
const fs = require('node:fs');
const v8 = require('node:v8');
const { mulberry32 } = require('../random');
const { model } = require('./model');

const MARK = '\x1e';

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

if (require.main === module) childMain();

module.exports = { MARK };
