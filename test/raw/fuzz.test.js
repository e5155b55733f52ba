'use strict';
// Hostile calls of the six functions: a fixed-seed fuzz run, hand-made edge and
// regression cases, and proof that the judge catches each kind of fault.
// Every call runs in a child process (scripts/fuzz/raw/).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { generateCases, describeCase } = require('../../scripts/fuzz/raw/generator');
const { runCases } = require('../../scripts/fuzz/raw/runner');
const { SIGNATURES } = require('../../scripts/fuzz/raw/signatures');
const { runRaw } = require('../helpers/child');

const SEED = 20261220;
const CASES = 3000;
// Each function must get past its checks in this share of the run's cases, or
// the run only proves the refusals.
const MIN_ACCEPTED_SHARE = 0.05;
const MIN_WRITING_SHARE = 0.03;

function explain(failures) {
  return failures.slice(0, 10).map((f) => `case ${f.case.index} (seed ${f.case.seed}): ${describeCase(f.case)}\n  `
    + `${f.problems.join('\n  ')}\n  printed ${JSON.stringify(f.text.slice(0, 200))}`).join('\n');
}

test(`fixed-seed fuzz run: ${CASES} cases of the six functions`, (t) => {
  const { ran, failures, stats, skipped } = runCases(generateCases(SEED, CASES), { skipKnown: true });
  for (const k of skipped) t.diagnostic(`left out for a known fault: ${describeCase(k.case)}: ${k.fault}`);
  assert.equal(ran + skipped.length, CASES);
  assert.equal(failures.length, 0, explain(failures));
  for (const fn of Object.keys(SIGNATURES)) {
    const st = stats[fn];
    assert.ok(st, `no case of ${fn}`);
    assert.ok(st.cases - st.refused >= st.cases * MIN_ACCEPTED_SHARE, `${fn}: only ${st.cases - st.refused} of ${st.cases} accepted`);
    assert.ok(st.wrote >= st.cases * MIN_WRITING_SHARE, `${fn}: only ${st.wrote} of ${st.cases} wrote`);
    assert.ok(st.refused >= st.cases * 0.2, `${fn}: only ${st.refused} of ${st.cases} refused`);
  }
});

test('the same seed makes the same cases; another seed other ones', () => {
  assert.deepStrictEqual(generateCases(7, 50), generateCases(7, 50));
  assert.notDeepStrictEqual(generateCases(7, 50), generateCases(8, 50));
});

// ------------------------------------------------------------ hand-made cases

const elementSize = (kind) => (kind === 'DataView' || kind === 'Buffer' ? 1 : globalThis[kind].BYTES_PER_ELEMENT);
let handIndex = 0;

// Arguments: a number; a string naming a value kind ('str', 'null', 'undef',
// 'obj'...); { ab: bytes } an ArrayBuffer; { view: kind, bytes, before, after }
// a view inside a larger buffer; { same: i } argument i again; { over: i,
// offset, length } a Float32Array over argument i's buffer; { heap: n } a small
// new Float32Array(n); { raw: 'sab', bytes } a bare shared buffer. Buffer
// options: kind ('ab', 'rab', 'sab', 'gsab'), detach, resize, tracking.
function hand(fn, ...args) {
  const c = { seed: 0, index: handIndex++, fn, args: [], buffers: [] };
  const buffer = (shape, bytes) => {
    c.buffers.push({ kind: shape.kind || 'ab', byteLength: bytes, detach: !!shape.detach, resize: shape.resize ?? null,
      fill: shape.fill || 'floats', fillSeed: 1000 + c.buffers.length });
    return c.buffers.length - 1;
  };
  for (const a of args) {
    if (typeof a === 'number') c.args.push({ t: 'num', v: a });
    else if (typeof a === 'string') c.args.push({ t: a });
    else if (a.same !== undefined) c.args.push({ ...c.args[a.same] });
    else if (a.over !== undefined) c.args.push({ t: 'view', b: c.args[a.over].b, kind: 'Float32Array', byteOffset: a.offset, length: a.length, tracking: false });
    else if (a.heap !== undefined) c.args.push({ t: 'heap', length: a.heap });
    else if (a.raw) c.args.push({ t: 'rawbuf', kind: a.raw, byteLength: a.bytes });
    else if (a.view) {
      const before = a.before || 0;
      const b = buffer(a, before + a.bytes + (a.after || 0));
      c.args.push({ t: 'view', b, kind: a.view, byteOffset: before, length: a.bytes / elementSize(a.view), tracking: !!a.tracking });
    } else c.args.push({ t: 'ab', b: buffer(a, a.ab) });
  }
  return c;
}

const f32 = (bytes, more = {}) => ({ view: 'Float32Array', bytes, before: 16, after: 16, ...more });

