'use strict';
// A queued batch on a real redis-server with three worker processes, one of
// them SIGKILLed in the middle of a bake.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { SMALL, writeMaps, runCli, assertSameBake, assertCompleteBake } = require('../helpers/cli');
const { holdAfter } = require('../helpers/hold-writing');
const { startRedis } = require('../helpers/redis');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-queue-'));
let redis;
// Workers still running when a test fails are ended with it.
const running = new Set();
function worker(args, env) {
  // The jobs' folders are all under work: the workers' one root.
  const run = runCli(['worker', '--queue', redis.url, '--root', work, ...args], { env });
  running.add(run.child);
  run.child.on('exit', () => running.delete(run.child));
  run.catch(() => {});
  return run;
}
test.before(async () => { redis = await startRedis(); });
test.afterEach(() => { for (const child of running) child.kill('SIGKILL'); });
test.after(async () => {
  if (redis) await redis.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

// Short, so that the killed worker's job comes back within seconds.
const STALL = ['--stall-timeout', '3'];

test('six maps, one broken, on three workers, one killed mid-bake: each good map lands once, whole, as a local bake', { timeout: 300000 }, async () => {
  const { Queue, QueueEvents } = require('bullmq');
  const lib = path.join(work, 'lib');
  const good = ['alps.hdr', 'beach.exr', 'city.hdr', 'dunes.hdr', 'fjord.exr'];
  writeMaps(lib, good);
  // A header, then no pixels.
  fs.writeFileSync(path.join(lib, 'broken.hdr'), '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 64 +X 128\n');
  const out = path.join(work, 'queued');
  const connection = { host: '127.0.0.1', port: redis.port };

  const ready = (w) => new Promise((resolve) => {
    const onData = (c) => { if (String(c).includes('takes jobs')) { w.child.stdout.off('data', onData); resolve(); } };
    w.child.stdout.on('data', onData);
  });
  const events = new QueueEvents('orbisene', { connection, lastEventId: '0-0' });
  await events.waitUntilReady();
  const stalled = new Set();
  events.on('stalled', ({ jobId }) => stalled.add(jobId));

  // The first worker stops in the middle of writing its first good map (a
  // test hold: its files are still in staging) and is killed there; only
  // then do the other two start, so the kill never races a finished bake.
  const first = worker(STALL, holdAfter(5));
  await ready(first);
  const held = new Promise((resolve) => {
    const onData = (c) => { if (String(c).includes('orbisene-test: holding')) { first.child.stderr.off('data', onData); resolve(); } };
    first.child.stderr.on('data', onData);
  });
  const batchRun = runCli(['batch', lib, '--out', out, ...SMALL, '--queue', redis.url, '--wait']);
  await held;
  const victim = { w: first, pid: first.child.pid };
  first.child.kill('SIGKILL');
  assert.equal((await first).signal, 'SIGKILL');
  const others = [worker(STALL), worker(STALL)];
  const workers = [first, ...others];

  const batch = await batchRun;
  await events.close();
  for (const w of others) w.child.kill('SIGTERM');
  const ended = await Promise.all(others);
  ended.forEach((e) => assert.equal(e.status, 0, e.stderr));

  // The batch: five baked, the broken one failed with its reason.
  assert.equal(batch.status, 1, batch.stderr);
  assert.match(batch.stdout, /^6 maps: 5 baked, 0 skipped, 1 failed in /m);
  const report = JSON.parse(fs.readFileSync(path.join(out, 'batch.json'), 'utf8'));
  assert.deepEqual(Object.fromEntries(report.entries.map((e) => [e.name, e.status])), { alps: 'baked', beach: 'baked', broken: 'failed', city: 'baked', dunes: 'baked', fjord: 'baked' });
  assert.match(report.entries.find((e) => e.name === 'broken').reason, /broken\.hdr: /);
  // The killed worker's job was handed on after the stall timeout.
  assert.equal(stalled.size, 1, `one job came back from the killed worker: ${[...stalled].join(', ')}`);
  for (const e of report.entries.filter((x) => x.status === 'baked')) assert.notEqual(Number(String(e.worker).split(':').pop()), victim.pid, e.name);

  // Baked exactly once: one "baked" line per good map over all workers; the
  // bad map was not tried again.
  const lines = (await Promise.all(workers)).flatMap((w) => w.stdout.split('\n'));
  for (const name of ['alps', 'beach', 'city', 'dunes', 'fjord']) {
    assert.equal(lines.filter((l) => new RegExp(`\\b(baked|skipped) ${name} in `).test(l)).length, 1, `${name}:\n${lines.join('\n')}`);
  }
  assert.equal(lines.filter((l) => / failed broken/.test(l)).length, 1, lines.join('\n'));
  assert.ok(!lines.some((l) => /broken, to be tried again/.test(l)), 'a bad input is not tried again');

  // Nothing half-written: the map folders, whole, and the report.
  assert.deepEqual(fs.readdirSync(out).sort(), ['alps', 'batch.json', 'beach', 'city', 'dunes', 'fjord']);
  for (const name of ['alps', 'beach', 'city', 'dunes', 'fjord']) assertCompleteBake(path.join(out, name));

  // The queue is empty afterwards.
  const queue = new Queue('orbisene', { connection });
  const counts = await queue.getJobCounts('wait', 'active', 'delayed', 'completed', 'failed', 'paused', 'prioritized', 'waiting-children');
  await queue.close();
  assert.deepEqual(Object.values(counts), [0, 0, 0, 0, 0, 0, 0, 0], JSON.stringify(counts));

  // The same files as a local batch of the same six maps and as orbisene bake.
  const local = path.join(work, 'local');
  const localRun = await runCli(['batch', lib, '--out', local, ...SMALL]);
  assert.equal(localRun.status, 1, localRun.stderr);
  const singles = await Promise.all(good.map((file) => {
    const name = path.basename(file, path.extname(file));
    return runCli(['bake', path.join(lib, file), '--out', path.join(work, 'single', name), '--quiet', ...SMALL]).then((r) => ({ name, r }));
  }));
  for (const { name, r } of singles) {
    assert.equal(r.status, 0, r.stderr);
    assertSameBake(path.join(out, name), path.join(local, name));
    assertSameBake(path.join(out, name), path.join(work, 'single', name));
  }
});

test('a failure that may pass is tried again after its delay; the queued batch then ends clean', { timeout: 300000 }, async () => {
  const lib = path.join(work, 'retry');
  writeMaps(lib, ['gale.hdr', 'haze.hdr']);
  const out = path.join(work, 'retry-out');
  // A file where the bakes' work folder goes: every try fails until it is
  // gone, which happens once each map has failed once.
  fs.mkdirSync(out);
  const blocker = path.join(out, '.orbisene-work');
  fs.writeFileSync(blocker, 'in the way');
  const w0 = worker([...STALL, '--queue-name', 'retries']);
  let log = '';
  let removed = false;
  w0.child.stdout.on('data', (c) => {
    log += c;
    // Once: the next tries make the work folder there themselves.
    if (!removed && /failed gale, to be tried/.test(log) && /failed haze, to be tried/.test(log)) {
      removed = true;
      fs.rmSync(blocker);
    }
  });
  const batch = await runCli(['batch', lib, '--out', out, ...SMALL, '--queue', redis.url, '--queue-name', 'retries', '--wait', '--retry-delay', '0.5']);
  w0.child.kill('SIGTERM');
  const w = await w0;
  assert.equal(batch.status, 0, `${batch.stdout}\n${batch.stderr}\n${w.stdout}`);
  assert.match(w.stdout, /failed gale, to be tried again later \(attempt 1 of 4\): EEXIST: /, w.stdout);
  assert.match(w.stdout, /failed haze, to be tried again later \(attempt 1 of 4\): EEXIST: /, w.stdout);
  const report = JSON.parse(fs.readFileSync(path.join(out, 'batch.json'), 'utf8'));
  assert.deepEqual(report.entries.map((e) => [e.name, e.status]), [['gale', 'baked'], ['haze', 'baked']], w.stdout);
  assert.deepEqual(fs.readdirSync(out).sort(), ['batch.json', 'gale', 'haze'], w.stdout);
  for (const name of ['gale', 'haze']) assertCompleteBake(path.join(out, name));
});

test('a worker told twice to stop drops its bake, leaves nothing, and the job goes to the next worker', { timeout: 300000 }, async () => {
  const { QueueEvents } = require('bullmq');
  const lib = path.join(work, 'stop');
  writeMaps(lib, ['iris.hdr']);
  const out = path.join(work, 'stop-out');
  const queueArgs = ['--queue-name', 'stops'];
  const first = worker([...STALL, ...queueArgs]);
  const events = new QueueEvents('stops', { connection: { host: '127.0.0.1', port: redis.port }, lastEventId: '0-0' });
  await events.waitUntilReady();
  let signalled = false;
  events.on('progress', ({ data }) => {
    if (signalled || !data || !(data.fraction > 0 && data.fraction < 1)) return;
    signalled = true;
    // Two kinds: two signals of one kind may arrive as one.
    first.child.kill('SIGTERM');
    first.child.kill('SIGINT');
  });
  const batch = runCli(['batch', lib, '--out', out, ...SMALL, '--queue', redis.url, ...queueArgs, '--wait', '--retry-delay', '0.5']);
  const stopped = await first;
  await events.close();
  assert.ok(signalled, 'the worker was signalled while baking');
  // The two may arrive in either order: the second one's code is the exit status.
  const again = /(SIGINT|SIGTERM) again: stopping the bakes under way/.exec(stopped.stdout);
  assert.ok(again, stopped.stdout + stopped.stderr);
  assert.equal(stopped.status, { SIGINT: 130, SIGTERM: 143 }[again[1]], stopped.stdout + stopped.stderr);
  assert.doesNotMatch(stopped.stdout, /baked iris/);
  // Nothing of the dropped bake is left.
  assert.ok(!fs.existsSync(path.join(out, 'iris')) && !fs.existsSync(path.join(out, '.orbisene-work')), String(fs.existsSync(out) && fs.readdirSync(out)));

  const second = worker([...STALL, ...queueArgs]);
  const done = await batch;
  second.child.kill('SIGTERM');
  const next = await second;
  assert.equal(done.status, 0, done.stdout + done.stderr);
  assert.match(next.stdout, /baked iris in /);
  assert.deepEqual(fs.readdirSync(out).sort(), ['batch.json', 'iris']);
  assertCompleteBake(path.join(out, 'iris'));
});
