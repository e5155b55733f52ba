'use strict';
// A bake SIGKILLed at every step of its commit (each change to the file
// system once the folder's lock is taken), new and --force: the folder holds
// the old set whole, the new set whole, or a journal; the next plain bake
// into it (no --force) finishes what was left by itself, and no lock, staging
// folder, journal or empty folder of the old set stays.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');

const { cli } = require('../helpers/cli');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-commit-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
const preload = path.join(__dirname, '..', 'helpers', 'kill-at.js');

// Small, one thread each: many of them run side by side.
const TINY = ['--lut-size', '16', '--diffuse-size', '32', '--jobs', '1', '--quiet'];
const OLD = ['--size', '128', ...TINY];
const NEW = ['--size', '64', ...TINY];
const SIDE_BY_SIDE = Math.max(2, Math.min(6, os.availableParallelism()));

function run(args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, args, { cwd: work, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (c) => { stderr += c; });
    child.stdout.resume();
    child.on('close', (status, signal) => resolve({ status, signal, stderr }));
  });
}
const bake = (out, args, env) => run([...(env ? ['--require', preload] : []), cli, 'bake', '--out', out, ...args], env);

// Every entry below dir: files with their SHA-256, folders with '/' (hidden ones included).
function entries(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      const rel = path.relative(dir, full);
      if (e.isDirectory()) { out[`${rel}/`] = true; walk(full); } else out[rel] = crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex');
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out;
}

// A set as it is compared: every entry, bake.json by the files it lists.
function setOf(dir) {
  const all = entries(dir);
  if (all['bake.json']) {
    const m = JSON.parse(fs.readFileSync(path.join(dir, 'bake.json'), 'utf8'));
    all['bake.json'] = JSON.stringify([m.options, m.files]);
  }
  return all;
}

const visible = (set) => Object.fromEntries(Object.entries(set).filter(([k]) => !k.split('/')[0].startsWith('.orbisene-')));

async function pool(items, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: SIDE_BY_SIDE }, async () => {
    while (next < items.length) { const i = next++; await fn(items[i], i); }
  }));
}

test('SIGKILL at every step of a commit, new and --force with fewer levels: the next plain bake finds a whole set', { timeout: 900000 }, async () => {
  const refNew = path.join(work, 'ref-new');
  const refOld = path.join(work, 'ref-old');
  assert.equal((await bake(refNew, NEW)).status, 0);
  assert.equal((await bake(refOld, OLD)).status, 0);
  const newSet = setOf(refNew);
  const oldSet = setOf(refOld);
  assert.ok(Object.keys(oldSet).includes('specular/level-2/'), 'the old set has a level the new one has not');

  const scenarios = [
    { name: 'new', old: null, args: NEW },
    { name: 'force', old: refOld, args: [...NEW, '--force'] },
  ];
  for (const sc of scenarios) {
    const count = path.join(work, `count-${sc.name}`);
    if (sc.old) fs.cpSync(sc.old, count, { recursive: true });
    const counted = await bake(count, sc.args, { ORBISENE_KILL_AT: '0' });
    assert.equal(counted.status, 0, counted.stderr);
    const steps = Number(/kill-at: (\d+)/.exec(counted.stderr)[1]);
    assert.ok(steps > 20, `${sc.name}: ${steps} steps`);

    const seen = { old: 0, new: 0, journal: 0, nothing: 0 };
    await pool(Array.from({ length: steps }, (_, k) => k + 1), async (n) => {
      const out = path.join(work, `${sc.name}-${n}`);
      if (sc.old) fs.cpSync(sc.old, out, { recursive: true });
      const killed = await bake(out, sc.args, { ORBISENE_KILL_AT: String(n) });
      const what = `${sc.name}, killed at step ${n} of ${steps}`;
      assert.equal(killed.signal, 'SIGKILL', `${what}: ${killed.stderr}`);

      // Right after the kill: one whole set, or a journal to finish from.
      const after = setOf(out);
      const shown = visible(after);
      if (fs.existsSync(path.join(out, '.orbisene-commit'))) seen.journal++;
      else if (sc.old && JSON.stringify(shown) === JSON.stringify(visible(oldSet))) seen.old++;
      else if (JSON.stringify(shown) === JSON.stringify(visible(newSet))) seen.new++;
      else if (!sc.old && Object.keys(shown).length === 0) seen.nothing++;
      else assert.fail(`${what}: neither set whole nor a journal:\n${Object.keys(after).join('\n')}`);

      // The next plain bake: it bakes (nothing was there) or finds a whole
      // bake and refuses without --force; either way a whole set, nothing else.
      const next = await bake(out, NEW);
      const set = setOf(out);
      const isNew = JSON.stringify(set) === JSON.stringify(newSet);
      const isOld = sc.old && JSON.stringify(set) === JSON.stringify(oldSet);
      assert.ok(isNew || isOld, `${what}: after the next bake (${next.status}: ${next.stderr.trim()}):\n${Object.keys(set).join('\n')}`);
      if (next.status !== 0) assert.match(next.stderr, /^orbisene: \S+ already exists \(and \d+ more of the bake's files\); the --force option overwrites it\n$/, what);
      fs.rmSync(out, { recursive: true, force: true });
    });
    // The kills fell on both sides of the journal.
    assert.ok(seen.journal > 0, `${sc.name}: ${JSON.stringify(seen)}`);
    assert.ok(seen.new > 0 && (seen.old > 0 || seen.nothing > 0), `${sc.name}: ${JSON.stringify(seen)}`);
  }
});