// [name, case, options]: each must pass the same judgement as a fuzz case.
const CASES_BY_HAND = [
  ['calcSH9 with two negative sizes leaves the map alone', hand('calcSH9', f32(48), -2, -2, f32(108), f32(192))],
  ['test1 through a view keeps the rest of its buffer', hand('test1', f32(48), 2, 2)],
  ['test1 refuses a view one float short of the map', hand('test1', f32(44), 2, 2)],
  ['test1 refuses a DataView at an odd offset', hand('test1', { view: 'DataView', bytes: 48, before: 1 }, 2, 2)],
  ['a zero-length view at an odd offset is no map', hand('test1', { view: 'Uint8Array', bytes: 0, before: 3, after: 5 }, 0, 0)],
  ['test1 through a Node Buffer inside a larger buffer', hand('test1', { view: 'Buffer', bytes: 48, before: 8, after: 8 }, 2, 2)],
  ['a bare SharedArrayBuffer is refused', hand('test1', { raw: 'sab', bytes: 48 }, 2, 2)],
  ['a float view on a SharedArrayBuffer is a map', hand('test1', f32(48, { kind: 'sab' }), 2, 2)],
  ['nextlevel in place', hand('nextlevel', f32(192), 4, 4, { same: 0 })],
  ['nextlevel into the second half of its own input', hand('nextlevel', f32(192, { after: 0 }), 4, 4, { over: 0, offset: 16 + 96, length: 12 })],
  ['nextlevel between small on-heap arrays', hand('nextlevel', { heap: 12 }, 2, 2, { heap: 3 })],
  // The fixture once filled both arrays alike, and the judge saw no result.
  ['nextlevel copies 1 x 1 between on-heap arrays', hand('nextlevel', { heap: 3 }, 1, 1, { heap: 3 })],
  ['getCubmap refuses width 0', hand('getCubmap', f32(48), 0, 2, 0, f32(768))],
  ['getCubmap refuses a detached map', hand('getCubmap', { ab: 48, detach: true }, 2, 2, 0, f32(768))],
  ['getCubmap refuses huge sizes over a small map', hand('getCubmap', { ab: 48 }, 46341, 46341, 0, f32(768))],
  ['getCubmap face 5 of a 3 x 2 map', hand('getCubmap', f32(72), 3, 2, 5, f32(768))],
  ['test1 refuses huge sizes over a small map', hand('test1', { ab: 48 }, 1e5, 1e5)],
  ['prefilter into a resizable buffer shrunk below its view', hand('prefilter', f32(48), 2, 2, 0.5, f32(48, { kind: 'rab', resize: 20 }))],
  ['prefilterDiff into a tracking view of a grown shared buffer', hand('prefilterDiff', f32(48), 2, 2, f32(48, { kind: 'gsab', after: 0, tracking: true, resize: 112 }))],
  // The fixture once left grown bytes zero: zeros written there did not show.
  ['nextlevel of a zero map into a tracking view of a grown shared buffer',
    hand('nextlevel', f32(192, { fill: 'zero' }), 4, 4, { view: 'Float32Array', bytes: 0, kind: 'gsab', tracking: true, resize: 96 })],
  ['prefilterDiff takes a string scale as 1', hand('prefilterDiff', f32(48), 2, 2, f32(48), 'str')],
  ['calcSH9 with its records inside the map', hand('calcSH9', f32(384, { after: 0 }), 8, 4, { over: 0, offset: 16, length: 27 }, { over: 0, offset: 16 + 192, length: 48 })],
  ['calcSH9 stops at a missing shbuff', hand('calcSH9', f32(48), 2, 2)],
  ['calcSH9 with a short matbuff writes only the coefficients', hand('calcSH9', f32(48), 2, 2, f32(108), f32(188))],
  ['nextlevel refuses sizes whose map passes 2^31 bytes', hand('nextlevel', f32(48), -(2 ** 30), -4, f32(48))],
  // Found by the fuzzer: width * height * 12 overflowed int64 near 2^31 x 2^31
  // (-2^31 x -2^31 wrapped to 0 bytes and passed).
  ['nextlevel refuses -2^31 x -2^31', hand('nextlevel', f32(48), -(2 ** 31), -(2 ** 31), f32(48))],
  ['prefilter refuses 2^31 x 2^31 (both wrap to -2^31)', hand('prefilter', f32(48), 2 ** 31, 2 ** 31, 0.5, f32(48))],
  ['test1 refuses 2^31-1 x 2^31-1 over a small map', hand('test1', f32(48), 2 ** 31 - 1, 2 ** 31 - 1)],
  // Found by the fuzzer: the SH projection built 2^31 column (or row) angles
  // for a map with no pixels, overflowed (width + 3) and ran out of memory.
  ['calcSH9 with width 2^31-1 and height -2 returns at once', hand('calcSH9', f32(12), 2 ** 31 - 1, -2, f32(108), f32(192))],
  ['calcSH9 with width 0 and height 2^31-1 returns at once', hand('calcSH9', f32(12), 0, 2 ** 31 - 1, f32(108), f32(192))],
  // Found by the fuzzer: a map one pixel wide with a negative height whose
  // pair count wraps to a positive byte count passed the size test; with a
  // count of 1 it also read two pixels of an empty input.
  ['nextlevel 1 x -2147483647 into an empty view is refused', hand('nextlevel', f32(0), 1, -2147483647, { view: 'Int16Array', bytes: 0 })],
  ['nextlevel -2147483645 x 1 into 12 bytes is refused', hand('nextlevel', f32(0), -2147483645, 1, f32(12))],
  ['nextlevel 1 x -2147483645 into 24 bytes reads and writes nothing', hand('nextlevel', f32(0), 1, -2147483645, f32(24))],
  // Records over the map's own memory, crossing either end of its pixels.
  ['calcSH9 with matbuff running into the map', hand('calcSH9', f32(384, { before: 64 }), 8, 4, f32(108), { over: 0, offset: 64 - 32, length: 48 })],
  ['calcSH9 with matbuff running past the map', hand('calcSH9', f32(384, { after: 160 }), 8, 4, f32(108), { over: 0, offset: 16 + 384 - 32, length: 48 })],
  ['calcSH9 with matbuff and shbuff at the map', hand('calcSH9', f32(384), 8, 4, { over: 0, offset: 16, length: 27 }, { over: 0, offset: 16, length: 48 })],
];

