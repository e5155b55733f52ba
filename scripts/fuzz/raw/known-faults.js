'use strict';
const { decoderOf } = require('./signatures');

// Faults this fuzzer found in code it does not own, reported to be fixed there.
// Runs leave out the cases that hit them (runCases with skipKnown) until then;
// delete an entry when its fix lands, and its cases run again.
const KNOWN_FAULTS = [
];

function knownFault(c) {
  const nums = c.args.slice(1, 3).map((a) => (a && a.t === 'num' ? a.v : undefined));
  if (nums.some((v) => v === undefined)) return null;
  const decode = decoderOf(c.fn);
  const f = KNOWN_FAULTS.find((k) => k.hits(c, decode(nums[0]), decode(nums[1])));
  return f ? f.name : null;
}

module.exports = { KNOWN_FAULTS, knownFault };
