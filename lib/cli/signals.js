'use strict';
// SIGINT and SIGTERM on the command line. The first asks the running command
// for a clean stop (onStop); with no command listening it ends the process
// as the signal would. The second ends the process within a second whatever
// it does: the command's onForce hooks get half a second, what work under way
// registered as leftovers is removed, and it exits with 130 (SIGINT) or 143
// (SIGTERM) as the signal that forced it. A native guard ends it even when
// JavaScript cannot run any more (a system call that never returns).
const { removeAll } = require('../util/leftovers');
const { printable } = require('../util/text');

const SIGNAL_EXIT = { SIGINT: 130, SIGTERM: 143 };
// The native guard's wait after the second signal; the hooks' share of it.
const GRACE_MS = 750;
const HOOKS_MS = 500;

const state = { installed: false, first: null, forced: false, stops: [], forces: [] };

function core() {
  try {
    return require('../native/load').loadCore();
  } catch {
    return null;
  }
}

/** Ends the process now with `code`, skipping exit()'s clean-up, which a stuck thread can hold up. */
function exitNow(code) {
  const c = core();
  if (c) c.exitNow(code);
  process.exit(code);
}

async function forceExit(sig, again) {
  state.forced = true;
  const code = SIGNAL_EXIT[sig];
  const hooks = state.forces.slice();
  // Hooks say themselves what they stop.
  if (again && !hooks.length) process.stderr.write(`orbisene: ${printable(sig)} again: stopping at once\n`);
  if (hooks.length) {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, HOOKS_MS); });
    await Promise.race([Promise.allSettled(hooks.map(async (h) => h(sig))), late]);
    clearTimeout(timer);
  }
  removeAll();
  exitNow(code);
}

function onSignal(sig) {
  if (!state.first) {
    state.first = sig;
    const stop = state.stops[state.stops.length - 1];
    if (stop) stop(sig);
    else forceExit(sig, false);
    return;
  }
  if (!state.forced) forceExit(sig, true);
}

/** Listens for SIGINT and SIGTERM for the rest of the process; once. */
function install() {
  if (state.installed) return;
  state.installed = true;
  for (const sig of Object.keys(SIGNAL_EXIT)) process.on(sig, () => onSignal(sig));
  // After the listeners: the guard chains to the handler they installed.
  const c = core();
  if (c) c.guardSignals(GRACE_MS);
}

/** The first signal goes to `fn(sig)` until the returned dispose is called. */
function onStop(fn) {
  install();
  state.stops.push(fn);
  return () => { state.stops = state.stops.filter((f) => f !== fn); };
}

/** `fn(sig)` (may be async) runs on the second signal, before the exit. */
function onForce(fn) {
  install();
  state.forces.push(fn);
  return () => { state.forces = state.forces.filter((f) => f !== fn); };
}

/** The first signal's name, or null. */
const caught = () => state.first;

module.exports = { install, onStop, onForce, caught, SIGNAL_EXIT };
