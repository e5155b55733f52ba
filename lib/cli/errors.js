'use strict';
// What the command line says when something goes wrong: one line, the path
// once, no stack trace unless asked for; and SIGINT / SIGTERM as a stop.
const { FS_REASONS } = require('../util/fs');
const { withFlag } = require('./args');
const { printable } = require('../util/text');
const { onStop, SIGNAL_EXIT } = require('./signals');

/**
 * One line for an error: its message (an option it names called by the
 * command's flag, given the command's option table), or the path and what
 * an fs error code means; control characters (of a file name, say) escaped.
 */
function errorLine(err, debug = false, table = null) {
  if (debug && err && err.stack) return String(err.stack);
  if (err && err.code && FS_REASONS[err.code] && typeof err.path === 'string') return printable(`${err.path}: ${FS_REASONS[err.code]}`);
  const message = printable(String((table && withFlag(err, table)) || (err && err.message) || err).trim());
  return message || 'unexpected error (run with --debug for details)';
}

/**
 * An AbortSignal that the first SIGINT or SIGTERM aborts; caught() names it.
 * A second signal ends the process (see signals.js).
 */
function stopOnSignals() {
  const controller = new AbortController();
  let caught = null;
  const dispose = onStop((sig) => {
    caught = sig;
    controller.abort(new DOMException(`stopped by ${sig}`, 'AbortError'));
  });
  return {
    signal: controller.signal,
    caught: () => caught,
    exitCode: () => SIGNAL_EXIT[caught],
    dispose,
  };
}

module.exports = { errorLine, stopOnSignals, SIGNAL_EXIT };
