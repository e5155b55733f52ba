'use strict';
// The command line's refusals: a usage error is one `orbisene: ` line and
// exit 2, a failure of the work one line and exit 1, for every command;
// nothing is written. The wording is checked only in its meaningful part.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { writeHdr } = require('../../lib/formats/hdr.js');
const { directionMap } = require('../fixtures/direction-map.js');
const { writeMaps, runCli, runCliSync } = require('../helpers/cli');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-usage-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

test('orbisene bake: bad options and bad files give one clear error and a non-zero exit: 2 for the command line, 1 for the work', () => {
  fs.writeFileSync(path.join(work, 'not-an-image.hdr'), 'hello');
  fs.writeFileSync(path.join(work, 'tiny.hdr'), writeHdr(directionMap(32, 16)));
  const cases = [
    [['bake', '--size'], 2, /--size needs a value/],
    [['bake', '--size', 'abc'], 2, /--size needs a number/],
    [['bake', '--size', '100'], 2, /^orbisene: --size must be a power of two for the test light, got 100/],
    [['bake', '--clamp', '-1'], 2, /^orbisene: --clamp must be a positive/],
    [['bake', '--jobs', '0'], 2, /^orbisene: --jobs must be an integer/],
    [['bake', '--diffuse-size', '8'], 2, /^orbisene: --diffuse-size must be an integer from 16 to 512, got 8/],
    [['bake', '--preview-size', '8'], 2, /^orbisene: --preview-size must be an integer from 16 to 16384, got 8/],
    [['bake', '--tonemap', 'filmic'], 2, /^orbisene: --tonemap must be one of aces, reinhard/],
    [['bake', '--filter', 'fast'], 2, /^orbisene: --filter must be one of exact, module/],
    [['bake', '--force=false'], 2, /^orbisene: --force takes no value/],
    [['bake', '--frobnicate'], 2, /unknown option --frobnicate/],
    [['bake', 'a.hdr', 'b.hdr'], 2, /one input file at most/],
    [['make'], 2, /unknown command "make"/],
    [['bake', 'missing.hdr'], 1, /missing\.hdr: no such file/],
    [['bake', 'not-an-image.hdr'], 1, /not-an-image\.hdr: not a Radiance/],
    [['bake', 'tiny.hdr'], 1, /at least 64x32/],
  ];
  for (const [args, status, message] of cases) {
    const res = runCliSync(['--out', path.join(work, 'never'), ...args], { cwd: work });
    assert.equal(res.status, status, `${args.join(' ')}: ${res.stderr}`);
    assert.match(res.stderr, message, args.join(' '));
    assert.match(res.stderr, /^orbisene: /, args.join(' '));
  }
  assert.ok(!fs.existsSync(path.join(work, 'never')), 'nothing written');
});

test('orbisene batch and worker: bad command lines and unreachable queues are one line and a non-zero exit', async () => {
  const lib = path.join(work, 'args');
  writeMaps(lib, ['one/sky.hdr', 'two/sky.exr']);
  // A port that nothing listens on.
  const closed = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
  const url = `redis://someone:hunter2@127.0.0.1:${closed}`;
  const cases = [
    [['batch', '--out', 'x'], 2, /^orbisene: no input given/],
    [['batch', 'args/one', 'args/two', '--out', 'x'], 2, /^orbisene: \S+sky\.hdr and \S+sky\.exr would both bake into "sky"/],
    [['batch', 'args/one', '--out', 'x', '--tonemap', 'filmic'], 2, /^orbisene: --tonemap must be one of aces, reinhard, got "filmic"/],
    [['batch', 'args/one', '--out', 'x', '--wait'], 2, /^orbisene: --wait needs --queue URL/],
    [['batch', 'args/one', '--out', 'x', '--retry-delay', '1'], 2, /^orbisene: --retry-delay needs --queue URL/],
    [['batch', 'args/one', '--out', 'x', '--concurrency', '2', '--queue', url], 2, /^orbisene: --concurrency is for a local batch/],
    [['batch', 'args/one', '--out', 'x', '--concurrency', '1.5'], 2, /^orbisene: --concurrency must be an integer from 1 to 256/],
    [['batch', 'args/one', '--out', 'x', '--queue', 'http://127.0.0.1:1'], 1, /^orbisene: the queue URL must be a redis:\/\/ or rediss:\/\/ URL/],
    [['batch', 'args/one', '--out', 'x', '--queue', url], 1, new RegExp(`^orbisene: cannot reach Redis at redis://\\*\\*\\*@127\\.0\\.0\\.1:${closed}: .*ECONNREFUSED`)],
    [['worker'], 2, /^orbisene: --queue URL is required/],
    [['worker', '--queue', url, '--concurrency', '0'], 2, /^orbisene: --concurrency must be an integer from 1/],
    [['worker', '--queue', url], 1, new RegExp(`^orbisene: cannot reach Redis at redis://\\*\\*\\*@127\\.0\\.0\\.1:${closed}: `)],
  ];
  for (const [args, status, message] of cases) {
    const res = await runCli(args, { cwd: work, timeout: 60000 });
    assert.equal(res.status, status, `${args.join(' ')}: ${res.stderr}`);
    assert.match(res.stderr, message, args.join(' '));
    assert.equal(res.stderr.trim().split('\n')[0].startsWith('orbisene: '), true);
    assert.ok(!res.stderr.includes('hunter2') && !res.stdout.includes('hunter2'), 'no password printed');
  }
  assert.ok(!fs.existsSync(path.join(work, 'x')), 'nothing written');
});

test('orbisene view refuses a folder that is not a bake and a bad port in one line', () => {
  for (const [args, message] of [
    [['view', work], /is not a bake \(no specular\.ktx2/],
    [['view', 'no-such-bake-folder'], /^orbisene: no-such-bake-folder: no such folder/],
    [['view'], /which bake\? orbisene view DIR/],
    [['view', 'a', 'b'], /one bake folder/],
    [['view', '.', '--port', '70000'], /--port must be an integer from 0 to 65535/],
    [['view', '.', '--engine', 'unity'], /--engine must be one of three, babylon, playcanvas/],
    [['view', work, '--engine', 'playcanvas'], /has no PlayCanvas files \(no playcanvas.envAtlas\.png in it\); bake it with --engines including playcanvas/],
  ]) {
    const res = runCliSync(args, { cwd: work, timeout: 30000 });
    assert.notEqual(res.status, 0, args.join(' '));
    assert.match(res.stderr, /^orbisene: /, args.join(' '));
    assert.match(res.stderr, message, args.join(' '));
  }
});
