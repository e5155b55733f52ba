'use strict';
// Inputs that are not regular files and outputs that cannot hold a bake: one
// line at once, nothing written, never a hang; file-system errors named as
// they are, with the path.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { SMALL, writeMaps, cli, runCliSync } = require('../helpers/cli');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-hostile-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// Generous: a refusal takes a fraction of a second; a hang is killed here.
const LIMIT_MS = 20000;

function orbisene(args, options = {}) {
  const t0 = Date.now();
  const res = runCliSync(args, { cwd: work, timeout: LIMIT_MS, killSignal: 'SIGKILL', ...options });
  return { ...res, ms: Date.now() - t0 };
}

const linux = process.platform === 'linux';

test('inputs that are not regular files: one line at once, nothing written', { skip: !linux && 'needs /proc and /dev' }, async (t) => {
  const fifo = path.join(work, 'pipe.hdr');
  spawnSync('mkfifo', [fifo]);
  const sockPath = path.join(work, 'sock.hdr');
  const server = net.createServer().listen(sockPath);
  await new Promise((resolve) => server.once('listening', resolve));
  t.after(() => server.close());
  const dir = path.join(work, 'folder.hdr');
  fs.mkdirSync(dir);
  const cases = [
    ['/dev/zero', 'is a character device'],
    ['/dev/null', 'is a character device'],
    [fifo, 'is a named pipe (FIFO)'],
    [sockPath, 'is a socket'],
    [dir, 'is a folder'],
    ['/proc/self/status', "is a file of the kernel's /proc"],
    ['/proc/self/mem', "is a file of the kernel's /proc"],
    ['/sys/kernel/mm/transparent_hugepage/enabled', "is a file of the kernel's /sys"],
  ].filter(([file]) => fs.existsSync(file));
  // Larger than a Buffer holds (sparse: no disk space taken): refused before a byte is read.
  const huge = path.join(work, 'huge.hdr');
  const hugeBytes = require('node:buffer').constants.MAX_LENGTH + 1;
  fs.writeFileSync(huge, '');
  fs.truncateSync(huge, hugeBytes);
  cases.push([huge, `is ${hugeBytes} bytes, more than the ${hugeBytes - 1} that can be read at once`, '']);
  const out = path.join(work, 'in-out');
  for (const [input, why, tail] of cases) {
    const res = orbisene(['bake', input, '--out', out, '--quiet', ...SMALL]);
    assert.equal(res.status, 1, `${input}: ${res.signal || ''} ${res.stderr}`);
    assert.equal(res.stderr, `orbisene: ${input}: ${why}${tail === undefined ? ', not an image file' : tail}\n`, input);
    assert.ok(!fs.existsSync(out), `${input}: nothing written`);
  }
  // A batch names them in its entries and goes on with the others.
  const lib = path.join(work, 'lib');
  writeMaps(lib, ['fine.hdr']);
  const batchOut = path.join(work, 'batch-out');
  // (A folder is a batch's list of maps, not a map.)
  const files = cases.filter(([f]) => f !== dir);
  const res = orbisene(['batch', path.join(lib, 'fine.hdr'), ...files.map(([f]) => f), '--out', batchOut, '--quiet', ...SMALL]);
  assert.equal(res.status, 1, res.stderr);
  const report = JSON.parse(fs.readFileSync(path.join(batchOut, 'batch.json'), 'utf8'));
  assert.equal(report.entries[0].status, 'baked');
  const reasons = report.entries.slice(1).map((e) => e.reason);
  assert.deepEqual(reasons, files.map(([f, why, tail]) => `${f}: ${why}${tail === undefined ? ', not an image file' : tail}`));
});

