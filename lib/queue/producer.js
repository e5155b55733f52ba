'use strict';
// The producing side of a queued batch: one BullMQ job per map, and, when
// asked, following the jobs to their end through the queue's events.
const crypto = require('node:crypto');

const { checkRedis, describeError, DEFAULT_QUEUE } = require('./connection');
const { sameRecord } = require('../batch/state');

// Failures that may pass (a full disk, a lost file server) are tried again
// after 10, 20 and 40 s by default; a bad input fails at once (the worker
// marks it).
const ATTEMPTS = 4;
const RETRY_DELAY_SECONDS = 10;
// Jobs nobody follows are removed once done; failed ones stay a week to be seen.
const KEEP_FAILED_SECONDS = 7 * 24 * 3600;
const POLL_MS = 2000;

// One id per map, output folder and options: the same batch queued twice
// while it runs does not bake a map twice.
function jobIdOf({ out, name, options, force }) {
  const key = JSON.stringify([out, name, JSON.stringify(options), !!force]);
  return `bake-${crypto.createHash('sha256').update(key).digest('hex').slice(0, 32)}`;
}

function openQueue(connection, queueName) {
  const { Queue } = require('bullmq');
  const queue = new Queue(queueName, { connection });
  queue.on('error', () => {});
  return queue;
}

async function lastEventIdOf(connection, key) {
  const { Redis } = require('ioredis');
  const client = new Redis({ ...connection, maxRetriesPerRequest: 2 });
  client.on('error', () => {});
  try {
    const last = await client.xrevrange(key, '+', '-', 'COUNT', 1);
    return last.length ? last[0][0] : '0-0';
  } finally {
    client.disconnect();
  }
}

/**
 * Puts one job per entry on the queue. Entries: [{ input, name }]; the rest
 * is the same for every map. Resolves with { jobs: [{ id, entry }], shown, connection }.
 * A job of the same map and options that is still waiting or running is
 * followed instead of added again; a finished one is replaced.
 */
async function enqueue(
  entries,
  {
    url,
    queueName = DEFAULT_QUEUE,
    out,
    options,
    force = false,
    follow = false,
    retryDelaySeconds = RETRY_DELAY_SECONDS,
  },
) {
  const backoff = { type: 'exponential', delay: Math.round(retryDelaySeconds * 1000) };
  const { options: connection, shown } = await checkRedis(url);
  const queue = openQueue(connection, queueName);
  try {
    const keep = follow
      ? { removeOnComplete: { age: 24 * 3600 }, removeOnFail: { age: KEEP_FAILED_SECONDS } }
      : { removeOnComplete: true, removeOnFail: { age: KEEP_FAILED_SECONDS } };
    const jobs = [];
    const add = [];
    for (const entry of entries) {
      const data = { input: entry.input, name: entry.name, out, options, force: !!force };
      const id = jobIdOf(data);
      const existing = await queue.getJob(id);
      if (existing) {
        const state = await existing.getState();
        if (state === 'completed' || state === 'failed' || !sameRecord(existing.data, data))
          await existing.remove().catch(() => {});
        else {
          jobs.push({ id, entry });
          continue;
        }
      }
      add.push({ name: 'bake', data, opts: { jobId: id, attempts: ATTEMPTS, backoff, ...keep } });
      jobs.push({ id, entry });
    }
    // Events after this point are read by follow(); taken before adding.
    const lastEventId = await lastEventIdOf(connection, queue.keys.events);
    if (add.length) await queue.addBulk(add);
    return { jobs, shown, connection, queueName, lastEventId };
  } finally {
    await queue.close();
  }
}

/**
 * Follows the jobs of enqueue() until each one is done, removes them from
 * the queue, and resolves with [{ ...entry, status, seconds, worker, reason }]
 * in the order of `jobs`. onEvent({ type: 'progress' | 'done' | 'stalled', entry, ... }).
 */
