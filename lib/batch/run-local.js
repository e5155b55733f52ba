'use strict';
// A batch on this machine: one map after another (each bake already uses
// every core), a bad map failing only its own entry.
const { bakeMap } = require('./bake-map');
const { reasonOf } = require('./report');

/**
 * entries: [{ input, name, reason? }] (an entry with a reason fails as it is).
 * onEvent({ type: 'start' | 'progress' | 'stage' | 'done', index, entry, fraction, stage, result })
 * Resolves with the entries and their { status, seconds, reason }.
 */
async function runLocal(entries, { out, options, force = false, onEvent = () => {}, signal } = {}) {
  const results = [];
  for (const [index, entry] of entries.entries()) {
    if (signal && signal.aborted) break;
    let result;
    if (entry.reason) {
      result = { ...entry, status: 'failed', seconds: 0 };
    } else {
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
        result = { ...entry, ...r };
      } catch (err) {
        if (signal && signal.aborted) throw err;
        result = { ...entry, status: 'failed', seconds: (Date.now() - t0) / 1000, reason: reasonOf(err) };
      }
    }
    results.push(result);
    onEvent({ type: 'done', index, entry, result });
  }
  return results;
}

module.exports = { runLocal };
