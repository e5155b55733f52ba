'use strict';
// orbisene view under attack, against the real server: a page of another
// host name (DNS rebinding) is refused; files swapped for links, folders
// swapped for links and files deleted under a storm of requests never serve
// anything outside the bake and never bring the server down; idle
// connections are capped and let go.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const { cli } = require('../helpers/cli');
const { serve } = require('../../lib/viewer/server');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-viewer-'));
const children = new Set();
test.after(() => {
  for (const c of children) c.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
});

const SECRET = 'the secret outside the bake';

// A folder that `orbisene view` takes as a bake: its files need not be real.
function fakeBake(dir) {
  fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'specular.ktx2'), 'ktx2 bytes');
  fs.writeFileSync(path.join(dir, 'sh.json'), '{"sh": "inside"}\n');
  fs.writeFileSync(path.join(dir, 'data.bin'), 'data inside');
  fs.writeFileSync(path.join(dir, 'sub', 'x.bin'), 'x inside');
  return dir;
}

function startViewer(dir) {
  const child = spawn(process.execPath, [cli, 'view', dir, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => { children.delete(child); resolve({ code, signal, stderr: () => stderr }); }));
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/at http:\/\/127\.0\.0\.1:(\d+)\//);
      const alive = () => child.exitCode === null && child.signalCode === null;
      if (m) resolve({ port: Number(m[1]), child, exited, alive, stderr: () => stderr });
    });
    exited.then((e) => reject(new Error(`orbisene view exited (${e.code}): ${stderr}`)));
  });
}

function get(port, p, headers = {}) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: p, headers, agent: false }, (res) => {
      let body = '';
      res.setEncoding('latin1');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
      res.on('error', () => resolve({ status: 'cut', body }));
    });
    req.on('error', (err) => resolve({ status: err.code || 'error', body: '' }));
    req.end();
  });
}

// A child process that swaps files and folders as fast as it can for `ms`.
function swapper(script, ms) {
  const child = spawn(process.execPath, ['-e', `const fs = require('node:fs'); const end = Date.now() + ${ms}; let n = 0; while (Date.now() < end) { ${script}; n++; } console.log(n);`], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.add(child);
  return new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('exit', (code) => { children.delete(child); resolve({ code, swaps: Number(out) }); });
  });
}

test('the Host header must be this machine with the port: anything else is refused', async () => {
  const bake = fakeBake(path.join(work, 'hosts'));
  const v = await startViewer(bake);
  const P = v.port;
  const cases = [
    [`127.0.0.1:${P}`, 200], [`localhost:${P}`, 200], [`LocalHost:${P}`, 200], [`[::1]:${P}`, 200],
    ['evil.example', 403], [`evil.example:${P}`, 403], [`127.0.0.1:${P}.evil.example`, 403], [`localhost.evil.example:${P}`, 403],
    ['127.0.0.1', 403], ['localhost', 403], [`127.0.0.1:${P + 1}`, 403], [`127.0.0.2:${P}`, 403], [`0.0.0.0:${P}`, 403],
    [`[::ffff:127.0.0.1]:${P}`, 403],
  ];
  for (const [host, status] of cases) {
    const res = await get(P, '/bake/sh.json', { Host: host });
    assert.equal(res.status, status, `Host: ${JSON.stringify(host)}`);
    if (status === 200) assert.match(res.body, /inside/);
    else assert.doesNotMatch(res.body, /inside/);
  }
  // No Host at all (HTTP/1.0 may leave it out).
  const raw = await new Promise((resolve) => {
    const s = net.connect(P, '127.0.0.1', () => s.end('GET /bake/sh.json HTTP/1.0\r\n\r\n'));
    let text = '';
    s.on('data', (d) => { text += d; });
    s.on('close', () => resolve(text));
  });
  assert.match(raw, /^HTTP\/1\.1 403 /);
  assert.doesNotMatch(raw, /inside/);
  assert.ok(v.alive());
  v.child.kill('SIGTERM');
  assert.equal((await v.exited).code, 0);
});

