'use strict';
// Jobs written straight into the queue's Redis, as anyone who can reach it
// could: a worker bakes only inside its roots (links resolved), into map
// folders of plain names, never replaces a folder that is no bake of ours,
// refuses inputs that are not regular files at once; jobs of one map with
// other options wait for each other; a worker stopped by two signals hands
// its job back without spending an attempt. A real redis-server, real
// worker processes.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { SMALL, writeMaps, runCli, assertCompleteBake } = require('../helpers/cli');
const { holdAfter } = require('../helpers/hold-writing');
const { startRedis } = require('../helpers/redis');

const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-qhostile-')));
const root = path.join(work, 'root');
const outside = path.join(work, 'outside');
let redis;
const running = new Set();
function worker(args, env) {
  const run = runCli(['worker', '--queue', redis.url, '--stall-timeout', '3', ...args], { env, cwd: work });
  running.add(run.child);
  run.child.on('exit', () => running.delete(run.child));
  run.catch(() => {});
  return run;
}
const started = (w) => new Promise((resolve) => {
  const onData = (c) => { if (String(c).includes('takes jobs')) { w.child.stdout.off('data', onData); resolve(); } };
  w.child.stdout.on('data', onData);
});
test.before(async () => { redis = await startRedis(); });
test.afterEach(() => { for (const child of running) child.kill('SIGKILL'); });
test.after(async () => {
  if (redis) await redis.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

const bakeOptions = { size: 128, lutSize: 16, diffuseSize: 32 };

// Every entry below dir with its content's hash, links as where they lead (a FIFO is not read).
function snapshot(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      const rel = path.relative(dir, full);
      if (e.isSymbolicLink()) out[rel] = `-> ${fs.readlinkSync(full)}`;
      else if (e.isDirectory()) { out[`${rel}/`] = true; walk(full); } else if (!e.isFile()) out[rel] = 'not a file';
      else out[rel] = crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex');
    }
  };
  walk(dir);
  return out;
}

// Resolves with the job once it is failed or completed (or null after `ms`).
async function settled(queue, id, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const state = await queue.getJobState(id);
    // Read once it has settled: a job read before may predate its last attempt.
    if (state === 'failed' || state === 'completed') return { job: await queue.getJob(id), state };
    await new Promise((r) => setTimeout(r, 100));
  }
  return null;
}

