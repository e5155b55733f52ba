'use strict';
// The queue URL's credentials are never printed, whatever shape the URL has,
// well formed or not, from the batch and from the worker; a malformed URL
// gets one line that says what is wrong with it; a password holding
// characters that a URL must escape works when they are escaped. Against a
// real redis-server that requires a password.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const { SMALL, writeMaps, runCli } = require('../helpers/cli');
const { startRedis } = require('../helpers/redis');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-secrets-'));
// The server's password holds a "/"; every secret below is made of these pieces.
const PASSWORD = 'Zq9/Kx4';
const PIECES = ['Zq9', 'Kx4', 'Wv8'];
let redis;
test.before(async () => { redis = await startRedis({ password: PASSWORD }); });
test.after(async () => {
  if (redis) await redis.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

const closedPort = () => new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});

test('22 shapes of a queue URL: no credential printed, each malformed one says what is wrong', { timeout: 300000 }, async () => {
  const H = `127.0.0.1:${redis.port}`;
  const closed = `127.0.0.1:${await closedPort()}`;
  const lib = path.join(work, 'lib');
  writeMaps(lib, ['one.hdr']);
  const out = path.join(work, 'out');
  const queued = /^Queued 1 map on queue "\w+" at redis:\/\/\*\*\*@127\.0\.0\.1:\d+(\/0)?; /;
  const unreachable = /^orbisene: cannot reach Redis at redis(s)?:\/\/\*\*\*@127\.0\.0\.1:\d+: /;
  const wrongPassword = /^orbisene: cannot reach Redis at redis:\/\/\*\*\*@127\.0\.0\.1:\d+: WRONGPASS/;
  const says = (what) => new RegExp(`^orbisene: the queue URL ${what}: "[^"]*"$`);
  const cases = [
    // The right password, escaped as a URL must hold it.
    [`redis://:Zq9%2FKx4@${H}`, 0, queued],
    [`redis://default:Zq9%2FKx4@${H}/0`, 0, queued],
    // Well formed, refused by the server or not reachable.
    [`redis://:Zq9Kx4@${H}`, 1, wrongPassword],
    [`redis://Zq9Kx4@${H}`, 1, wrongPassword],
    [`redis://Wv8:Zq9@Kx4@${closed}`, 1, unreachable],
    [`rediss://:Zq9Kx4@${closed}`, 1, unreachable],
    // Malformed.
    [`redis://:Zq9/Kx4@${H}`, 1, says('holds / \\? or # in its user name or password; write them as %2F %3F %23')],
    [`redis://Wv8:Zq9#Kx4@${H}`, 1, says('holds / \\? or # in its user name or password; write them as %2F %3F %23')],
    [`redis://Wv8:Zq9?Kx4@${H}`, 1, says('holds / \\? or # in its user name or password; write them as %2F %3F %23')],
    [`redis:Zq9Kx4@${H}`, 1, says('must start with redis:// \\(two slashes\\), as redis://HOST:PORT')],
    [`redis:/Wv8:Zq9Kx4@${H}`, 1, says('must start with redis:// \\(two slashes\\), as redis://HOST:PORT')],
    [`redis://:s%zzZq9Kx4@${H}`, 1, says('has a bad %-escape in its user name or password .*')],
    [`redis://Wv8:%ffZq9Kx4@${H}`, 1, says('has a bad %-escape in its user name or password .*')],
    ['redis://:Zq9Kx4@', 1, says('has no host')],
    ['redis://:Zq9Kx4', 1, says('has no host')],
    ['redis://Wv8:Zq9Kx4@127.0.0.1:port', 1, says('has a port that is no number from 1 to 65535')],
    ['redis://Wv8:Zq9Kx4@127.0.0.1:99999', 1, says('has a port that is no number from 1 to 65535')],
    ['redis://Wv8:Zq9Kx4@[::1', 1, says('has something other than HOST:PORT/DB after its "@"')],
    [`redis://Wv8:Zq9Kx4@${H}/Kx4`, 1, says('names no database number \\(/0, /1, ...\\) after the host')],
    [`redis://${H}?password=Zq9Kx4`, 1, says('takes no \\?query or #fragment .*')],
    [`redis://Wv8:Zq9 Kx4@${H}`, 1, says('holds a space or a control character .*')],
    [`redis://Wv8:Zq9Kx4@${H}\n`, 1, says('holds a space or a control character .*')],
    [`Wv8:Zq9Kx4@${H}`, 1, says('must be a redis:// or rediss:// URL, as redis://HOST:PORT')],
    [`http://Wv8:Zq9Kx4@${H}`, 1, says('must be a redis:// or rediss:// URL, as redis://HOST:PORT')],
  ];
  assert.ok(cases.length >= 22);
  for (const [url, status, line] of cases) {
    const what = JSON.stringify(url);
    const batch = await runCli(['batch', lib, '--out', out, '--quiet', ...SMALL, '--queue', url], { cwd: work, timeout: 60000 });
    const printed = batch.stdout + batch.stderr;
    for (const piece of PIECES) assert.ok(!printed.includes(piece), `batch ${what} printed ${piece}: ${printed}`);
    assert.equal(batch.status, status, `batch ${what}: ${printed}`);
    assert.match((status === 0 ? batch.stdout : batch.stderr).split('\n')[0], line, `batch ${what}`);
    if (status !== 0) assert.equal(batch.stderr.trim().split('\n').length, 1, `batch ${what}: one line`);

    // The worker: refused the same way, or started (and stopped here).
    const worker = runCli(['worker', '--queue', url, '--queue-name', 'secrets'], {
      cwd: work,
      timeout: 60000,
      onStdout: (text, child) => { if (text.includes('takes jobs')) child.kill('SIGTERM'); },
    });
    const w = await worker;
    const wPrinted = w.stdout + w.stderr;
    for (const piece of PIECES) assert.ok(!wPrinted.includes(piece), `worker ${what} printed ${piece}: ${wPrinted}`);
    if (status === 0) assert.match(w.stdout, /takes jobs from queue "secrets" at redis:\/\/\*\*\*@127\.0\.0\.1:\d+(\/0)? /, what);
    else assert.match(w.stderr.split('\n')[0], line, `worker ${what}`);
  }
});
