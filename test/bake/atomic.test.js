'use strict';
// A bake's files appear whole or not at all: stopped by SIGTERM while it
// filters or writes, with and without --force, it leaves the previous complete
// set or nothing, and no process behind; a read-only or full folder gives one
// line and nothing; every bad input is one line naming its file once.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawn, spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const { writeHdr } = require('../../lib/formats/hdr.js');
const { writeExr } = require('../fixtures/exr-writer.js');
const { holdAfter } = require('../helpers/hold-writing');
const { SMALL, cli } = require('../helpers/cli');
const { runPackage } = require('../helpers/child');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-atomic-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const EXIT = { SIGTERM: 143, SIGINT: 130 };
const stopped = (sig) => `orbisene: stopped by ${sig}; no file of this bake was left behind`;

// Runs the CLI in its own process group; `onLine(line, child)` sees stderr lines as they come.
function runBake(args, { env = {}, onLine = () => {}, cwd = work } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [cli, ...args], { cwd, env: { ...process.env, ...env }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    let pending = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => {
      stderr += c;
      pending += c;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        onLine(pending.slice(0, nl), child);
        pending = pending.slice(nl + 1);
      }
    });
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr, pgid: child.pid }));
  });
}

// Whether any process of the bake's group still runs.
function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch (err) {
    return err.code !== 'ESRCH';
  }
}

// Every file under dir (relative path -> SHA-256), hidden ones included.
function snapshot(dir) {
  const out = {};
  if (!fs.existsSync(dir)) return null;
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) walk(full);
      else out[path.relative(dir, full)] = crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex');
    }
  };
  walk(dir);
  return out;
}

let complete = null;
// One complete bake, made once, that --force cases start from.
async function completeBake() {
  if (complete) return complete;
  const dir = path.join(work, 'complete');
  const res = await runBake(['bake', '--out', dir, '--quiet', ...SMALL]);
  assert.equal(res.status, 0, res.stderr);
  const files = snapshot(dir);
  const m = JSON.parse(fs.readFileSync(path.join(dir, 'bake.json'), 'utf8'));
  // The summary counts what is on disk: every listed file and bake.json.
  assert.equal(Object.keys(files).length, m.files.length + 1);
  assert.match(res.stdout, new RegExp(`^  ${m.files.length + 1} files, `, 'm'));
  complete = { dir, files };
  return complete;
}

const KILLS = [
  { stage: 'filtering', force: false, sig: 'SIGTERM' },
  { stage: 'filtering', force: true, sig: 'SIGTERM' },
  { stage: 'writing', force: false, sig: 'SIGTERM' },
  { stage: 'writing', force: true, sig: 'SIGTERM' },
  { stage: 'writing', force: true, sig: 'SIGINT' },
];

test('SIGTERM or SIGINT while filtering or writing, with and without --force: the previous set or nothing, no process left', async () => {
  const before = await completeBake();
  for (const { stage, force, sig } of KILLS) {
    const what = `${sig} in ${stage}${force ? ' with --force' : ''}`;
    const out = path.join(work, `killed-${stage}-${force}-${sig}`);
    if (force) fs.cpSync(before.dir, out, { recursive: true });
    let sent = false;
    const res = await runBake(['bake', '--out', out, ...SMALL, ...(force ? ['--force'] : [])], {
      // Writing: the bake holds after 5 files until its signal; filtering: the first progress line.
      env: stage === 'writing' ? holdAfter(5) : {},
      onLine: (line, child) => {
        const now = stage === 'writing' ? line.startsWith('orbisene-test: holding') : line.startsWith('progress ');
        if (now && !sent) { sent = true; child.kill(sig); }
      },
    });
    assert.ok(sent, `${what}: the stage was reached`);
    assert.equal(res.status, EXIT[sig], `${what}: ${res.stderr}`);
    assert.equal(res.stderr.trim().split('\n').pop(), stopped(sig), what);
    assert.ok(!groupAlive(res.pgid), `${what}: a process of the bake still runs`);
    if (force) assert.deepEqual(snapshot(out), before.files, `${what}: the previous set, whole`);
    else assert.equal(snapshot(out), null, `${what}: nothing new`);
  }
});

