'use strict';
// Starts a throw-away redis-server for a test: loopback only, a random free
// port, its own temporary folder, nothing persisted.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function launch(port, dir, password) {
  return new Promise((resolve, reject) => {
    const args = ['--port', String(port), '--bind', '127.0.0.1', '--dir', dir, '--save', '', '--appendonly', 'no', '--daemonize', 'no', '--loglevel', 'warning', ...(password ? ['--requirepass', password] : [])];
    // The sanitizer runs preload libasan into Node; redis-server is no part of that.
    const env = { ...process.env };
    delete env.LD_PRELOAD;
    delete env.ASAN_OPTIONS;
    const child = spawn('redis-server', args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    let log = '';
    const onData = (c) => { log += c; };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('error', (err) => reject(new Error(`cannot start redis-server (${err.code === 'ENOENT' ? 'not installed' : err.message})`)));
    child.on('exit', (code, signal) => reject(new Error(`redis-server exited (${signal || code}): ${log.trim()}`)));
    // Ready once it answers a PING (or asks for the password first).
    const deadline = Date.now() + 20000;
    const probe = () => {
      const sock = net.connect(port, '127.0.0.1');
      sock.once('connect', () => sock.write('PING\r\n'));
      sock.once('data', (d) => {
        sock.destroy();
        if (/^(\+PONG|-NOAUTH)/.test(String(d))) resolve(child);
        else retry();
      });
      sock.once('error', () => { sock.destroy(); retry(); });
    };
    const retry = () => {
      if (Date.now() > deadline) { child.kill('SIGKILL'); reject(new Error(`redis-server did not answer: ${log.trim()}`)); return; }
      setTimeout(probe, 50);
    };
    probe();
  });
}

/** A redis-server of its own; options.password: the password it requires (none by default). */
async function startRedis({ password } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-redis-'));
  let lastError;
  // The port can be taken between the probe and the start: try a few.
  for (let i = 0; i < 5; i++) {
    const port = await freePort();
    try {
      const child = await launch(port, dir, password);
      child.removeAllListeners('exit');
      const exited = new Promise((resolve) => child.once('exit', resolve));
      return {
        url: `redis://127.0.0.1:${port}`,
        port,
        async stop() {
          if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
          await exited;
          fs.rmSync(dir, { recursive: true, force: true });
        },
      };
    } catch (err) {
      lastError = err;
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
  throw lastError;
}

module.exports = { startRedis, freePort };
