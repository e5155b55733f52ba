'use strict';
// `orbisene batch` on this machine: inputs, skipping what is current, bad
// maps failing alone, the report, and a batch killed half-way that resumes.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { SMALL, writeMaps, runCli, assertSameBake, assertCompleteBake, root } = require('../helpers/cli');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-batch-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const statuses = (report) => Object.fromEntries(report.entries.map((e) => [e.name, e.status]));
const readReport = (out) => JSON.parse(fs.readFileSync(path.join(out, 'batch.json'), 'utf8'));

test('a batch bakes files, folders and globs as orbisene bake does, skips what is current and fails bad maps alone', async () => {
  const lib = path.join(work, 'lib');
  writeMaps(lib, ['a.hdr', 'b.exr', 'more/c.hdr', 'more/d.HDR', 'deep/x/e.hdr']);
  fs.writeFileSync(path.join(lib, 'broken.hdr'), '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 64 +X 128\n');
  fs.writeFileSync(path.join(lib, 'notes.txt'), 'not a map');
  const out = path.join(work, 'out');
  const inputs = ['lib', 'lib/more/c.hdr', 'lib/more/*.HDR', 'lib/**/e.hdr', 'lib/missing.exr'];

  const first = await runCli(['batch', ...inputs, '--out', out, ...SMALL, '--concurrency', '3'], { cwd: work });
  assert.equal(first.status, 1, first.stderr);
  let report = readReport(out);
  assert.deepEqual(statuses(report), { a: 'baked', b: 'baked', broken: 'failed', c: 'baked', d: 'baked', e: 'baked', missing: 'failed' });
  assert.deepEqual(report.counts, { maps: 7, baked: 5, skipped: 0, failed: 2 });
  const reasons = Object.fromEntries(report.entries.filter((e) => e.reason).map((e) => [e.name, e.reason]));
  assert.match(reasons.broken, /broken\.hdr: /);
  assert.equal(reasons.missing, 'lib/missing.exr: no such file');
  // The summary table: a row per map, then the totals.
  assert.match(first.stdout, /^broken +failed +\d+\.\d s +\S*broken\.hdr: .+$/m);
  assert.match(first.stdout, /^a +baked +\d+\.\d s$/m);
  assert.match(first.stdout, /^7 maps: 5 baked, 0 skipped, 2 failed in \d+\.\d s; report in out[/\\]batch\.json$/m);
  assert.deepEqual(fs.readdirSync(out).sort(), ['a', 'b', 'batch.json', 'c', 'd', 'e']);

  // The same files as a bake of the map on its own.
  const single = path.join(work, 'single-b');
  const alone = await runCli(['bake', path.join(lib, 'b.exr'), '--out', single, '--quiet', ...SMALL]);
  assert.equal(alone.status, 0, alone.stderr);
  assertSameBake(path.join(out, 'b'), single);
  const m = JSON.parse(fs.readFileSync(path.join(out, 'b', 'bake.json'), 'utf8'));
  assert.equal(m.inputSha256, crypto.createHash('sha256').update(fs.readFileSync(path.join(lib, 'b.exr'))).digest('hex'));
  assert.equal(m.version, require(path.join(root, 'package.json')).version);
  assert.deepEqual([m.options.size, m.options.lutSize, m.options.diffuseSize, m.options.exposure], [128, 16, 32, 0]);

  // What is current is skipped; a changed input, a missing file, a changed
  // option or --force bake again.
  const good = ['lib/a.hdr', 'lib/b.exr', 'lib/more', 'lib/deep/x/e.hdr'];
  const again = await runCli(['batch', ...good, '--out', out, ...SMALL], { cwd: work });
  assert.equal(again.status, 0, again.stderr);
  assert.deepEqual(statuses(readReport(out)), { a: 'skipped', b: 'skipped', c: 'skipped', d: 'skipped', e: 'skipped' });
  writeMaps(path.join(work, 'other'), ['x.hdr', 'y.hdr']);
  fs.copyFileSync(path.join(work, 'other', 'y.hdr'), path.join(lib, 'a.hdr'));
  fs.rmSync(path.join(out, 'c', 'sh.json'));
  const changed = await runCli(['batch', ...good, '--out', out, ...SMALL], { cwd: work });
  assert.equal(changed.status, 0, changed.stderr);
  assert.deepEqual(statuses(readReport(out)), { a: 'baked', b: 'skipped', c: 'baked', d: 'skipped', e: 'skipped' });
  assertCompleteBake(path.join(out, 'c'));
  const exposure = await runCli(['batch', 'lib/b.exr', '--out', out, ...SMALL, '--exposure', '1'], { cwd: work });
  assert.deepEqual(statuses(readReport(out)), { b: 'baked' }, exposure.stderr);
  // What a bake adjusted is in the report.
  const { writeHdr } = require('../../lib/formats/hdr');
  fs.writeFileSync(path.join(work, 'wide.hdr'), writeHdr({ width: 128, height: 48, data: new Float32Array(128 * 48 * 3).fill(0.5) }));
  const adjusted = await runCli(['batch', 'wide.hdr', '--out', path.join(work, 'adjusted'), ...SMALL], { cwd: work });
  assert.equal(adjusted.status, 0, adjusted.stderr);
  assert.match(readReport(path.join(work, 'adjusted')).entries[0].warnings.join('\n'), /wide\.hdr is 128x48, not 2:1/);
  const forced = await runCli(['batch', 'lib/b.exr', '--out', out, ...SMALL, '--exposure', '1', '--force'], { cwd: work });
  assert.deepEqual(statuses(readReport(out)), { b: 'baked' }, forced.stderr);

  // A folder of someone else's files is left alone.
  fs.mkdirSync(path.join(out, 'f'));
  fs.writeFileSync(path.join(out, 'f', 'mine.txt'), 'keep');
  fs.copyFileSync(path.join(work, 'other', 'x.hdr'), path.join(lib, 'f.hdr'));
  const foreign = await runCli(['batch', 'lib/f.hdr', '--out', out, ...SMALL], { cwd: work });
  assert.equal(foreign.status, 1);
  assert.match(readReport(out).entries[0].reason, /holds files but no orbisene bake; it is left as it is/);
  // --force too: a folder that is not a bake of ours is never replaced.
  const forcedForeign = await runCli(['batch', 'lib/f.hdr', '--out', out, ...SMALL, '--force'], { cwd: work });
  assert.equal(forcedForeign.status, 1);
  assert.match(readReport(out).entries[0].reason, /holds files but no orbisene bake; it is left as it is/);
  assert.equal(fs.readFileSync(path.join(out, 'f', 'mine.txt'), 'utf8'), 'keep');
  assert.ok(!fs.existsSync(path.join(out, '.orbisene-work')), 'no temporary folder left');
});

