'use strict';
// The judgement of one raw-function case from the child's report and the
// module's printed text: no throw, undefined returned, at most one failure
// line, nothing written on failure, nothing written outside the results.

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

module.exports = { judge, INFO_LINE };