for (const [name, c, opts] of CASES_BY_HAND) {
  test(`by hand: ${name}`, opts || {}, () => {
    const { ran, failures } = runCases([c]);
    assert.equal(ran, 1);
    assert.equal(failures.length, 0, explain(failures));
  });
}

test('buffers of 2^31 bytes are refused with one line and left untouched', () => {
  const { stdout, result } = runRaw(`
    const big = new ArrayBuffer(2 ** 31);
    const bytes = new Uint8Array(big);
    const small = () => new Float32Array(64 * 3);
    const calls = [
      () => m.prefilter(small(), 8, 8, 0.5, big),
      () => m.prefilterDiff(small(), 8, 8, big),
      () => m.nextlevel(small(), 16, 16, big),
      () => m.getCubmap(small(), 8, 8, 0, big),
      () => m.calcSH9(big, 8, 8, new Float32Array(27), new Float32Array(48)),
      () => m.test1(big, 8, 8),
    ];
    const returned = calls.map((f) => f());
    // Zero-filled and never written: sample across it rather than read 2 GiB.
    let touched = 0;
    for (let i = 0; i < bytes.length; i += 4093) touched |= bytes[i];
    for (let i = 0; i < 4096; i++) touched |= bytes[i] | bytes[bytes.length - 1 - i];
    return { returned, touched };
  `);
  assert.deepStrictEqual(result, { returned: Array(6).fill(undefined), touched: 0 });
  const lines = stdout.split('\n').slice(0, -1);
  assert.equal(lines.length, 6, stdout);
  for (const l of lines) assert.match(l, /holds 2147483648 bytes, more than 2147483647/);
});

// ------------------------------------------------------------ the judge itself

const FAKE = path.join(__dirname, '..', 'helpers', 'fuzz-fake.js');
const good = () => hand('test1', f32(48), 2, 2);
// [fault, the case that triggers it, what the judge must say]
const FAULTS = [
  ['crash', hand('test1', f32(36), 3, 1), /child died/],
  ['throw', hand('test1', f32(36), 3, 1), /threw: fake fault/],
  ['return', hand('test1', f32(36), 3, 1), /returned something other than undefined/],
  ['unterminated', hand('test1', f32(36), 3, 1), /unterminated line/],
  ['two-lines', hand('test1', f32(36), 3, 1), /printed 2 failure lines/],
  ['write-on-failure', hand('test1', f32(36), 3, 1), /failed \("ibuff too small"\) but wrote/],
  ['canary', hand('test1', f32(36, { before: 8 }), 3, 1), /wrote outside what it may write: buffer \d+ bytes \[0, 1\)/],
  ['accept-short', hand('test1', f32(24), 3, 1), /accepted a call it must refuse \(input map shorter/],
  ['past-map', hand('test1', f32(48), 3, 1), /wrote outside what it may write: buffer \d+ bytes \[52, 56\)/],
  ['nothing', hand('test1', f32(36), 3, 1), /wrote no result/],
];

for (const [fault, bad, message] of FAULTS) {
  test(`the judge catches a module that does '${fault}', and goes on`, () => {
    const cases = [good(), bad, good()];
    const { ran, failures } = runCases(cases, { addon: FAKE, env: { ORBISENE_FAKE_FAULT: fault } });
    assert.equal(ran, 3);
    assert.equal(failures.length, 1, explain(failures));
    assert.equal(failures[0].case.index, bad.index);
    assert.match(failures[0].problems.join('\n'), message);
  });
}

test('the fake module without a fault passes the judge', () => {
  const { failures } = runCases([good(), hand('test1', f32(36), 3, 1), hand('test1', f32(24), 2, 2)], { addon: FAKE });
  assert.equal(failures.length, 0, explain(failures));
});