test('outputs that cannot hold a bake: refused before any work, at once', { skip: !linux && 'needs /proc and /sys' }, () => {
  const fifo = path.join(work, 'out-pipe');
  spawnSync('mkfifo', [fifo]);
  const file = path.join(work, 'a-file');
  fs.writeFileSync(file, 'x');
  const cases = [
    ['/proc/orbisene-x', "/proc/orbisene-x is on the kernel's /proc, which cannot hold output files"],
    ['/proc/self/orbisene/x', "/proc/self/orbisene/x is on the kernel's /proc, which cannot hold output files"],
    ['/sys/orbisene-x', "/sys/orbisene-x is on the kernel's /sys, which cannot hold output files"],
    ['/dev/null', '/dev/null is a character device, not a folder'],
    ['/dev/null/x', 'cannot create the output folder /dev/null/x: a part of the path is not a folder'],
    [fifo, `${fifo} is a named pipe (FIFO), not a folder`],
    [file, `${file} exists and is not a folder`],
  ];
  for (const [out, line] of cases) {
    for (const command of [['bake'], ['batch', path.join(work, 'missing.hdr')]]) {
      const res = orbisene([...command, '--out', out, '--quiet', ...SMALL]);
      assert.equal(res.status, command[0] === 'bake' ? 1 : 2, `${command[0]} --out ${out}: ${res.signal || ''} ${res.stderr}`);
      assert.equal(res.stderr, `orbisene: ${line}\n`, `${command[0]} --out ${out}`);
    }
  }
  assert.equal(fs.readFileSync(file, 'utf8'), 'x');
});

// Runs a shell script as root of a user and mount namespace of its own, where
// it can mount file systems; null where such namespaces are not allowed.
function inNamespace(script, ...args) {
  const res = spawnSync('unshare', ['--user', '--map-root-user', '--mount', 'sh', '-c', script, 'sh', ...args], { encoding: 'utf8', timeout: 60000 });
  return res;
}

test('file-system errors are named as they are, with the path', (t) => {
  const probe = inNamespace('mount -t tmpfs tmpfs "$1"', work);
  if (probe.status !== 0) { t.skip(`cannot mount a file system here: ${String(probe.stderr).trim()}`); return; }
  const mnt = path.join(work, 'mnt');
  fs.mkdirSync(mnt);
  const lib = path.join(work, 'ro-lib');
  writeMaps(lib, ['one.hdr']);
  // A read-only file system with a folder in it, a full one, then each case.
  const cases = [
    [['bake', '--out', `${mnt}/ro/new`], `cannot create the output folder ${mnt}/ro/new: read-only file system`],
    [['bake', '--out', `${mnt}/ro/new/deeper`], `cannot create the output folder ${mnt}/ro/new/deeper: read-only file system`],
    [['bake', '--out', `${mnt}/ro/there`], `cannot write into ${mnt}/ro/there: read-only file system`],
    [['batch', lib, '--out', `${mnt}/ro/batch`], `cannot create the output folder ${mnt}/ro/batch: read-only file system`],
    [['bake', '--out', `${mnt}/full/new`], new RegExp(`^cannot (write into|write|create the output folder) ${mnt}/full/new\\S*: no space left on the device$`)],
  ];
  const script = `set -e
    mkdir -p "$1/ro" "$1/full"
    mount -t tmpfs -o size=64k tmpfs "$1/ro"; mkdir "$1/ro/there"; mount -o remount,ro "$1/ro"
    mount -t tmpfs -o size=8k tmpfs "$1/full"; head -c 8192 /dev/zero > "$1/full/filler" 2>/dev/null || true
    set +e; shift; "$@"; echo "exit $?"`;
  for (const [args, line] of cases) {
    const res = inNamespace(script, mnt, process.execPath, cli, ...args, '--quiet', ...SMALL);
    const what = args.join(' ');
    assert.match(res.stdout, /exit [12]\n$/, `${what}: ${res.stdout} ${res.stderr}`);
    const got = res.stderr.replace(/^orbisene: /, '').replace(/\n$/, '');
    assert.equal(res.stderr.split('\n').length, 2, `${what}: one line: ${res.stderr}`);
    if (line instanceof RegExp) assert.match(got, line, what);
    else assert.equal(got, line, what);
  }
});