test('a batch stopped or killed in the middle of a bake leaves only whole bakes, and the next run does what is left', async () => {
  const lib = path.join(work, 'resume');
  writeMaps(lib, ['m1.hdr', 'm2.hdr', 'm3.hdr', 'm4.hdr']);
  const out = path.join(work, 'resume-out');
  const temps = path.join(out, '.orbisene-work');
  // Whether the bake of `name` is writing its files: the worst moment to stop.
  const writing = (name) => {
    try {
      return fs.readdirSync(temps).some((t) => t.startsWith(`${name}.`) && fs.readdirSync(path.join(temps, t)).length > 0);
    } catch {
      return false;
    }
  };
  // SIGINT while m2 is written, then SIGKILL while m3 is (or, should that
  // moment be missed, as soon as the map after it starts).
  for (const [signal, victim, nextLine] of [['SIGINT', 'm2', /\[2\/4\]/], ['SIGKILL', 'm3', /\[3\/4\]/]]) {
    const run = runCli(['batch', lib, '--out', out, ...SMALL]);
    let stderrText = '';
    run.child.stderr.on('data', (c) => { stderrText += c; });
    let sent = false;
    const timer = setInterval(() => {
      if (!sent && (writing(victim) || nextLine.test(stderrText))) { sent = true; run.child.kill(signal); }
    }, 1);
    const res = await run.finally(() => clearInterval(timer));
    if (signal === 'SIGINT') {
      assert.equal(res.status, 130, res.stderr);
      assert.match(res.stderr, /^orbisene: stopped by SIGINT with \d of 4 maps done; the same command does the rest$/m);
      // A stopped bake removes what it wrote.
      assert.ok(!fs.existsSync(temps), 'no temporary folder left');
    } else {
      assert.equal(res.signal, 'SIGKILL', res.stderr);
    }
    const present = fs.readdirSync(out).filter((e) => !e.startsWith('.'));
    assert.ok(present.includes('m1'), present.join(' '));
    for (const name of present) assertCompleteBake(path.join(out, name));
  }

  const before = fs.readdirSync(out).filter((e) => !e.startsWith('.'));
  const resumed = await runCli(['batch', lib, '--out', out, ...SMALL]);
  assert.equal(resumed.status, 0, resumed.stderr);
  const report = readReport(out);
  assert.equal(statuses(report).m1, 'skipped');
  assert.equal(report.counts.baked, 4 - before.length);
  assert.equal(report.counts.skipped, before.length);
  // Leftovers of the killed bake are gone with the next bake of that map.
  assert.deepEqual(fs.readdirSync(out).sort(), ['batch.json', 'm1', 'm2', 'm3', 'm4']);
  for (const n of ['m1', 'm2', 'm3', 'm4']) assertCompleteBake(path.join(out, n));
});

