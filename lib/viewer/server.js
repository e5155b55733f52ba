'use strict';
// A static file server for the viewer and the browser tests: a few mounted
// folders on 127.0.0.1, nothing outside them (no "..", no symlink that leads
// out, judged on the opened file), GET and HEAD only, for pages of this
// machine only; a request that fails is answered, never thrown.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.ktx2': 'image/ktx2',
  '.hdr': 'image/vnd.radiance',
  '.exr': 'image/x-exr',
};

/** The three package folder that this package resolves, for serving it. */
function threeRoot() {
  return path.resolve(path.dirname(require.resolve('three')), '..');
}

/**
 * The folder of a package installed beside this one (as `name` resolves
 * from here), found from its entry point; null when it is not installed.
 */
function packageRoot(name) {
  let file;
  try {
    file = require.resolve(name);
  } catch {
    return null;
  }
  for (let dir = path.dirname(file); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    try {
      if (JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8')).name === name) return dir;
    } catch { /* not the package's own folder */ }
  }
  return null;
}

/** The viewer page's own folder. */
const PAGE_DIR = path.join(__dirname, 'page');

/** Mounts of `orbisene view`: the page, three, orbisene/three and the bake. */
function viewerMounts(bakeDir) {
  const playcanvas = packageRoot('playcanvas');
  const babylon = packageRoot('@babylonjs/core');
  return [
    { prefix: '/bake/', dir: bakeDir },
    { prefix: '/three/', dir: threeRoot() },
    { prefix: '/orbisene/', dir: path.join(__dirname, '..', 'three') },
    // The other engines as installed beside this package, when they are.
    ...(playcanvas ? [{ prefix: '/playcanvas/', dir: playcanvas }] : []),
    ...(babylon ? [{ prefix: '/babylonjs/', dir: path.dirname(babylon) }] : []),
    { prefix: '/', dir: PAGE_DIR },
  ];
}

/**
 * The engines `orbisene view` shows a bake in: the page, the package it is
 * served from and the bake file it needs.
 */
const VIEW_ENGINES = {
  three: { title: 'three.js', page: '', package: 'three', file: 'specular.ktx2' },
  babylon: { title: 'Babylon.js', page: 'babylon.html', package: '@babylonjs/core', file: path.join('babylon', 'environment.env') },
  playcanvas: { title: 'PlayCanvas', page: 'playcanvas.html', package: 'playcanvas', file: path.join('playcanvas', 'envAtlas.png') },
};

// Limits of a server on this machine: a browser opens six connections to a
// host; whatever holds one idle or sends its request slowly is let go.
const MAX_CONNECTIONS = 64;
const IDLE_MS = 10000;
const HEADERS_MS = 10000;
const REQUEST_MS = 60000;

const { O_RDONLY, O_NONBLOCK = 0, O_NOCTTY = 0 } = fs.constants;

// Each mount's folder, resolved once at the start: a folder swapped for a
// link later leads nowhere new.
function resolveMounts(mounts) {
  return mounts.map((m) => ({ prefix: m.prefix, root: fs.realpathSync(m.dir) }));
}

// The mount and path of a request below it, or null: no "..", ".", NUL or
// backslash in it.
function requestedPath(mounts, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return null;
  if (decoded.endsWith('/')) decoded += 'index.html';
  const mount = mounts.find((m) => decoded.startsWith(m.prefix));
  if (!mount) return null;
  const rest = decoded.slice(mount.prefix.length).split('/');
  if (rest.some((seg) => seg === '..' || seg === '.' || seg === '')) return null;
  return { root: mount.root, file: path.join(mount.root, ...rest) };
}

const inside = (root, real) => real.startsWith(root + path.sep);

// Whether the opened file is really under root, judged on the descriptor:
// its path as the kernel has it (Linux), else the path's real location
// holding the very same file.
function openedInside(root, file, fd, st) {
  if (process.platform === 'linux') {
    try {
      return inside(root, fs.readlinkSync(`/proc/self/fd/${fd}`));
    } catch {
      // /proc not mounted: as elsewhere.
    }
  }
  try {
    const real = fs.realpathSync(file);
    const now = fs.statSync(real);
    return inside(root, real) && now.dev === st.dev && now.ino === st.ino;
  } catch {
    return false;
  }
}

/**
 * Opens the regular file a request names: { handle, size, file } or null.
 * Opened first, then judged by its descriptor, then read from it: no swap
 * or race between a check and the read serves anything outside the mount.
 */
async function openServed(mounts, urlPath) {
  const want = requestedPath(mounts, urlPath);
  if (!want) return null;
  let handle;
  try {
    handle = await fs.promises.open(want.file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  } catch {
    return null;
  }
  try {
    const st = await handle.stat();
    if (st.isFile() && openedInside(want.root, want.file, handle.fd, st)) return { handle, size: st.size, file: want.file };
  } catch {
    // Gone or unreadable: not found.
  }
  await handle.close().catch(() => {});
  return null;
}

// The Host names a page of this machine may use for the server: a page of
// any other name (a DNS-rebinding site) is refused.
function allowedHosts(port) {
  const names = ['127.0.0.1', 'localhost', '[::1]'];
  const hosts = new Set(names.map((n) => `${n}:${port}`));
  if (port === 80) names.forEach((n) => hosts.add(n));
  return hosts;
}

function handler(mounts, hosts) {
  return async (req, res) => {
    const send = (status, text) => {
      if (res.headersSent) { res.destroy(); return; }
      res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : `${text}\n`);
    };
    let opened = null;
    try {
      if (!hosts().has(String(req.headers.host || '').toLowerCase())) return send(403, 'this server answers to 127.0.0.1, localhost and [::1] only');
      if (req.method !== 'GET' && req.method !== 'HEAD') return send(405, 'only GET and HEAD');
      const urlPath = (req.url || '/').split('?')[0].split('#')[0];
      opened = await openServed(mounts, urlPath);
      if (!opened) return send(404, 'not found');
      const type = TYPES[path.extname(opened.file).toLowerCase()] || 'application/octet-stream';
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': opened.size, 'Cache-Control': 'no-store' });
      if (req.method === 'HEAD' || opened.size === 0) {
        res.end();
        return;
      }
      // From the descriptor, as many bytes as it had when opened.
      const stream = opened.handle.createReadStream({ start: 0, end: opened.size - 1 });
      opened = null; // the stream closes it
      stream.on('error', () => res.destroy());
      res.on('close', () => stream.destroy());
      stream.pipe(res);
    } catch {
      send(500, 'cannot read the file');
    } finally {
      if (opened) await opened.handle.close().catch(() => {});
    }
  };
}

/**
 * Starts serving `mounts` ([{ prefix: '/x/', dir }], first match wins; each
 * folder resolved now, once) on 127.0.0.1:port (0 for any free port), to
 * requests whose Host is 127.0.0.1, localhost or [::1] with that port.
 * options.maxConnections caps the open connections (64), options.idleMs
 * ends one that sends nothing for so long (10 s). Resolves to
 * { server, url, close() }.
 */
function serve(mounts, { port = 0, maxConnections = MAX_CONNECTIONS, idleMs = IDLE_MS } = {}) {
  const resolved = resolveMounts(mounts);
  let hosts = new Set();
  const limits = { requestTimeout: REQUEST_MS, headersTimeout: HEADERS_MS, keepAliveTimeout: Math.min(5000, idleMs) };
  const server = http.createServer(limits, handler(resolved, () => hosts));
  server.maxConnections = maxConnections;
  // A connection that sends nothing (before or between requests) is closed.
  server.setTimeout(idleMs, (socket) => socket.destroy());
  server.on('clientError', (err, socket) => {
    if (socket.writable && !socket.writableEnded) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    else socket.destroy();
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      hosts = allowedHosts(server.address().port);
      const url = `http://127.0.0.1:${server.address().port}/`;
      const close = () => new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections();
      });
      resolve({ server, url, close });
    });
  });
}

module.exports = { serve, viewerMounts, threeRoot, packageRoot, VIEW_ENGINES };
