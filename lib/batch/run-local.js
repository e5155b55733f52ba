'use strict';
// A batch on this machine: `concurrency` maps at a time (defaultConcurrency),
// a bad map failing only its own entry.
const { bakeMap } = require('./bake-map');
const { reasonOf } = require('./report');
const { DEFAULTS } = require('../bake/options');

// The working width up to which two maps are baked at a time by default.
const OVERLAP_SIZE = 2048;

/**
 * The maps a batch bakes at a time when it is not told: two up to --size
 * 2048, one above. Each bake spreads its native work over every core, but a
 * small one leaves the pool partly idle while its small cube levels, its
 * files and its next map's reading run; a second bake fills those gaps (24
 * maps at the default size: 6.6 s one at a time, 5.2 s two at a time, no
 * faster with 3 or 4; at --size 2048 7.2 and 6.3 s) for about 60 MB more at
 * the peak (270 and 330 MB; 525 and 581 MB at 2048). A larger bake keeps
 * the pool busy by itself and holds hundreds of megabytes to gigabytes.
 */
function defaultConcurrency(options = {}) {
  const size = options.size === undefined ? DEFAULTS.size : options.size;
  return size <= OVERLAP_SIZE ? 2 : 1;
}

async function runEntry(entry, index, { out, options, force, onEvent, signal, describe }) {
  if (entry.reason) return { ...entry, status: 'failed', seconds: 0 };
  onEvent({ type: 'start', index, entry });
  const t0 = Date.now();
  try {
    const r = await bakeMap({
      ...entry,
      out,
      options,
      force,
      signal,
      onProgress: (fraction) => onEvent({ type: 'progress', index, entry, fraction }),
      onStage: (stage) => onEvent({ type: 'stage', index, entry, stage }),
    });
    return { ...entry, ...r };
  } catch (err) {
    if (signal && signal.aborted) throw err;
    return { ...entry, status: 'failed', seconds: (Date.now() - t0) / 1000, reason: reasonOf(err, describe) };
  }
}

/**
 * entries: [{ input, name, reason? }] (an entry with a reason fails as it is).
 * onEvent({ type: 'start' | 'progress' | 'stage' | 'done', index, entry, fraction, stage, result });
 * describe(err) may word a failure's reason (see reasonOf).
 * Resolves with the entries and their { status, seconds, reason }, in order.
 */
async function runLocal(entries, { out, options, force = false, concurrency, onEvent = () => {}, signal, describe } = {}) {
  if (concurrency === undefined) concurrency = defaultConcurrency(options);
  const results = new Array(entries.length);
  let next = 0;
  const lane = async () => {
    while (next < entries.length && !(signal && signal.aborted)) {
      const index = next++;
      results[index] = await runEntry(entries[index], index, { out, options, force, onEvent, signal, describe });
      onEvent({ type: 'done', index, entry: entries[index], result: results[index] });
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(concurrency, entries.length)) }, lane));
  return results.filter(Boolean);
}

module.exports = { runLocal, defaultConcurrency };
