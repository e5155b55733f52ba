'use strict';
// The Promise forms' plumbing: options, the AbortSignal, progress and the
// queue of native calls of this thread.

const { abortError } = require('../errors');
const checks = require('../checks');

/** { onProgress, signal } of a Promise form, checked (missing or null: none). */
function callOptions(options) {
  const { onProgress, signal } = checks.options(options, 'options');
  checks.func(onProgress, 'options.onProgress');
  checks.signal(signal, 'options.signal');
  return { onProgress, signal };
}

// One native call of this thread at a time on libuv's pool: calls take turns
// on the kernels' pool anyway, and waiting here leaves libuv's few threads to
// the rest of the process (file reads, zlib, DNS).
const queue = [];
let running = false;

function pump() {
  if (running || queue.length === 0) return;
  running = true;
  queue.shift().start();
}

// One abort listener per signal, however many calls share it: a signal that
// gets a listener per call warns past ten of them.
const watchers = new WeakMap();

function watch(signal, onAbort) {
  let set = watchers.get(signal);
  if (!set) {
    set = new Set();
    const fire = () => {
      watchers.delete(signal);
      for (const f of set) f();
    };
    set.fire = fire;
    watchers.set(signal, set);
    signal.addEventListener('abort', fire, { once: true });
  }
  set.add(onAbort);
  return () => {
    set.delete(onAbort);
    if (set.size === 0 && watchers.get(signal) === set) {
      watchers.delete(signal);
      signal.removeEventListener('abort', set.fire);
    }
  };
}

/**
 * Runs native calls one after another with the caller's options.
 * steps: functions (progress, stopFlag) => Promise<boolean> from the core
 * module, each a share `weight` of the whole; resolves when all are done,
 * rejects with an AbortError when the signal stops them. With `beside`, the
 * calls are ones that take no turn on the kernels' pool (the file encoders,
 * whose pieces run between other calls' rows): they start at once instead
 * of waiting in this thread's queue.
 */
function runCalls(steps, { onProgress, signal, beside = false } = {}) {
  if (signal && signal.aborted) return Promise.reject(abortError(signal));
  return new Promise((resolve, reject) => {
    const stop = new Int32Array(1);
    let reported = 0;
    let started = false;
    const progress = (fraction) => {
      if (!onProgress || !(fraction > reported)) return;
      reported = fraction;
      onProgress(fraction);
    };
    const entry = {};
    const onAbort = () => {
      Atomics.store(stop, 0, 1);
      if (!started) {
        queue.splice(queue.indexOf(entry), 1);
        reject(abortError(signal));
      }
    };
    const unwatch = signal ? watch(signal, onAbort) : () => {};
    entry.start = async () => {
      started = true;
      let error = null;
      try {
        let done = 0;
        for (const { call, weight } of steps) {
          const base = done;
          const finished = await call((f) => progress(base + f * weight), stop);
          if (!finished) throw abortError(signal);
          done += weight;
        }
        progress(1);
      } catch (err) {
        error = err;
      }
      unwatch();
      if (!beside) {
        running = false;
        pump();
      }
      if (error) reject(error);
      else resolve();
    };
    if (beside) {
      entry.start();
      return;
    }
    queue.push(entry);
    pump();
  });
}

/** Runs `make()` (argument checks, outputs) at once and turns its throw into a rejection. */
function promised(make) {
  try {
    return make();
  } catch (err) {
    return Promise.reject(err);
  }
}

module.exports = { callOptions, runCalls, promised };
