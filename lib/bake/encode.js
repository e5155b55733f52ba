'use strict';
// The bake's files encoded natively: many in one call, their pieces beside
// the other calls on the pool, each written into the staging folder by the
// piece that made it (its memory gone at once).
const os = require('node:os');
const { runCalls } = require('../native/calls');
const { loadCore } = require('../native/load');

// errno numbers back to their codes (ENOSPC), as fs errors carry them.
const ERRNO_CODES = new Map(Object.entries(os.constants.errno).map(([code, n]) => [n, code]));

/**
 * Encodes the files of `entries` in one native call, several at once on the
 * pool: { file, job } native jobs (hdrJob, pngJob), { file, plan } files of
 * several jobs ({ jobs, finish(results) }, finish given the jobs' results
 * and giving the file's bytes: a KTX2 layout, ktx2Plan; Babylon's .env);
 * { file, bytes } are ready, { file, encode() } are encoded here in
 * JavaScript. Resolves with their [{ file, bytes }] in order.
 * With options.staging the native jobs' files are written into it by the
 * call, and come back as { file, written: size }; so do entries that were
 * written before, { file, written }.
 */
async function encodeEntries(entries, { signal, staging = null } = {}) {
  const jobs = [];
  const at = entries.map((e) => {
    if (e.job) return jobs.push({ ...e.job, name: e.file, ...(staging ? { path: staging.placeFor(e.file) } : {}) }) - 1;
    const first = jobs.length;
    if (e.plan) for (const j of e.plan.jobs) jobs.push({ ...j, name: e.file });
    return first;
  });
  const results = [];
  const core = loadCore();
  await runCalls([{ weight: 1, call: (progress, stop) => core.encodeFiles(progress, stop, jobs, results) }], { signal, beside: true });
  return entries.map((e, k) => {
    if (e.written !== undefined) return { file: e.file, written: e.written };
    if (e.job && staging) {
      const r = results[at[k]];
      staging.wrote(e.file, r < 0 ? ERRNO_CODES.get(-r) || `errno ${-r}` : null);
      return { file: e.file, written: r };
    }
    if (e.job) return { file: e.file, bytes: results[at[k]] };
    if (e.plan) {
      const own = results.slice(at[k], at[k] + e.plan.jobs.length);
      return { file: e.file, bytes: e.plan.finish ? e.plan.finish(own) : e.plan.out };
    }
    return { file: e.file, bytes: e.bytes !== undefined ? e.bytes : e.encode() };
  });
}

module.exports = { encodeEntries };
