'use strict';
// A batch on this machine: `concurrency` maps at a time (default one: each
// bake already spreads its work over every core), a bad map failing only
// its own entry.
const { bakeMap } = require('./bake-map');
const { reasonOf } = require('./report');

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
async function runLocal(entries, { out, options, force = false, concurrency = 1, onEvent = () => {}, signal, describe } = {}) {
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

module.exports = { runLocal };
