'use strict';
// The package's error classes. Each has a stable `code` that callers (and the
// queue, when it decides whether a job is worth another try) test instead of
// the message, which may be reworded.

// A class whose instances carry `code` (the class's own unless the thrower
// names a more precise one from the same family) and the Error `cause`.
function errorClass(name, Base, code) {
  const Class = {
    [name]: class extends Base {
      constructor(message, options = undefined) {
        super(message, options && options.cause !== undefined ? { cause: options.cause } : undefined);
        this.code = (options && options.code) || code;
      }
    },
  }[name];
  Object.defineProperty(Class.prototype, 'name', { value: name, writable: true, configurable: true });
  Class.code = code;
  return Class;
}

/** A file that is not a readable image of its kind; subclasses per format. */
const ImageError = errorClass('ImageError', RangeError, 'ERR_ORBISENE_IMAGE');
const HdrError = errorClass('HdrError', ImageError, 'ERR_ORBISENE_HDR');
const ExrError = errorClass('ExrError', ImageError, 'ERR_ORBISENE_EXR');
const Ktx2Error = errorClass('Ktx2Error', ImageError, 'ERR_ORBISENE_KTX2');

/**
 * What stops a bake other than a bad argument: ERR_ORBISENE_BAKE, or
 * ERR_ORBISENE_INPUT (the input file cannot be read or decoded),
 * ERR_ORBISENE_OUTPUT_EXISTS (a bake is there and force was not given),
 * ERR_ORBISENE_OUTPUT (the output folder cannot hold the bake),
 * ERR_ORBISENE_LOCKED (another bake holds the folder).
 */
const BakeError = errorClass('BakeError', Error, 'ERR_ORBISENE_BAKE');
/** A batch that cannot start (two maps that would bake into one folder). */
const BatchError = errorClass('BatchError', Error, 'ERR_ORBISENE_BATCH');
/** A queue URL that is not usable, or a Redis server that does not answer. */
const QueueError = errorClass('QueueError', Error, 'ERR_ORBISENE_QUEUE');
/** A command line the CLI cannot run. */
const UsageError = errorClass('UsageError', Error, 'ERR_ORBISENE_USAGE');

/** A stopped call, as Node's own: name 'AbortError', code 'ABORT_ERR', the signal's reason as cause. */
class AbortError extends Error {
  constructor(message = 'The operation was aborted', options = undefined) {
    super(message, options);
    this.name = 'AbortError';
    this.code = 'ABORT_ERR';
  }
}

function abortError(signal) {
  return signal ? new AbortError(undefined, { cause: signal.reason }) : new AbortError();
}

// Codes of a bad argument, set by lib/checks.js on its TypeErrors and RangeErrors.
const INVALID_TYPE = 'ERR_ORBISENE_INVALID_TYPE';
const OUT_OF_RANGE = 'ERR_ORBISENE_OUT_OF_RANGE';

module.exports = {
  ImageError, HdrError, ExrError, Ktx2Error, BakeError, BatchError, QueueError, UsageError, AbortError,
  abortError, INVALID_TYPE, OUT_OF_RANGE,
};
