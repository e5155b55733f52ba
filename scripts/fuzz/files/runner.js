'use strict';
// Runs file cases in child processes: a case that takes longer than its bound
// is stopped and blamed, the rest go on in a fresh child; each case's rise of
// the peak memory is bounded too.
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { makeCase } = require('./cases');

const CHILD = path.join(__dirname, 'child.js');
const CASE_MS = 2000;
// How far one case may raise the process's peak memory. A step, not a level:
// under the sanitizers the process's memory grows case by case anyway.
const CASE_GROWTH_MB = 256;

/**
 * Runs cases [start, start + count) of `seed` in child processes, a fresh one
 * after a case is stopped: { ran, failures: [{ index, case, problems }],
 * readers: { reader: { cases, read } }, slowestMs, peakRssMb }.
 */
function runCases({ seed, start = 0, count, caseMs = CASE_MS, growthMb = CASE_GROWTH_MB }) {
  const failures = [];
  let slowest = 0;
  let peak = 0;
  // Per reader: the cases it was given and the ones it read.
  const readers = {};
  const runFrom = (from) => new Promise((resolve) => {
    const child = spawn(process.execPath, [CHILD, String(seed), String(from), String(start + count - from)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let current = null;
    let timer = null;
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        failures.push({ index: current, problems: [`took more than ${caseMs} ms`] });
        child.kill('SIGKILL');
      }, caseMs);
    };
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('start ')) { current = Number(line.slice(6)); arm(); return; }
      clearTimeout(timer);
      const r = JSON.parse(line);
      slowest = Math.max(slowest, r.ms);
      const problems = [...r.problems];
      if (r.growthMb > growthMb) problems.push(`raised the peak memory by ${r.growthMb.toFixed(0)} MB`);
      peak = Math.max(peak, r.rssMb);
      for (const [name, read] of Object.entries(r.read)) {
        const st = readers[name] || (readers[name] = { cases: 0, read: 0 });
        st.cases++;
        if (read) st.read++;
      }
      if (problems.length) failures.push({ index: r.i, problems });
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      if (signal !== 'SIGKILL' && code !== 0) failures.push({ index: current, problems: [`child ended with ${signal || code}`] });
      resolve(signal === 'SIGKILL' || code !== 0 ? (current === null ? start + count : current + 1) : start + count);
    });
  });
  return (async () => {
    let from = start;
    while (from < start + count) from = await runFrom(from);
    for (const f of failures) f.case = makeCase(seed, f.index);
    return { ran: count, failures, readers, slowestMs: slowest, peakRssMb: peak };
  })();
}

module.exports = { runCases, CASE_MS, CASE_GROWTH_MB };
