'use strict';
// orbisene batch INPUT… --out DIR: many maps with the same options, here or
// through a Redis job queue.
const path = require('node:path');
const checks = require('../checks');
const { parseArgs, checkOption, asUsage, withFlag, UsageError } = require('./args');
const { progressBar } = require('./progress');
const { stopOnSignals } = require('./errors');
const { printable } = require('../util/text');
const bakeCommand = require('./bake');

const USAGE = `Usage: orbisene batch INPUT... --out DIR [options]

Bakes every map given (files, folders: the .hdr and .exr files in them, or
globs such as 'library/**/*.exr') into DIR/<name>/, as orbisene bake would.
A map whose bake.json records the same input content, options and package
version is skipped, so an interrupted batch can be run again. A bad map fails
its own entry only; the exit status is non-zero when any entry failed.
DIR/batch.json reports every entry.

Options:
  --out DIR            output folder (default ./out)
  --force              bake every map again, even when its bake is current
  --concurrency N      maps baked at the same time here (default 2 up to
                       --size 2048, where a second bake fills the pool's
                       idle moments; 1 above, where one fills it)
  --queue URL          put one job per map on the BullMQ queue at URL
                       (redis://HOST:PORT) for orbisene worker to bake
  --wait               with --queue: follow the jobs and report as a local
                       batch does
  --queue-name NAME    the queue's name (default orbisene)
  --retry-delay S      with --queue: seconds before a failed bake is tried
                       again, doubled each time, 4 tries in all (default 10)
  --quiet              no progress bar
  -h, --help           this text

Bake options, the same for every map: --engines, --engine-face-size, --filter, --size, --levels,
--clamp, --jobs, --diffuse-size, --lut-size, --ktx-format, --ktx-compress, --exposure, --tonemap,
--preview-size, --max-pixels
(see orbisene bake --help).`;

const OPTIONS = {
  defaults: bakeCommand.options.defaults,
  flags: { ...bakeCommand.options.flags, '--wait': 'wait' },
  numbers: { ...bakeCommand.options.numbers, '--concurrency': 'concurrency', '--retry-delay': 'retryDelay' },
  texts: { ...bakeCommand.options.texts, '--queue': 'queue', '--queue-name': 'queueName' },
  short: bakeCommand.options.short,
};

// Shows the whole batch: one bar on a terminal, a line per map elsewhere.
function batchProgress(stream, total, quiet) {
  const bar = !quiet && stream.isTTY ? progressBar(stream) : null;
  const active = new Map();
  let done = 0;
  let label = '';
  const draw = () => {
    if (!bar) return;
    let f = done;
    for (const a of active.values()) f += a.fraction || 0;
    bar.update(total ? Math.min(1, f / total) : 1, `${done}/${total} maps${label ? `  ${label}` : ''}`);
  };
  return {
    event(ev) {
      const name = ev.entry && ev.entry.name;
      if (ev.type === 'start') active.set(ev.index, { fraction: 0 });
      if (ev.type === 'progress' || ev.type === 'stage' || ev.type === 'start') {
        const a = active.get(ev.index) || {};
        if (ev.fraction !== undefined) a.fraction = ev.fraction;
        if (ev.stage) a.stage = ev.stage.replace(/ (with|on) .*$/, '');
        active.set(ev.index, a);
        label = printable(`${name}${ev.worker ? ` on ${ev.worker}` : ''}${a.stage ? `: ${a.stage}` : ''}`);
      }
      if (ev.type === 'connection-lost' || ev.type === 'connection-back') {
        if (bar) bar.interrupt();
        stream.write(`orbisene: ${ev.message}\n`);
        return;
      }
      if (ev.type === 'stalled') label = `${printable(name)}: its worker stopped answering; waiting for another`;
      if (ev.type === 'done') {
        active.delete(ev.index);
        done++;
        const r = ev.result;
        if (!bar && !quiet) stream.write(`[${done}/${total}] ${printable(name)}: ${r.status}${r.reason ? `: ${printable(r.reason)}` : ''}\n`);
      }
      draw();
    },
    end() {
      if (bar) bar.end();
    },
  };
}

function printSummary(report, file) {
  const { formatSummary } = require('../batch/report');
  const rel = path.relative(process.cwd(), file);
  process.stdout.write(formatSummary(report, { reportFile: printable(rel && !rel.startsWith('..') ? rel : file) }) + '\n');
}

