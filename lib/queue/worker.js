'use strict';
// A queue worker: takes bake jobs from BullMQ, bakes each in this process
// into a temporary folder and renames it into place, reports progress
// through the job. A worker that dies leaves its job locked; once the lock
// runs out (the stall timeout) another worker takes it again.
const os = require('node:os');

const { bakeMap } = require('../batch/bake-map');
const { reasonOf } = require('../batch/report');
const { checkRedis, describeError, DEFAULT_QUEUE } = require('./connection');
const { resolveRoots, jobProblem } = require('./roots');

const DEFAULT_STALL_SECONDS = 30;

function workerId() {
  return `${os.hostname()}:${process.pid}`;
}

// The system error behind an error (ENOSPC, EIO, ...), through its causes.
function systemError(err) {
  for (let e = err, depth = 0; e && depth < 5; e = e.cause, depth++) {
    if (typeof e.code === 'string' && /^E[A-Z]+$/.test(e.code) && e.syscall) return e;
  }
  return null;
}

// Whether another try cannot mend the failure, from its code: a bad input
// or option, a bake in the way (ERR_ORBISENE_…, but a folder another bake
// holds locked), an input that is not there. A file system error (a full
// disk, a lost file server) and anything unforeseen may pass.
function isFinal(err, input) {
  const sys = systemError(err);
  if (sys) return (sys.code === 'ENOENT' || sys.code === 'EISDIR') && sys.path === input;
  return typeof err.code === 'string' && err.code.startsWith('ERR_ORBISENE_') && err.code !== 'ERR_ORBISENE_LOCKED';
}

/**
 * Starts a worker. options: { url, queueName, concurrency, stallSeconds,
 * jobs (threads per bake), roots (the folders a job may read and write, links
 * resolved; default: the working folder), onEvent({ type, job, ... }),
 * describe(err) to word a failure's reason (see reasonOf) }.
 * Resolves with { worker, close(), id } once Redis has answered.
 */
async function startWorker({
  url,
  queueName = DEFAULT_QUEUE,
  concurrency = 1,
  stallSeconds = DEFAULT_STALL_SECONDS,
  jobs = null,
  roots = [process.cwd()],
  onEvent = () => {},
  describe,
}) {
  const where = resolveRoots(roots);
  const { options: connection, shown } = await checkRedis(url);
  const { Worker, UnrecoverableError, WaitingError } = require('bullmq');
  const id = workerId();
  // Aborts every bake under way when the worker must stop at once.
  const stopNow = new AbortController();

  // The jobs under way and their lock tokens: a stop hands them back.
  const active = new Map();

  const processor = async (job, token) => {
    const baking = bakeJob(job);
    active.set(job.id, { job, token, baking });
    try {
      return await baking;
    } catch (err) {
      // Handed back to the queue by stopNow: no attempt is spent.
      if (stopNow.signal.aborted) throw new WaitingError();
      throw err;
    } finally {
      active.delete(job.id);
    }
  };

  const bakeJob = async (job) => {
    // Before anything is touched: a job from anyone who can write into Redis.
    const refused = jobProblem(job.data, where);
    if (refused) throw new UnrecoverableError(refused);
    const { input, name, out, options = {}, force = false } = job.data;
    const started = Date.now();
    let stage = 'starting';
    let fraction = 0;
    let lastPct = -1;
    let sending = Promise.resolve();
    // In order, at most one update per percent or stage.
    const send = () => {
      const pct = Math.floor(fraction * 100);
      if (pct === lastPct) return;
      lastPct = pct;
      const data = { fraction, stage, worker: id };
      sending = sending.then(() => job.updateProgress(data)).catch(() => {});
    };
    onEvent({ type: 'active', job });
    try {
      const result = await bakeMap({
        input,
        name,
        out,
        force,
        signal: stopNow.signal,
        options: jobs ? { ...options, jobs } : options,
        onStage: (s) => {
          stage = s;
          lastPct = -1;
          send();
        },
        onProgress: (f) => {
          fraction = f;
          send();
          onEvent({ type: 'progress', job, fraction: f, stage });
        },
      });
      await sending;
      return { ...result, worker: id, seconds: +((Date.now() - started) / 1000).toFixed(3) };
    } catch (err) {
      await sending;
      const reason = stopNow.signal.aborted ? `the worker ${id} was stopped` : reasonOf(err, describe);
      if (isFinal(err, input) && !stopNow.signal.aborted) throw new UnrecoverableError(reason);
      throw new Error(reason);
    }
  };

  const worker = new Worker(queueName, processor, {
    connection,
    concurrency,
    name: id,
    lockDuration: stallSeconds * 1000,
    stalledInterval: stallSeconds * 1000,
    // A map that takes its worker down a third time is failed, not passed on forever.
    maxStalledCount: 2,
    autorun: false,
  });

  let connected = true;
  worker.on('error', (err) => {
    // One line per outage; BullMQ reconnects by itself.
    if (!connected) return;
    connected = false;
    onEvent({ type: 'connection-lost', message: `lost Redis at ${shown} (${describeError(err)}); retrying` });
  });
  worker.on('ready', () => {
    if (!connected) onEvent({ type: 'connection-back', message: `Redis at ${shown} is back` });
    connected = true;
  });
  worker.on('completed', (job, result) => onEvent({ type: 'completed', job, result }));
  worker.on('failed', (job, err) => {
    if (!job) return;
    const final =
      err instanceof UnrecoverableError ||
      err.name === 'UnrecoverableError' ||
      job.attemptsMade >= (job.opts.attempts || 1);
    onEvent({ type: final ? 'failed' : 'retrying', job, reason: err.message });
  });
  worker.run().catch((err) => onEvent({ type: 'connection-lost', message: `worker stopped: ${describeError(err)}` }));
  await worker.waitUntilReady();
  return {
    worker,
    id,
    shown,
    roots: where,
    close: () => worker.close(),
    // Bakes under way stop and leave nothing; their jobs go back to the
    // queue as they were, the attempt not counted, for any worker to take.
    stopNow: async () => {
      // Takes no next job meanwhile.
      await worker.pause(true).catch(() => {});
      const under = [...active.values()];
      const handing = under.map(({ job, token }) => job.moveToWait(token).catch(() => {}));
      stopNow.abort(new DOMException(`the worker ${id} was stopped`, 'AbortError'));
      // The stopped bakes remove their temporary folders before this returns.
      await Promise.all([...handing, ...under.map((a) => a.baking.catch(() => {}))]);
    },
  };
}

module.exports = { startWorker, isFinal, DEFAULT_STALL_SECONDS };
