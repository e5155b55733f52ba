'use strict';
// What the command line says when something goes wrong: one line, the path
// once, no stack trace unless asked for; and SIGINT / SIGTERM as a stop.
const { FS_REASONS } = require('../util/fs');
const { withFlag } = require('./args');

/**
 * One line for an error: its message (an option it names called by the
 * command's flag, given the command's option table), or the path and what
 * an fs error code means.
 */
function errorLine(err, debug = false, table = null) {
  if (debug && err && err.stack) return String(err.stack);
  if (err && err.code && FS_REASONS[err.code] && typeof err.path === 'string') return `${err.path}: ${FS_REASONS[err.code]}`;
  const message = String((table && withFlag(err, table)) || (err && err.message) || err).split('\n')[0];
  return message || 'unexpected error (run with --debug for details)';
}

const SIGNAL_EXIT = { SIGINT: 130, SIGTERM: 143 };

/**
 * An AbortSignal that SIGINT and SIGTERM abort; caught() names the first one.
 * A second signal ends the process at once.
 */
function stopOnSignals() {
  const controller = new AbortController();
  let caught = null;
  const handlers = {};
  for (const sig of Object.keys(SIGNAL_EXIT)) {
    handlers[sig] = () => {
      if (caught) process.exit(SIGNAL_EXIT[caught]);
      caught = sig;
      controller.abort(new DOMException(`stopped by ${sig}`, 'AbortError'));
    };
    process.on(sig, handlers[sig]);
  }
  return {
    signal: controller.signal,
    caught: () => caught,
    exitCode: () => SIGNAL_EXIT[caught],
    dispose: () => { for (const sig of Object.keys(handlers)) process.off(sig, handlers[sig]); },
  };
}

module.exports = { errorLine, stopOnSignals, SIGNAL_EXIT };
