'use strict';
// Runs raw-function cases in child processes and judges them. A child that
// dies is blamed on the case it was running, and the rest go on in a fresh
// child.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const v8 = require('node:v8');
const { MARK } = require('./child');
const { judge, INFO_LINE } = require('./judge');
const { knownFault } = require('./known-faults');

const CHILD = path.join(__dirname, 'child.js');

function defaultAddon() {
  return path.resolve(process.env.ORBISENE_NATIVE_DIR || path.join(__dirname, '..', '..', '..', 'build', 'Release'), 'orbisene.node');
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
    const res = spawnSync(options.execPath || process.execPath, [...(options.nodeArgs || []), CHILD], {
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

module.exports = { runCases, defaultAddon };
