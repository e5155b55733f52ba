'use strict';
// The end of a batch: batch.json beside the baked folders, and the summary
// table printed for a person.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const { makeDirs, fsReason } = require('../util/fs');
const { kindOf } = require('../util/files');
const { printable } = require('../util/text');
const { REPORT } = require('./names');

const STATUSES = ['baked', 'skipped', 'failed'];

function counts(entries) {
  const c = { maps: entries.length, baked: 0, skipped: 0, failed: 0 };
  for (const e of entries) c[e.status]++;
  return c;
}

function oneLine(text) {
  return String(text).split('\n').map((s) => s.trim()).filter(Boolean).join(' ');
}

// The reason of a failed entry, as one line: the bake's own message for bad
// input, the system's code for file system trouble. `describe(err)` may say
// it in other words (the command line names its flags), or give nothing.
function reasonOf(err, describe = () => null) {
  if (!err) return 'failed';
  const message = oneLine(describe(err) || err.message || err);
  if (err.code && /^E[A-Z]+$/.test(err.code) && !message.includes(err.code)) return `${err.code}: ${message}`;
  return message;
}

/** Writes OUT/batch.json whole (a temporary file renamed over it); on failure nothing is left of it. */
function writeReport(out, report) {
  makeDirs(out);
  const file = path.join(out, REPORT);
  const temp = `${file}.${process.pid}-${crypto.randomBytes(4).toString('hex')}.tmp`;
  try {
    fs.writeFileSync(temp, JSON.stringify(report, null, 2) + '\n', { flag: 'wx' });
    fs.renameSync(temp, file);
  } catch (err) {
    fs.rmSync(temp, { force: true });
    throw err;
  }
  return file;
}

/**
 * Why the batch could not write its report into `out`, checked before it
 * starts: makes the folder and writes and removes a file there, then
 * removes the folders it made. Null when it can.
 */
function reportProblem(out) {
  const file = path.join(out, REPORT);
  let st = null;
  try { st = fs.lstatSync(file); } catch { /* not there yet */ }
  if (st && !st.isFile() && !st.isSymbolicLink()) return `${file} is ${kindOf(st)}, and the batch writes its report there; move it away`;
  let made;
  try {
    made = makeDirs(out);
  } catch (err) {
    return `cannot create the output folder ${out}: ${fsReason(err)}`;
  }
  const probe = `${file}.${process.pid}-${crypto.randomBytes(4).toString('hex')}.tmp`;
  try {
    fs.writeFileSync(probe, '', { flag: 'wx' });
  } catch (err) {
    return `cannot write into ${out}: ${fsReason(err)}`;
  } finally {
    fs.rmSync(probe, { force: true });
    for (let d = path.resolve(out); made; d = path.dirname(d)) {
      try { fs.rmdirSync(d); } catch { break; }
      if (d === made) break;
    }
  }
  return null;
}

function makeReport({ entries, out, options, force, queue = null, started, seconds }) {
  const { version } = require('../../package.json');
  return {
    version,
    out: path.resolve(out),
    queue,
    options,
    force: !!force,
    started: new Date(started).toISOString(),
    seconds: +seconds.toFixed(3),
    counts: counts(entries),
    entries: entries.map((e) => ({
      name: e.name,
      input: e.input,
      status: e.status,
      seconds: e.seconds === undefined ? 0 : +e.seconds.toFixed(3),
      ...(e.worker ? { worker: e.worker } : {}),
      ...(e.reason ? { reason: e.reason } : {}),
      ...(e.warnings ? { warnings: e.warnings } : {}),
    })),
  };
}

function formatSeconds(s) {
  if (s < 60) return `${s.toFixed(1)} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${Math.round(s - 60 * m)} s`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}

/** The table of every entry and a totals line. */
function formatSummary(report, { reportFile } = {}) {
  const rows = report.entries.map((e) => [printable(e.name), e.status, formatSeconds(e.seconds), printable(e.worker || ''), printable(e.reason || '')]);
  const head = ['map', 'status', 'time', report.queue ? 'worker' : '', 'reason'];
  const keep = head.map((h, i) => i < 3 || rows.some((r) => r[i]));
  const table = [head, ...rows].map((r) => r.filter((_, i) => keep[i]));
  const widths = table[0].map((_, i) => Math.max(...table.map((r) => r[i].length)));
  const lines = table.map((r) => r.map((cell, i) => (i === r.length - 1 ? cell : cell.padEnd(widths[i]))).join('  ').trimEnd());
  const c = report.counts;
  lines.push(`${c.maps} ${c.maps === 1 ? 'map' : 'maps'}: ${STATUSES.map((s) => `${c[s]} ${s}`).join(', ')} in ${formatSeconds(report.seconds)}${reportFile ? `; report in ${reportFile}` : ''}`);
  return lines.join('\n');
}

module.exports = { writeReport, reportProblem, makeReport, formatSummary, reasonOf, counts };