test('hostile jobs: outside the roots, names that are no plain file name, foreign folders, non-files: refused at once, nothing touched', { timeout: 300000 }, async () => {
  const { Queue } = require('bullmq');
  const lib = path.join(root, 'lib');
  const out = path.join(root, 'out');
  writeMaps(lib, ['a.hdr']);
  writeMaps(outside, ['outside.hdr']);
  fs.mkdirSync(path.join(outside, 'victim'));
  fs.writeFileSync(path.join(outside, 'victim', 'precious.txt'), 'keep me');
  fs.writeFileSync(path.join(outside, 'victim.txt'), 'keep me too');
  fs.mkdirSync(path.join(out, 'notes'), { recursive: true });
  fs.writeFileSync(path.join(out, 'notes', 'mine.txt'), 'not a bake');
  fs.writeFileSync(path.join(out, 'plain-file'), 'a file where a map folder would go');
  // A bake of ours with a file of someone else's added to it.
  const mixed = runCli(['bake', '--out', path.join(out, 'mixed'), '--quiet', ...SMALL]);
  assert.equal((await mixed).status, 0);
  fs.writeFileSync(path.join(out, 'mixed', 'README.txt'), 'added by hand');
  fs.symlinkSync(outside, path.join(root, 'link-out'));
  fs.symlinkSync(path.join(outside, 'victim'), path.join(out, 'evil'));
  // A link to a folder outside that does not exist yet: a bake through it would make it.
  fs.symlinkSync(path.join(outside, 'not-yet'), path.join(root, 'dangling'));
  fs.symlinkSync(path.join(root, 'loop-b'), path.join(root, 'loop-a'));
  fs.symlinkSync(path.join(root, 'loop-a'), path.join(root, 'loop-b'));
  spawnSync('mkfifo', [path.join(lib, 'pipe.hdr')]);
  const before = { root: snapshot(root), outside: snapshot(outside) };

  const w = worker(['--root', root, '--queue-name', 'hostile']);
  await started(w);
  const queue = new Queue('hostile', { connection: { host: '127.0.0.1', port: redis.port } });
  const a = path.join(lib, 'a.hdr');
  const cases = [
    [{ input: a, name: 'victim', out: outside, force: true }, /output folder \S+outside lies outside the worker's roots/],
    [{ input: a, name: 'victim.txt', out: outside, force: true }, /output folder \S+outside lies outside the worker's roots/],
    [{ input: path.join(outside, 'outside.hdr'), name: 'x', out, force: false }, /input \S+outside\.hdr lies outside the worker's roots/],
    [{ input: '/etc/passwd', name: 'x', out }, /input \/etc\/passwd lies outside the worker's roots/],
    [{ input: a, name: 'victim', out: path.join(root, 'link-out'), force: true }, /output folder \S+link-out \(it leads to \S+outside\) lies outside the worker's roots/],
    [{ input: a, name: 'evil', out, force: true }, /map folder \S+evil \(it leads to \S+victim\) lies outside the worker's roots/],
    [{ input: a, name: 'x', out: path.join(root, 'dangling', 'deeper') }, /output folder \S+deeper \(it leads to \S+not-yet\/deeper\) lies outside the worker's roots/],
    [{ input: a, name: 'x', out: path.join(root, 'loop-a', 'x') }, /output folder \S+loop-a\/x leads through a loop of links/],
    [{ input: a, name: '../outside', out, force: true }, /map name "\.\.\/outside" is not a plain file name/],
    [{ input: a, name: 'sub/x', out }, /map name "sub\/x" is not a plain file name/],
    [{ input: a, name: '..', out, force: true }, /map name "\.\." names no folder/],
    [{ input: a, name: '.', out, force: true }, /map name "\." names no folder/],
    [{ input: a, name: '', out }, /map name "" names no folder/],
    [{ input: a, name: 'batch.json', out }, /map name "batch\.json" is the batch's own report/],
    [{ input: a, name: '.orbisene-work', out, force: true }, /map name "\.orbisene-work" starts with \.orbisene-/],
    [{ input: 'lib/a.hdr', name: 'x', out }, /input lib\/a\.hdr is not an absolute path/],
    [{ input: a, name: 'x', out: 'out' }, /output folder out is not an absolute path/],
    [{ input: a, name: 'x', out, options: [1] }, /bake options are not an object/],
    [{ input: a, name: 'x', out, force: 'yes' }, /force is not true or false/],
    [{ input: a, out }, /holds no input, name and output folder/],
    [{ input: a, name: 'notes', out, force: true }, /notes holds files but no orbisene bake; it is left as it is/],
    [{ input: a, name: 'mixed', out, force: true }, /mixed holds files that its bake\.json does not list \(README\.txt\); it is left as it is/],
    [{ input: a, name: 'plain-file', out, force: true }, /plain-file is a file, not a folder of an orbisene bake; it is left as it is/],
    [{ input: path.join(lib, 'pipe.hdr'), name: 'pipe', out }, /pipe\.hdr: is a named pipe \(FIFO\), not an image file/],
  ];
  const ids = [];
  for (const [data, reason] of cases) {
    const job = await queue.add('bake', { options: bakeOptions, ...data }, { attempts: 4, backoff: { type: 'fixed', delay: 200 } });
    ids.push({ id: job.id, data, reason });
  }
  for (const { id, data, reason } of ids) {
    const what = JSON.stringify(data);
    const end = await settled(queue, id);
    assert.ok(end, `${what}: not settled`);
    assert.equal(end.state, 'failed', what);
    // At once: the first attempt is the last.
    assert.equal(end.job.attemptsMade, 1, `${what}: tried again`);
    assert.match(end.job.failedReason, reason, what);
    assert.ok(!end.job.failedReason.includes('\n'), `${what}: one line`);
  }
  await queue.close();
  w.child.kill('SIGTERM');
  assert.equal((await w).status, 0);
  assert.deepEqual(snapshot(outside), before.outside, 'nothing outside the roots touched');
  assert.deepEqual(snapshot(root), before.root, 'nothing inside them touched either');
});

test('a worker whose root is / still refuses at once what cannot be an input or an output, and goes on', { timeout: 300000, skip: process.platform !== 'linux' && 'needs /proc' }, async () => {
  const { Queue } = require('bullmq');
  const lib = path.join(root, 'wide-lib');
  const out = path.join(root, 'wide-out');
  writeMaps(lib, ['fine.hdr']);
  const w = worker(['--root', '/', '--queue-name', 'wide']);
  await started(w);
  const queue = new Queue('wide', { connection: { host: '127.0.0.1', port: redis.port } });
  const fine = path.join(lib, 'fine.hdr');
  const cases = [
    [{ input: '/dev/zero', name: 'zero', out }, /\/dev\/zero: is a character device, not an image file/],
    [{ input: '/proc/self/status', name: 'status', out }, /\/proc\/self\/status: is a file of the kernel's \/proc, not an image file/],
    [{ input: fine, name: 'fine', out: '/proc/orbisene-out' }, /\/proc\/orbisene-out is on the kernel's \/proc, which cannot hold output files/],
    [{ input: fine, name: 'fine', out: '/dev/null' }, /\/dev\/null is a character device, not a folder/],
  ];
  for (const [data, reason] of cases) {
    const job = await queue.add('bake', { options: bakeOptions, ...data }, { attempts: 4, backoff: { type: 'fixed', delay: 200 } });
    const end = await settled(queue, job.id, 30000);
    assert.equal(end && end.state, 'failed', JSON.stringify(data));
    assert.equal(end.job.attemptsMade, 1, JSON.stringify(data));
    assert.match(end.job.failedReason, reason);
  }
  // Still taking jobs.
  const good = await queue.add('bake', { input: fine, name: 'fine', out, options: bakeOptions });
  assert.equal((await settled(queue, good.id)).state, 'completed');
  await queue.close();
  w.child.kill('SIGTERM');
  assert.equal((await w).status, 0);
  assertCompleteBake(path.join(out, 'fine'));
});

test('jobs of one map with other options wait for each other: both bake at the first try, the folder holds one of them whole', { timeout: 300000 }, async () => {
  const { Queue } = require('bullmq');
  const lib = path.join(root, 'race-lib');
  const out = path.join(root, 'race-out');
  writeMaps(lib, ['sky.hdr']);
  const queue = new Queue('race', { connection: { host: '127.0.0.1', port: redis.port } });
  const jobs = [];
  for (const exposure of [0, 1, 2, 3]) {
    jobs.push(await queue.add('bake', { input: path.join(lib, 'sky.hdr'), name: 'sky', out, options: { ...bakeOptions, exposure }, force: true }, { attempts: 4 }));
  }
  // Both workers take two jobs at once: four bakes of one map together.
  const ws = [worker(['--root', root, '--queue-name', 'race', '--concurrency', '2']), worker(['--root', root, '--queue-name', 'race', '--concurrency', '2'])];
  for (const j of jobs) {
    const end = await settled(queue, j.id, 120000);
    assert.equal(end && end.state, 'completed', `${j.id}: ${end && end.job.failedReason}`);
    assert.equal(end.job.attemptsMade, 1, `${j.id}: needed another try`);
  }
  await queue.close();
  for (const w of ws) w.child.kill('SIGTERM');
  await Promise.all(ws);
  assert.deepEqual(fs.readdirSync(out), ['sky']);
  assertCompleteBake(path.join(out, 'sky'));
});

test('a worker stopped by two signals hands its job back: no attempt spent, another worker bakes it', { timeout: 300000 }, async () => {
  const { Queue } = require('bullmq');
  const lib = path.join(root, 'stop-lib');
  const out = path.join(root, 'stop-out');
  writeMaps(lib, ['iris.hdr']);
  const queue = new Queue('handback', { connection: { host: '127.0.0.1', port: redis.port } });
  const first = worker(['--root', root, '--queue-name', 'handback'], holdAfter(5));
  const held = new Promise((resolve) => {
    const onData = (c) => { if (String(c).includes('orbisene-test: holding')) resolve(); };
    first.child.stderr.on('data', onData);
  });
  const job = await queue.add('bake', { input: path.join(lib, 'iris.hdr'), name: 'iris', out, options: bakeOptions }, { attempts: 2 });
  await held;
  first.child.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 200));
  const t0 = Date.now();
  first.child.kill('SIGTERM');
  const stopped = await first;
  assert.equal(stopped.status, 143, stopped.stdout + stopped.stderr);
  assert.ok(Date.now() - t0 < 3000, `ended ${Date.now() - t0} ms after the second signal`);
  const back = await queue.getJob(job.id);
  assert.equal(await back.getState(), 'waiting', 'back in the queue');
  assert.equal(back.attemptsMade, 0, 'no attempt spent');
  assert.ok(!fs.existsSync(path.join(out, 'iris')));

  const second = worker(['--root', root, '--queue-name', 'handback']);
  const end = await settled(queue, job.id);
  assert.equal(end && end.state, 'completed');
  assert.equal(end.job.attemptsMade, 1);
  await queue.close();
  second.child.kill('SIGTERM');
  await second;
  assertCompleteBake(path.join(out, 'iris'));
  assert.deepEqual(fs.readdirSync(out), ['iris']);
});