test('two bakes with --force into one folder at once leave one of the two sets, whole', async () => {
  const variants = [['--exposure', '0'], ['--exposure', '2']];
  const refs = [];
  for (const [k, v] of variants.entries()) {
    const dir = path.join(work, `ref-${k}`);
    const res = await runBake(['bake', '--out', dir, '--quiet', ...SMALL, ...v]);
    assert.equal(res.status, 0, res.stderr);
    const s = snapshot(dir);
    delete s['bake.json'];
    refs.push(s);
  }
  assert.notDeepEqual(refs[0], refs[1]);
  const out = path.join(work, 'both');
  const results = await Promise.all(variants.map((v) => runBake(['bake', '--out', out, '--quiet', '--force', ...SMALL, ...v])));
  results.forEach((r) => assert.equal(r.status, 0, r.stderr));
  const s = snapshot(out);
  const m = JSON.parse(fs.readFileSync(path.join(out, 'bake.json'), 'utf8'));
  delete s['bake.json'];
  const which = m.options.exposure === 0 ? 0 : 1;
  assert.deepEqual(s, refs[which], 'the files of the bake that bake.json names, and only those');

  // Without --force one of them bakes, the other says why in one line and leaves it whole.
  const out2 = path.join(work, 'both-unforced');
  const plain = await Promise.all(variants.map((v) => runBake(['bake', '--out', out2, '--quiet', ...SMALL, ...v])));
  assert.deepEqual(plain.map((r) => r.status).sort(), [0, 1], plain.map((r) => r.stderr).join('\n'));
  const loser = plain.find((r) => r.status === 1);
  assert.match(loser.stderr, /^orbisene: \S+ (already exists \(and \d+ more of the bake's files\); the --force option overwrites it|appeared during the bake \(another bake into the same folder\?\); the --force option overwrites it)\n$/);
  const s2 = snapshot(out2);
  const m2 = JSON.parse(fs.readFileSync(path.join(out2, 'bake.json'), 'utf8'));
  delete s2['bake.json'];
  assert.deepEqual(s2, refs[m2.options.exposure === 0 ? 0 : 1]);
});

// Runs the CLI as an unprivileged user when this process is root (root ignores permission bits).
function asUser(args) {
  if (process.getuid && process.getuid() === 0) return ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, ...args]];
  return [process.execPath, args];
}

// The package as that user can read it: here if it can, else a copy.
function packageForUser() {
  const [cmd, args] = asUser(['-e', `require(${JSON.stringify(path.join(root, 'lib', 'bake'))})`]);
  if (spawnSync(cmd, args).status === 0) return cli;
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-pkg-'));
  // What a bake loads: the package's code, its addons and its two runtime dependencies.
  const addons = fs.readdirSync(path.join(root, 'build', 'Release')).filter((f) => f.endsWith('.node')).map((f) => path.join('build', 'Release', f));
  for (const p of ['package.json', 'bin', 'lib', ...addons, 'node_modules/three', 'node_modules/pngjs']) fs.cpSync(path.join(root, p), path.join(copy, p), { recursive: true });
  spawnSync('chmod', ['-R', 'a+rX', copy]);
  test.after(() => fs.rmSync(copy, { recursive: true, force: true }));
  return path.join(copy, 'bin', 'orbisene.js');
}

test('a read-only output folder: one line, exit 1, nothing written', (t) => {
  const bin = packageForUser();
  const ro = path.join(work, 'readonly');
  fs.mkdirSync(ro);
  fs.chmodSync(ro, 0o555);
  fs.chmodSync(work, 0o755);
  t.after(() => fs.chmodSync(ro, 0o755));
  const cases = [
    [ro, `orbisene: cannot write into ${ro}: permission denied`],
    [path.join(ro, 'sub'), `orbisene: cannot create the output folder ${path.join(ro, 'sub')}: permission denied`],
  ];
  for (const [out, line] of cases) {
    const [cmd, args] = asUser([bin, 'bake', '--out', out, '--quiet', ...SMALL]);
    const res = spawnSync(cmd, args, { cwd: os.tmpdir(), encoding: 'utf8' });
    assert.equal(res.status, 1, res.stderr);
    assert.equal(res.stderr, `${line}\n`);
    assert.deepEqual(fs.readdirSync(ro), []);
  }
});

test('a full disk: one line, exit 1, nothing left', (t) => {
  // A small tmpfs in a mount namespace of our own: no privileges needed where user namespaces are allowed.
  const probe = spawnSync('unshare', ['--user', '--map-root-user', '--mount', 'sh', '-c', 'mount -t tmpfs -o size=64k tmpfs "$0"', work]);
  if (probe.status !== 0) { t.skip(`cannot mount a small file system here: ${String(probe.stderr).trim()}`); return; }
  const disk = path.join(work, 'disk');
  fs.mkdirSync(disk);
  const out = path.join(disk, 'out');
  const script = `mount -t tmpfs -o size=128k tmpfs "$1" && "$2" "$3" bake --out "$4" --quiet ${SMALL.join(' ')}; echo "exit $?"; find "$1" -mindepth 1`;
  const res = spawnSync('unshare', ['--user', '--map-root-user', '--mount', 'sh', '-c', script, 'sh', disk, process.execPath, cli, out], { encoding: 'utf8' });
  const lines = res.stdout.trim().split('\n');
  assert.deepEqual(lines, ['exit 1'], `nothing left on the disk:\n${res.stdout}`);
  assert.match(res.stderr, new RegExp(`^orbisene: cannot write ${out.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/\\S+: no space left on the device\\n$`));
});

test('every bad input or output is one line naming its file once; adjusted inputs and options are warnings', async () => {
  const dir = path.join(work, 'inputs');
  fs.mkdirSync(dir);
  const file = (name, bytes) => { const p = path.join(dir, name); fs.writeFileSync(p, bytes); return p; };
  const map = (w, h) => ({ width: w, height: h, data: Float32Array.from({ length: w * h * 3 }, (_, i) => (i % 7) / 3) });
  const exr = writeExr(map(128, 64), { compression: 'zip' });
  const aFile = file('a-file', 'x');
  const out = path.join(work, 'msg-out');
  const cases = [
    [[path.join(dir, 'missing.hdr')], `${path.join(dir, 'missing.hdr')}: no such file`],
    [[dir], `${dir}: is a folder, not an image file`],
    [[file('empty.hdr', '')], `${path.join(dir, 'empty.hdr')}: empty file, not an image`],
    [[file('cut.exr', exr.subarray(0, 200))], `${path.join(dir, 'cut.exr')}: corrupt OpenEXR file: the header is cut short`],
    [[file('huge.hdr', '#?RADIANCE\n\n-Y 20000 +X 20000\n')], `${path.join(dir, 'huge.hdr')}: .hdr image of 20000x20000 exceeds the limit of 134217728 pixels (--max-pixels)`],
    [[file('ok.hdr', writeHdr(map(128, 64))), '--max-pixels', '8000'], `${path.join(dir, 'ok.hdr')}: .hdr image of 128x64 exceeds the limit of 8000 pixels (--max-pixels)`],
    [['--out', aFile], `${aFile} exists and is not a folder`],
    [['--out', path.join(aFile, 'sub')], `cannot create the output folder ${path.join(aFile, 'sub')}: a part of the path is not a folder`],
  ];
  for (const [args, line] of cases) {
    const res = await runBake(['bake', '--out', out, '--quiet', ...SMALL, ...args]);
    assert.equal(res.status, 1, `${args.join(' ')}: ${res.stderr}`);
    assert.equal(res.stderr, `orbisene: ${line}\n`);
    assert.equal(fs.existsSync(out), false);
  }
  // The module's filter halves the map for the irradiance; the exact one
  // makes it --diffuse-size wide, so only the first warning is its.
  const warned = [
    [[file('wide.hdr', writeHdr(map(96, 64)))], [`orbisene: warning: ${path.join(dir, 'wide.hdr')} is 96x64, not 2:1 as an equirectangular map is; it is baked as if it were`]],
    [[path.join(dir, 'wide.hdr'), '--filter', 'module'], [`orbisene: warning: ${path.join(dir, 'wide.hdr')} is 96x64, not 2:1 as an equirectangular map is; it is baked as if it were`,
      'orbisene: warning: --diffuse-size 32: the irradiance map is 24x16 (the map is halved by 2 until it is at most that wide)']],
    [['--diffuse-size', '100', '--filter', 'module'], ['orbisene: warning: --diffuse-size 100: the irradiance map is 64x32 (the map is halved by 2 until it is at most that wide)']],
  ];
  for (const [args, lines] of warned) {
    const o = path.join(work, `warned-${warned.findIndex((w) => w[0] === args)}`);
    const res = await runBake(['bake', ...SMALL, ...args, '--out', o, '--quiet']);
    assert.equal(res.status, 0, res.stderr);
    assert.deepEqual(res.stderr.trim().split('\n'), lines);
  }
});

test('bake() with an AbortSignal: aborted while writing, it rejects with an AbortError and leaves nothing new', async () => {
  const before = await completeBake();
  const cases = [{ force: false }, { force: true }];
  for (const { force } of cases) {
    const out = path.join(work, `api-abort-${force}`);
    if (force) fs.cpSync(before.dir, out, { recursive: true });
    // In a child: the bake loads the native modules.
    const { result } = runPackage(`
      const controller = new AbortController();
      return o.bake({ out: ${JSON.stringify(out)}, size: 128, lutSize: 16, diffuseSize: 32, force: ${force}, signal: controller.signal,
        onWrite: (done) => { if (done === 5) controller.abort(); } }).then(() => 'finished', (err) => err.name);`);
    assert.equal(result, 'AbortError');
    if (force) assert.deepEqual(snapshot(out), before.files);
    else assert.equal(snapshot(out), null);
  }
});