async function follow({ jobs, connection, queueName, lastEventId, shown }, { onEvent = () => {}, signal } = {}) {
  const { QueueEvents } = require('bullmq');
  const queue = openQueue(connection, queueName);
  const events = new QueueEvents(queueName, { connection, lastEventId });
  // One line per outage; the clients reconnect by themselves.
  let lost = false;
  let stopped = false;
  const onError = (err) => {
    if (lost || stopped) return;
    lost = true;
    onEvent({ type: 'connection-lost', message: `lost Redis at ${shown} (${describeError(err)}); retrying` });
  };
  events.on('error', onError);
  queue.on('error', onError);
  const byId = new Map(jobs.map((j, i) => [j.id, { ...j, index: i }]));
  const removals = [];
  const results = new Array(jobs.length);
  let left = jobs.length;
  let finish;
  const allDone = new Promise((resolve) => { finish = resolve; });
  if (!left) finish();

  const settle = (id, result) => {
    const j = byId.get(id);
    if (!j || results[j.index]) return;
    results[j.index] = { ...j.entry, ...result };
    onEvent({ type: 'done', index: j.index, entry: j.entry, result: results[j.index] });
    removals.push(queue.remove(id).catch(() => {}));
    if (--left === 0) finish();
  };
  const completed = (id, value) => {
    const v = value && typeof value === 'object' ? value : {};
    settle(id, { status: v.status === 'skipped' ? 'skipped' : 'baked', seconds: v.seconds || 0, worker: v.worker, ...(Array.isArray(v.warnings) ? { warnings: v.warnings } : {}) });
  };
  const failed = (id, reason, job) => settle(id, { status: 'failed', seconds: job && job.finishedOn && job.processedOn ? (job.finishedOn - job.processedOn) / 1000 : 0, reason: reason || 'failed' });

  events.on('progress', ({ jobId, data }) => {
    const j = byId.get(jobId);
    if (j && !results[j.index] && data && typeof data === 'object') onEvent({ type: 'progress', index: j.index, entry: j.entry, fraction: data.fraction, stage: data.stage, worker: data.worker });
  });
  events.on('completed', ({ jobId, returnvalue }) => {
    let value = returnvalue;
    if (typeof value === 'string') { try { value = JSON.parse(value); } catch { value = {}; } }
    completed(jobId, value);
  });
  events.on('failed', ({ jobId, failedReason }) => failed(jobId, failedReason));
  events.on('stalled', ({ jobId }) => {
    const j = byId.get(jobId);
    if (j) onEvent({ type: 'stalled', index: j.index, entry: j.entry });
  });

  // Events can be trimmed away or missed over a reconnect: the jobs' own
  // state is read now and then too.
  const poll = async () => {
    for (const [id, j] of byId) {
      if (results[j.index]) continue;
      const job = await queue.getJob(id);
      if (!job) { settle(id, { status: 'failed', seconds: 0, reason: 'the job was removed from the queue before it ended' }); continue; }
      const state = await job.getState();
      if (state === 'completed') completed(id, job.returnvalue);
      else if (state === 'failed') failed(id, job.failedReason, job);
    }
  };
  let timer = null;
  const tick = () => {
    poll().then(() => {
      if (lost && !stopped) onEvent({ type: 'connection-back', message: `Redis at ${shown} is back` });
      lost = false;
    }, (err) => { if (!stopped) onError(err); }).finally(() => { if (left && !stopped) timer = setTimeout(tick, POLL_MS); });
  };
  const onAbort = () => finish();
  if (signal) signal.addEventListener('abort', onAbort, { once: true });
  try {
    await events.waitUntilReady();
    tick();
    await allDone;
  } finally {
    stopped = true;
    if (timer) clearTimeout(timer);
    if (signal) signal.removeEventListener('abort', onAbort);
    await Promise.all(removals);
    await events.close().catch(() => {});
    await queue.close().catch(() => {});
  }
  return results;
}

module.exports = { enqueue, follow };
