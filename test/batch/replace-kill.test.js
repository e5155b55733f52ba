'use strict';
// A re-bake of a batch's map killed in the one moment when the old folder is
// moved aside and the new one not yet in place: the next run puts the new
// one in place by itself, and the map's folder is a whole bake again.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { SMALL, writeMaps, assertCompleteBake, cli } = require('../helpers/cli');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-replace-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
const preload = path.join(__dirname, '..', 'helpers', 'kill-at.js');

const batch = (args, env = {}, pre = []) => spawnSync(process.execPath, [...pre, cli, 'batch', ...args, '--quiet', ...SMALL], { cwd: work, encoding: 'utf8', env: { ...process.env, ...env } });

test('killed between moving the old bake aside and the new one in: the next run finishes it', () => {
  const lib = path.join(work, 'lib');
  writeMaps(lib, ['sky.hdr']);
  const out = path.join(work, 'out');
  assert.equal(batch([lib, '--out', out]).status, 0);
  const killed = batch([lib, '--out', out, '--exposure', '1'], { ORBISENE_KILL_AFTER_RENAME_TO: '-old.trash' }, ['--require', preload]);
  assert.equal(killed.signal, 'SIGKILL', killed.stderr);
  // Neither folder in place at that moment; both kept in the work folder.
  assert.ok(!fs.existsSync(path.join(out, 'sky')));
  const next = batch([lib, '--out', out, '--exposure', '1']);
  assert.equal(next.status, 0, next.stderr);
  const report = JSON.parse(fs.readFileSync(path.join(out, 'batch.json'), 'utf8'));
  // The interrupted bake had these options: it is current, put in place, not baked again.
  assert.equal(report.entries[0].status, 'skipped');
  assertCompleteBake(path.join(out, 'sky'));
  assert.equal(JSON.parse(fs.readFileSync(path.join(out, 'sky', 'bake.json'), 'utf8')).options.exposure, 1);
  assert.deepEqual(fs.readdirSync(out).sort(), ['batch.json', 'sky']);
});