async function run(argv) {
  const { opts, positional } = parseArgs(argv, OPTIONS);
  if (opts.help) { process.stdout.write(USAGE + '\n'); return 0; }
  if (opts.version) { process.stdout.write(require('../../package.json').version + '\n'); return 0; }
  if (!positional.length) throw new UsageError('no input given: name map files, folders or globs');
  if (opts.wait && !opts.queue) throw new UsageError('--wait needs --queue URL');
  if (opts.queueName !== undefined && !opts.queue) throw new UsageError('--queue-name needs --queue URL');
  if (opts.retryDelay !== undefined && !opts.queue) throw new UsageError('--retry-delay needs --queue URL');
  if (opts.concurrency !== undefined && opts.queue) throw new UsageError('--concurrency is for a local batch; give it to orbisene worker');
  checkOption('--concurrency', opts.concurrency, checks.integer, 1, 256);
  checkOption('--retry-delay', opts.retryDelay, checks.between, 0, 86400);

  const bakeModule = require('../bake');
  const { expandInputs } = require('../batch/inputs');
  const { BatchError } = require('../errors');
  const { makeReport, writeReport, reportProblem } = require('../batch/report');
  const { outputFolderProblem } = require('../util/files');
  const out = path.resolve(opts.out);
  // Options the same for every map, checked once before anything starts.
  const { input: _input, out: _out, force: _force, onProgress: _p, ...options } = bakeCommand.bakeOptions(opts, null);
  try {
    bakeModule.checkOptions({ ...bakeModule.DEFAULTS, ...options, out });
  } catch (err) {
    throw asUsage(err, OPTIONS);
  }
  const outProblem = outputFolderProblem(out);
  if (outProblem) {
    process.stderr.write(`orbisene: ${printable(outProblem)}\n`);
    return 2;
  }
  let entries;
  try {
    entries = await expandInputs(positional, { out });
  } catch (err) {
    if (!(err instanceof BatchError)) throw err;
    process.stderr.write(`orbisene: ${printable(err.message)}\n`);
    return 2;
  }
  // The report must be written at the end: its place is checked first.
  const reportFails = !opts.queue || opts.wait ? reportProblem(out) : null;
  if (reportFails) {
    process.stderr.write(`orbisene: ${printable(reportFails)}\n`);
    return 1;
  }
  const force = !!opts.force;
  const started = Date.now();
  const elapsed = () => (Date.now() - started) / 1000;
  const recorded = bakeModule.recordedOptions(options);

  if (!opts.queue) {
    const { runLocal } = require('../batch/run-local');
    const progress = batchProgress(process.stderr, entries.length, opts.quiet);
    // Ctrl-C stops the bakes under way (they leave nothing); a rerun does the rest.
    const stop = stopOnSignals();
    let done = 0;
    let results;
    try {
      results = await runLocal(entries, {
        out, options, force, concurrency: opts.concurrency, signal: stop.signal, describe: (err) => withFlag(err, OPTIONS),
        onEvent: (ev) => { if (ev.type === 'done') done++; progress.event(ev); },
      });
    } catch (err) {
      if (!stop.caught()) throw err;
    } finally {
      progress.end();
      stop.dispose();
    }
    if (stop.caught()) {
      process.stderr.write(`orbisene: stopped by ${stop.caught()} with ${done} of ${entries.length} maps done; the same command does the rest\n`);
      return stop.exitCode();
    }
    const report = makeReport({ entries: results, out, options: recorded, force, started, seconds: elapsed() });
    printSummary(report, writeReport(out, report));
    return report.counts.failed ? 1 : 0;
  }

  const { enqueue, follow } = require('../queue/producer');
  const { DEFAULT_QUEUE } = require('../queue/connection');
  const { QueueError } = require('../errors');
  const queueName = opts.queueName || DEFAULT_QUEUE;
  const good = entries.filter((e) => !e.reason);
  const bad = entries.filter((e) => e.reason);
  let queued;
  try {
    queued = await enqueue(good, {
      url: opts.queue,
      queueName,
      out,
      options,
      force,
      follow: !!opts.wait,
      retryDelaySeconds: opts.retryDelay,
    });
  } catch (err) {
    if (!(err instanceof QueueError)) throw err;
    process.stderr.write(`orbisene: ${err.message}\n`);
    return 1;
  }
  if (!opts.wait) {
    process.stdout.write(`Queued ${good.length} ${good.length === 1 ? 'map' : 'maps'} on queue "${queueName}" at ${queued.shown}; orbisene worker --queue URL bakes them into ${printable(out)}\n`);
    for (const e of bad) process.stdout.write(`  failed ${printable(e.name)}: ${printable(e.reason)}\n`);
    return bad.length ? 1 : 0;
  }
  const progress = batchProgress(process.stderr, entries.length, opts.quiet);
  const index = new Map(good.map((e, i) => [i, entries.indexOf(e)]));
  const results = new Array(entries.length);
  bad.forEach((e) => {
    const i = entries.indexOf(e);
    results[i] = { ...e, status: 'failed', seconds: 0 };
    progress.event({ type: 'done', index: i, entry: e, result: results[i] });
  });
  // Ctrl-C stops following; the jobs stay queued for the workers.
  const stop = stopOnSignals();
  let followed;
  try {
    followed = await follow(queued, { signal: stop.signal, onEvent: (ev) => progress.event({ ...ev, index: index.get(ev.index) }) });
  } finally {
    stop.dispose();
    progress.end();
  }
  if (stop.caught()) {
    const left = queued.jobs.length - followed.filter(Boolean).length;
    process.stderr.write(`orbisene: stopped following; ${left} ${left === 1 ? 'map is' : 'maps are'} still queued for the workers\n`);
    return stop.exitCode();
  }
  followed.forEach((r, i) => { results[index.get(i)] = r; });
  const report = makeReport({ entries: results, out, options: recorded, force, queue: queued.shown, started, seconds: elapsed() });
  printSummary(report, writeReport(out, report));
  return report.counts.failed ? 1 : 0;
}

module.exports = { name: 'batch', summaryLine: 'bake many maps, here or through a Redis job queue', usage: USAGE, options: OPTIONS, run };