test('files and folders swapped for links outside, under requests: nothing outside is ever served', async () => {
  const bake = fakeBake(path.join(work, 'swaps'));
  const outside = path.join(work, 'outside');
  fs.mkdirSync(outside, { recursive: true });
  fs.writeFileSync(path.join(outside, 'secret'), SECRET);
  fs.writeFileSync(path.join(outside, 'x.bin'), SECRET);
  fs.writeFileSync(path.join(outside, 'sh.json'), SECRET);
  const v = await startViewer(bake);
  const j = (p) => JSON.stringify(p);
  // data.bin: a file, then a link to the secret, each put in place by a rename;
  // sub: a folder, then a link to the outside folder.
  const script = `
    try { fs.symlinkSync(${j(path.join(outside, 'secret'))}, ${j(path.join(bake, 'data.tmp'))}); } catch {}
    fs.renameSync(${j(path.join(bake, 'data.tmp'))}, ${j(path.join(bake, 'data.bin'))});
    fs.writeFileSync(${j(path.join(bake, 'data.tmp'))}, 'data inside');
    fs.renameSync(${j(path.join(bake, 'data.tmp'))}, ${j(path.join(bake, 'data.bin'))});
    fs.renameSync(${j(path.join(bake, 'sub'))}, ${j(path.join(bake, 'sub.real'))});
    fs.symlinkSync(${j(outside)}, ${j(path.join(bake, 'sub'))});
    fs.unlinkSync(${j(path.join(bake, 'sub'))});
    fs.renameSync(${j(path.join(bake, 'sub.real'))}, ${j(path.join(bake, 'sub'))});`;
  const swapping = swapper(script, 4000);
  const statuses = {};
  let requests = 0;
  const until = Date.now() + 3500;
  await Promise.all(Array.from({ length: 16 }, async (_, k) => {
    while (Date.now() < until) {
      const res = await get(v.port, k % 2 ? '/bake/data.bin' : '/bake/sub/x.bin');
      requests++;
      statuses[res.status] = (statuses[res.status] || 0) + 1;
      assert.ok(!res.body.includes(SECRET), `served the secret (${res.status})`);
      assert.ok([200, 404].includes(res.status), `status ${res.status}`);
    }
  }));
  const { swaps } = await swapping;
  assert.ok(swaps > 100 && requests > 100, `${swaps} swaps, ${requests} requests`);
  assert.ok(statuses[200] > 0, JSON.stringify(statuses));

  // The bake folder itself swapped for a link to the outside folder.
  fs.renameSync(bake, `${bake}.away`);
  fs.symlinkSync(outside, bake);
  for (const p of ['/bake/sh.json', '/bake/secret', '/bake/x.bin']) {
    const res = await get(v.port, p);
    assert.equal(res.status, 404, p);
    assert.ok(!res.body.includes(SECRET), p);
  }
  fs.unlinkSync(bake);
  fs.renameSync(`${bake}.away`, bake);
  assert.equal((await get(v.port, '/bake/sh.json')).status, 200);
  assert.ok(v.alive(), v.stderr());
});

test('files deleted and re-made under requests: every request is answered, the server stays up', async () => {
  const bake = fakeBake(path.join(work, 'vanish'));
  const v = await startViewer(bake);
  const j = (p) => JSON.stringify(p);
  // Deleted, re-made, and the whole subfolder replaced by a rename (as a re-bake does).
  const script = `
    try { fs.unlinkSync(${j(path.join(bake, 'data.bin'))}); } catch {}
    fs.writeFileSync(${j(path.join(bake, 'data.bin'))}, 'data inside '.repeat(1 + (n % 5000)));
    fs.mkdirSync(${j(path.join(bake, 'sub.new'))}, { recursive: true });
    fs.writeFileSync(${j(path.join(bake, 'sub.new', 'x.bin'))}, 'x inside');
    fs.rmSync(${j(path.join(bake, 'sub'))}, { recursive: true, force: true });
    fs.renameSync(${j(path.join(bake, 'sub.new'))}, ${j(path.join(bake, 'sub'))});`;
  const swapping = swapper(script, 4000);
  const until = Date.now() + 3500;
  const statuses = {};
  await Promise.all(Array.from({ length: 16 }, async (_, k) => {
    while (Date.now() < until) {
      const res = await get(v.port, ['/bake/data.bin', '/bake/sub/x.bin', '/bake/sub/', '/bake/sub'][k % 4], k % 3 ? {} : { Connection: 'keep-alive' });
      statuses[res.status] = (statuses[res.status] || 0) + 1;
    }
  }));
  await swapping;
  assert.ok(v.alive(), `the server died: ${v.stderr()}`);
  assert.deepEqual(Object.keys(statuses).filter((s) => !['200', '404', 'cut'].includes(s)), [], JSON.stringify(statuses));
  assert.ok(statuses[200] > 0, JSON.stringify(statuses));
  assert.equal((await get(v.port, '/bake/sh.json')).status, 200);
});

test('connections are capped and idle ones let go', async () => {
  const dir = fakeBake(path.join(work, 'idle'));
  const server = await serve([{ prefix: '/bake/', dir }], { maxConnections: 8, idleMs: 500 });
  const port = Number(new URL(server.url).port);
  try {
    const sockets = await Promise.all(Array.from({ length: 40 }, () => new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1');
      const info = { socket: s, closedAt: 0 };
      s.on('close', () => { info.closedAt = Date.now(); });
      s.on('error', () => {});
      s.on('connect', () => resolve(info));
    })));
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, 200));
    const open = sockets.filter((s) => !s.closedAt).length;
    assert.ok(open <= 8, `${open} idle connections held`);
    // The held ones go once idle for the timeout.
    await new Promise((r) => setTimeout(r, 2000));
    assert.deepEqual(sockets.filter((s) => !s.closedAt).length, 0, 'idle connections were let go');
    assert.ok(Math.max(...sockets.map((s) => s.closedAt)) - t0 < 2200);
    const res = await get(port, '/bake/sh.json');
    assert.equal(res.status, 200);
  } finally {
    await server.close();
  }
});
