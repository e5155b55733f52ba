'use strict';
// Map names against the batch's own files: a map whose folder would be the
// report, its temporary files or the work folder is refused in one line
// before anything starts; the report is always written, nothing stray left;
// names are printed with control characters escaped; an output folder inside
// the inputs is never read back as input.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { SMALL, writeMaps, runCli, filesIn } = require('../helpers/cli');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-names-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const readReport = (out) => JSON.parse(fs.readFileSync(path.join(out, 'batch.json'), 'utf8'));

test('names of the batch\'s own files are refused in one line before anything starts', async () => {
  const cases = [
    ['batch.json.hdr', 'batch.json', "is the batch's own report \\(batch\\.json\\)"],
    ['BATCH.JSON.exr', 'BATCH.JSON', "is the batch's own report \\(batch\\.json\\)"],
    ['batch.json.123-beef.tmp.hdr', 'batch.json.123-beef.tmp', "is the batch's own report \\(batch\\.json\\)"],
    ['.orbisene-work.hdr', '.orbisene-work', 'starts with \\.orbisene-, which the batch keeps for its own files'],
    ['.orbisene-lock.exr', '.orbisene-lock', 'starts with \\.orbisene-, which the batch keeps for its own files'],
    ['..hdr', '.', 'names no folder'],
  ];
  for (const [file, name, why] of cases) {
    const lib = path.join(work, `lib-${cases.findIndex((c) => c[0] === file)}`);
    writeMaps(lib, ['fine.hdr', file]);
    const out = path.join(work, `out-${path.basename(lib)}`);
    // Named as a file, and found in a folder.
    for (const input of [path.join(lib, file), lib]) {
      const res = await runCli(['batch', path.join(lib, 'fine.hdr'), input, '--out', out, '--quiet', ...SMALL]);
      assert.equal(res.status, 2, `${file}: ${res.stderr}`);
      const line = new RegExp(`^orbisene: \\S+ would bake into "${name.replace(/\./g, '\\.')}", and the name ${why}; rename the file\\n$`);
      assert.match(res.stderr, line, file);
      assert.ok(!fs.existsSync(out), `${file}: nothing written`);
    }
  }
});

test('the report is always written: a report place taken by a folder is refused first, no temporary file is left', async () => {
  const lib = path.join(work, 'report-lib');
  writeMaps(lib, ['one.hdr']);
  const out = path.join(work, 'report-out');
  // An older version baked a map called batch.json into its report's place.
  fs.mkdirSync(path.join(out, 'batch.json'), { recursive: true });
  fs.writeFileSync(path.join(out, 'batch.json', 'bake.json'), '{}');
  const taken = await runCli(['batch', lib, '--out', out, '--quiet', ...SMALL]);
  assert.equal(taken.status, 1, taken.stderr);
  assert.match(taken.stderr, /^orbisene: \S+batch\.json is a folder, and the batch writes its report there; move it away\n$/);
  assert.deepEqual(fs.readdirSync(out), ['batch.json'], 'nothing baked');
  fs.rmSync(path.join(out, 'batch.json'), { recursive: true });
  for (let run = 0; run < 2; run++) {
    const res = await runCli(['batch', lib, '--out', out, '--quiet', ...SMALL]);
    assert.equal(res.status, 0, res.stderr);
    assert.equal(readReport(out).entries[0].status, run ? 'skipped' : 'baked');
    assert.deepEqual(fs.readdirSync(out).sort(), ['batch.json', 'one'], 'no stray .tmp');
  }
});

test('names are printed with control characters escaped; the report keeps them as they are', async () => {
  const lib = path.join(work, 'ctl');
  const names = ['esc\x1b[31mred', 'new\nline', 'bidi\u202eevil'];
  writeMaps(lib, names.map((n) => `${n}.hdr`));
  fs.writeFileSync(path.join(lib, 'bro\x1bken.hdr'), 'not a map');
  const out = path.join(work, 'ctl-out');
  const res = await runCli(['batch', lib, '--out', out, ...SMALL]);
  assert.equal(res.status, 1, res.stderr);
  const printed = res.stdout + res.stderr;
  assert.ok(!printed.includes('\x1b') && !printed.includes('\u202e'), `raw control characters printed: ${JSON.stringify(printed)}`);
  for (const shown of ['esc\\x1b[31mred', 'new\\nline', 'bidi\\u202eevil', 'bro\\x1bken']) assert.ok(res.stdout.includes(shown), `${shown} in ${res.stdout}`);
  // Each table row is one line: no name breaks it.
  assert.equal(res.stdout.trim().split('\n').length, 1 + 4 + 1, res.stdout);
  const report = readReport(out);
  assert.deepEqual(report.entries.map((e) => e.name).sort(), ['bro\x1bken', ...names].sort());
  for (const n of names) assert.ok(fs.existsSync(path.join(out, n, 'bake.json')), n);
});

test('an output folder inside the inputs is never read back as input', async () => {
  // A glob over a library with the bakes inside it, the library itself as
  // the output, and the library as a folder input with its bakes in it.
  const cases = [
    { input: '**/*.hdr', out: 'baked', maps: ['a', 'b'] },
    { input: '**/*.hdr', out: '.', maps: ['a', 'b'] },
    { input: '.', out: '.', maps: ['a'] },
  ];
  for (const [k, { input, out, maps }] of cases.entries()) {
    const lib = path.join(work, `library-${k}`);
    writeMaps(lib, ['a.hdr', 'sub/b.hdr']);
    for (let run = 0; run < 2; run++) {
      const res = await runCli(['batch', input, '--out', out, '--quiet', ...SMALL], { cwd: lib });
      const what = `${input} --out ${out}, run ${run + 1}`;
      assert.equal(res.status, 0, `${what}: ${res.stderr}`);
      const report = readReport(path.join(lib, out));
      assert.deepEqual(report.entries.map((e) => e.name).sort(), maps, what);
      assert.deepEqual(report.entries.map((e) => e.status), maps.map(() => (run ? 'skipped' : 'baked')), what);
    }
    // The library's own maps are still there.
    assert.ok(filesIn(lib).includes('a.hdr') && filesIn(lib).includes(path.join('sub', 'b.hdr')));
  }
});
