'use strict';
// A stand-in for the addon with one deliberate fault, chosen by
// ORBISENE_FAKE_FAULT, so the fuzz tests can show that the judge catches each
// kind. Only test1 misbehaves; it prints its lines on fd 1 like the module.
const fs = require('node:fs');

const fault = process.env.ORBISENE_FAKE_FAULT || 'none';
const say = (text) => { fs.writeSync(1, text); };

function bytesOf(value) {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return null;
}

function test1(map, width, height) {
  const bytes = bytesOf(map);
  if (!bytes) return say('param 0 error, need ArrayBuffer\n');
  if (typeof width !== 'number') return say('param 1 error: width {number}\n');
  if (typeof height !== 'number') return say('param 2 error: height {number}\n');
  const need = width > 0 && height > 0 ? width * height * 12 : 0;
  // Misbehaves only for width 3, so that a run also shows the cases around it.
  if (width !== 3) {
    if (bytes.length < need) return say('ibuff too small\n');
    bytes.fill(3, 0, need);
    return undefined;
  }
  if (fault === 'crash') process.abort();
  if (fault === 'throw') throw new Error('fake fault');
  if (fault === 'return') return 0;
  if (fault === 'unterminated') return say('half a line');
  if (fault === 'two-lines') { say('first\n'); return say('second\n'); }
  if (fault === 'write-on-failure') { bytes[0] ^= 1; return say('ibuff too small\n'); }
  if (fault === 'canary') { new Uint8Array(map.buffer || map)[0] ^= 0xff; return undefined; }
  if (fault === 'accept-short') { bytes.fill(1, 0, Math.min(need, bytes.length)); return undefined; }
  if (bytes.length < need) return say('ibuff too small\n');
  if (fault === 'past-map') { bytes.fill(7, 0, Math.min(need + 4, bytes.length)); return undefined; }
  if (fault === 'nothing') return undefined;
  bytes.fill(3, 0, need);
  return undefined;
}

const refuse = () => say('refused\n');
module.exports = { prefilter: refuse, prefilterDiff: refuse, nextlevel: refuse, getCubmap: refuse, calcSH9: refuse, test1 };
