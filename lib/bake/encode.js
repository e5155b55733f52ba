'use strict';
// The bake's files encoded natively: many in one call, their pieces beside
// the other calls on the pool.
const { runCalls } = require('../native/calls');
const { loadCore } = require('../native/load');

/**
 * Encodes the files of `entries` in one native call, several at once on the
 * pool: { file, job } native jobs (hdrJob, pngJob), { file, plan } KTX2
 * layouts (ktx2Plan); { file, bytes } are ready, { file, encode() } are
 * encoded here in JavaScript. Resolves with [{ file, bytes }] in their order.
 */
async function encodeEntries(entries, { signal } = {}) {
  const jobs = [];
  const at = entries.map((e) => {
    if (e.job) return jobs.push({ ...e.job, name: e.file }) - 1;
    if (e.plan) for (const j of e.plan.jobs) jobs.push({ ...j, name: e.file });
    return -1;
  });
  const results = [];
  const core = loadCore();
  await runCalls([{ weight: 1, call: (progress, stop) => core.encodeFiles(progress, stop, jobs, results) }], { signal, beside: true });
  return entries.map((e, k) => {
    if (e.job) return { file: e.file, bytes: results[at[k]] };
    if (e.plan) return { file: e.file, bytes: e.plan.finish ? e.plan.finish() : e.plan.out };
    return { file: e.file, bytes: e.bytes !== undefined ? e.bytes : e.encode() };
  });
}

module.exports = { encodeEntries };
