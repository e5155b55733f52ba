'use strict';
// The end of a batch: batch.json beside the baked folders, and the summary
// table printed for a person.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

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

/** Writes OUT/batch.json whole (a temporary file renamed over it). */
function writeReport(out, report) {
  fs.mkdirSync(out, { recursive: true });
  const file = path.join(out, 'batch.json');
  const temp = `${file}.${process.pid}-${crypto.randomBytes(4).toString('hex')}.tmp`;
  fs.writeFileSync(temp, JSON.stringify(report, null, 2) + '\n');
  fs.renameSync(temp, file);
  return file;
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
  const rows = report.entries.map((e) => [e.name, e.status, formatSeconds(e.seconds), e.worker || '', e.reason || '']);
  const head = ['map', 'status', 'time', report.queue ? 'worker' : '', 'reason'];
  const keep = head.map((h, i) => i < 3 || rows.some((r) => r[i]));
  const table = [head, ...rows].map((r) => r.filter((_, i) => keep[i]));
  const widths = table[0].map((_, i) => Math.max(...table.map((r) => r[i].length)));
  const lines = table.map((r) => r.map((cell, i) => (i === r.length - 1 ? cell : cell.padEnd(widths[i]))).join('  ').trimEnd());
  const c = report.counts;
  lines.push(`${c.maps} ${c.maps === 1 ? 'map' : 'maps'}: ${STATUSES.map((s) => `${c[s]} ${s}`).join(', ')} in ${formatSeconds(report.seconds)}${reportFile ? `; report in ${reportFile}` : ''}`);
  return lines.join('\n');
}

module.exports = { writeReport, makeReport, formatSummary, reasonOf, counts };
