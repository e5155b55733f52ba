'use strict';
// orbisene worker --queue URL: bakes the jobs of queued batches until stopped.
const checks = require('../checks');
const { parseArgs, checkOption, withFlag, UsageError } = require('./args');
const bakeCommand = require('./bake');
const { onStop, onForce } = require('./signals');
const { printable } = require('../util/text');

const USAGE = `Usage: orbisene worker --queue URL [options]

Takes bake jobs from the BullMQ queue at URL (redis://HOST:PORT) that
orbisene batch --queue filled, and bakes each map in this process. Every
machine running a worker must see the input and output folders at the same
paths (a shared file system). A job whose input or output folder lies
outside the worker's roots (links resolved) is refused: anyone who can
write into the Redis server can queue one. Runs until stopped: Ctrl-C or SIGTERM finishes
the bakes under way and stops; a second one stops them and ends the process
within a second (nothing of them is left; their jobs go back to the queue,
no attempt spent, for any worker to take).

Options:
  --queue URL          the Redis server of the queue (required)
  --root DIR           a folder the jobs may read inputs from and bake into,
                       subfolders included; repeat it for more (default:
                       the working folder)
  --concurrency N      maps baked at the same time (default 1; 2 to 4
                       overlap one map's files with the next one's filtering)
  --queue-name NAME    the queue's name (default orbisene)
  --stall-timeout S    seconds after which the job of a worker that stopped
                       answering is handed to another (default 30)
  --jobs N             threads of the native calls of each bake
  -h, --help           this text`;

const OPTIONS = {
  flags: {},
  numbers: { '--concurrency': 'concurrency', '--stall-timeout': 'stallSeconds', '--jobs': 'jobs' },
  texts: { '--queue': 'queue', '--queue-name': 'queueName' },
  lists: { '--root': 'roots' },
};

// Job data comes from anyone who can write into Redis: printed escaped.
function line(stream, text) {
  stream.write(`${new Date().toISOString().slice(11, 19)} ${printable(text)}\n`);
}

async function run(argv) {
  const { opts, positional } = parseArgs(argv, OPTIONS);
  if (opts.help) { process.stdout.write(USAGE + '\n'); return 0; }
  if (opts.version) { process.stdout.write(require('../../package.json').version + '\n'); return 0; }
  if (positional.length) throw new UsageError(`worker takes no inputs, got ${positional.join(' ')}`);
  if (!opts.queue) throw new UsageError('--queue URL is required');
  checkOption('--concurrency', opts.concurrency, checks.integer, 1, 256);
  checkOption('--jobs', opts.jobs, checks.integer, 1, 256);
  checkOption('--stall-timeout', opts.stallSeconds, checks.between, 1, 86400);

  const { startWorker, DEFAULT_STALL_SECONDS } = require('../queue/worker');
  const { DEFAULT_QUEUE } = require('../queue/connection');
  const { QueueError } = require('../errors');
  const queueName = opts.queueName || DEFAULT_QUEUE;
  const concurrency = opts.concurrency || 1;
  const stallSeconds = opts.stallSeconds || DEFAULT_STALL_SECONDS;
  const out = process.stdout;
  const onEvent = (ev) => {
    const d = ev.job && ev.job.data;
    if (ev.type === 'active') line(out, `baking ${d.name} (${d.input})`);
    else if (ev.type === 'completed') line(out, `${ev.result.status} ${d.name} in ${ev.result.seconds.toFixed(1)} s`);
    else if (ev.type === 'failed') line(out, `failed ${d.name}: ${ev.reason}`);
    else if (ev.type === 'retrying') line(out, `failed ${d.name}, to be tried again later (attempt ${ev.job.attemptsMade} of ${ev.job.opts.attempts}): ${ev.reason}`);
    else if (ev.message) line(process.stderr, `orbisene: ${ev.message}`);
  };
  let handle;
  try {
    // A job's failure names the bake's options by their flags, as the batch that queued it took them.
    const describe = (err) => withFlag(err, bakeCommand.options);
    const roots = opts.roots && opts.roots.length ? opts.roots : [process.cwd()];
    const jobs = opts.jobs || null;
    handle = await startWorker({ url: opts.queue, queueName, concurrency, stallSeconds, jobs, roots, onEvent, describe });
  } catch (err) {
    if (!(err instanceof QueueError)) throw err;
    process.stderr.write(`orbisene: ${err.message}\n`);
    return 1;
  }
  const rootList = handle.roots.map((r) => r.real).join(', ');
  line(out, `worker ${handle.id} takes jobs from queue "${queueName}" at ${handle.shown} (concurrency ${concurrency}, stall timeout ${stallSeconds} s, roots ${rootList})`);
  return new Promise((resolve) => {
    onStop((signal) => {
      line(out, `${signal}: finishing the bakes under way, then stopping (again to stop them)`);
      handle.close().then(() => resolve(0), () => resolve(1));
    });
    // The process ends right after this, within a second.
    onForce((signal) => {
      line(out, `${signal} again: stopping the bakes under way; their jobs go back to the queue`);
      return handle.stopNow();
    });
  });
}

module.exports = { name: 'worker', summaryLine: 'bake the jobs of a queued batch', usage: USAGE, options: OPTIONS, run };
