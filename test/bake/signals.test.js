'use strict';
// A second SIGINT or SIGTERM ends the process within a second whatever it is
// doing, its main thread or a libuv thread stuck in a system call included;
// exit status 130 or 143 as the second signal, and what was left behind is
// removed (by this process where JavaScript still runs, else by the next bake
// into the folder).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const { SMALL, writeMaps, cli, runCliSync, assertCompleteBake } = require('../helpers/cli');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-signals-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
const preload = path.join(__dirname, '..', 'helpers', 'stuck.js');
const EXIT = { SIGINT: 130, SIGTERM: 143 };
// A second is promised; the bound leaves room for a loaded machine.
const BOUND_MS = 3000;

// Runs the CLI with the preload; once it says it is stuck, sends the two
// signals 200 ms apart. Resolves with { status, signal, stderr, ms } (ms: from
// the second signal to the exit).
function stuckRun(args, env, [first, second]) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--require', preload, cli, ...args], { cwd: work, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    let sentAt = 0;
    const killer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`not stuck or not ended in 60 s: ${stderr}`)); }, 60000);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (c) => {
      const was = stderr;
      stderr += c;
      if (!was.includes('stuck: ') && stderr.includes('stuck: ')) {
        setTimeout(() => {
          child.kill(first);
          setTimeout(() => { sentAt = Date.now(); child.kill(second); }, 200);
        }, 100);
      }
    });
    child.on('close', (status, signal) => { clearTimeout(killer); resolve({ status, signal, stderr, ms: Date.now() - sentAt }); });
  });
}

const staging = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((e) => e.startsWith('.orbisene-')) : []);

test('a second signal ends a stuck bake within a second, with 130 or 143; the next bake clears what is left', async () => {
  const fifo = path.join(work, 'never-written');
  spawnSync('mkfifo', [fifo]);
  const lib = path.join(work, 'lib');
  writeMaps(lib, ['map.hdr']);
  const input = path.join(lib, 'map.hdr');
  const cases = [
    // mode, signals, whether JavaScript can still remove the staging itself
    ['main', ['SIGINT', 'SIGINT'], false],
    ['busy', ['SIGTERM', 'SIGTERM'], false],
    ['pool', ['SIGINT', 'SIGTERM'], true],
    ['hold', ['SIGTERM', 'SIGINT'], true],
  ];
  for (const [mode, signals, jsRuns] of cases) {
    const out = path.join(work, `out-${mode}`);
    const res = await stuckRun(['bake', input, '--out', out, '--quiet', ...SMALL], { ORBISENE_STUCK: mode, ORBISENE_STUCK_FIFO: fifo, ORBISENE_STUCK_INPUT: input }, signals);
    const what = `${mode} (${signals.join(', ')})`;
    assert.equal(res.signal, null, `${what}: ${res.stderr}`);
    assert.equal(res.status, EXIT[signals[1]], `${what}: ${res.stderr}`);
    assert.ok(res.ms < BOUND_MS, `${what}: ended ${res.ms} ms after the second signal`);
    if (jsRuns) assert.deepEqual(staging(out), [], `${what}: the staging removed on the way out`);
    // Whatever is left, the next bake into the folder clears it and bakes.
    const again = runCliSync(['bake', input, '--out', out, '--quiet', ...SMALL], { cwd: work });
    assert.equal(again.status, 0, `${what}: ${again.stderr}`);
    assertCompleteBake(out);
  }
});

test('a second signal ends a stuck local batch the same way', async () => {
  const fifo = path.join(work, 'never-written-2');
  spawnSync('mkfifo', [fifo]);
  const lib = path.join(work, 'lib-batch');
  writeMaps(lib, ['one.hdr', 'two.hdr']);
  const out = path.join(work, 'batch-out');
  const res = await stuckRun(['batch', lib, '--out', out, '--quiet', ...SMALL], { ORBISENE_STUCK: 'main', ORBISENE_STUCK_FIFO: fifo }, ['SIGINT', 'SIGINT']);
  assert.equal(res.status, 130, res.stderr);
  assert.ok(res.ms < BOUND_MS, `ended ${res.ms} ms after the second signal`);
  const again = runCliSync(['batch', lib, '--out', out, '--quiet', ...SMALL], { cwd: work });
  assert.equal(again.status, 0, again.stderr);
  assert.deepEqual(fs.readdirSync(out).sort(), ['batch.json', 'one', 'two']);
  for (const name of ['one', 'two']) assertCompleteBake(path.join(out, name));
});