test('a local batch bakes two maps at a time up to --size 2048 unless told, one at a time when told', async () => {
  const { runLocal } = require('../../lib/batch/run-local');
  const { expandInputs } = require('../../lib/batch/inputs');
  const lib = path.join(work, 'overlap');
  writeMaps(lib, ['a.hdr', 'b.hdr', 'c.hdr']);
  const options = { size: 128, lutSize: 16, diffuseSize: 32, engines: ['three'] };
  // The most bakes under way at once, from the batch's own events.
  const mostAtOnce = async (extra) => {
    const out = path.join(work, `overlap-out-${extra.concurrency || 'default'}`);
    let now = 0, most = 0;
    const results = await runLocal(await expandInputs([lib], { out }), {
      out, options, force: true, ...extra,
      onEvent: (ev) => {
        if (ev.type === 'start') most = Math.max(most, ++now);
        if (ev.type === 'done') now--;
      },
    });
    assert.deepEqual(results.map((r) => r.status), ['baked', 'baked', 'baked']);
    for (const n of ['a', 'b', 'c']) assertCompleteBake(path.join(out, n));
    return most;
  };
  assert.equal(await mostAtOnce({}), 2);
  assert.equal(await mostAtOnce({ concurrency: 1 }), 1);
  assert.equal(require('../../lib/batch/run-local').defaultConcurrency({ size: 4096 }), 1);
});

test('the queue retries what may pass and fails a bad input at once, by the error codes', () => {
  const { isFinal } = require('../../lib/queue/worker');
  const { BakeError } = require('../../lib/errors');
  const checks = require('../../lib/checks');
  const input = path.join(work, 'sky.hdr');
  const sys = (code, syscall, file) => Object.assign(new Error(`${code}: ${syscall} ${file}`), { code, syscall, path: file });
  const cases = [
    ['the input is missing', new BakeError(`${input}: no such file`, { code: 'ERR_ORBISENE_INPUT', cause: new RangeError('named', { cause: sys('ENOENT', 'open', input) }) }), true],
    ['the input is a folder', new BakeError(`${input}: is a folder`, { code: 'ERR_ORBISENE_INPUT', cause: sys('EISDIR', 'read', input) }), true],
    ['the input does not decode', new BakeError(`${input}: not a Radiance .hdr or OpenEXR .exr file`, { code: 'ERR_ORBISENE_INPUT' }), true],
    ['a bake is in the way', new BakeError('out/sky holds files but no orbisene bake', { code: 'ERR_ORBISENE_OUTPUT_EXISTS' }), true],
    ['a bad option', checks.invalid('size', 'an integer from 64 to 16384', 3), true],
    ['the input cannot be read for now', new BakeError(`${input}: input/output error`, { code: 'ERR_ORBISENE_INPUT', cause: sys('EIO', 'read', input) }), false],
    ['the disk is full', new BakeError('cannot write out/sh.json: no space left on the device', { cause: sys('ENOSPC', 'write', path.join(work, 'out', 'sh.json')) }), false],
    ['an output folder went away', new BakeError('cannot write x: no such file', { cause: sys('ENOENT', 'open', path.join(work, 'out', 'x')) }), false],
    ['another bake holds the folder', new BakeError('out/sky stays locked by another bake', { code: 'ERR_ORBISENE_LOCKED' }), false],
    ['the work folder is in the way', sys('EEXIST', 'mkdir', path.join(work, 'out', '.orbisene-work')), false],
    ['something unexpected', new Error('the pool went away'), false],
  ];
  for (const [what, err, final] of cases) assert.equal(isFinal(err, input), final, what);
});
