'use strict';
// Preloaded (node --require) into a bake or worker process by the tests that
// stop a bake in the middle of writing without relying on timing:
// ORBISENE_TEST_HOLD=writing:N holds every bake of the process after its N-th
// file until its signal aborts it (or a minute passes), through the bake's
// own onWrite hook, and says so on standard error.
const path = require('node:path');

const m = /^writing:(\d+)$/.exec(process.env.ORBISENE_TEST_HOLD || '');
if (m) {
  const at = Number(m[1]);
  const bakeModule = require(path.join(__dirname, '..', '..', 'lib', 'bake'));
  const bake = bakeModule.bake;
  bakeModule.bake = (options) => bake({
    ...options,
    onWrite: async (done, total) => {
      if (options.onWrite) await options.onWrite(done, total);
      if (done !== at) return;
      process.stderr.write(`orbisene-test: holding after ${done} files\n`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, 60000);
        if (options.signal) options.signal.addEventListener('abort', () => { clearTimeout(timer); resolve(); }, { once: true });
      });
    },
  });
}

/** The environment of a child that holds its bakes after the n-th file. */
function holdAfter(n) {
  const preload = `--require ${JSON.stringify(__filename)}`;
  return { ORBISENE_TEST_HOLD: `writing:${n}`, NODE_OPTIONS: [process.env.NODE_OPTIONS, preload].filter(Boolean).join(' ') };
}

module.exports = { holdAfter };
