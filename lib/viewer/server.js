'use strict';
// A static file server for the viewer and the browser tests: a few mounted
// folders on 127.0.0.1, nothing outside them (no "..", no symlink that leads
// out), GET and HEAD only.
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

/** The viewer page's own folder. */
const PAGE_DIR = path.join(__dirname, 'page');

/** Mounts of `orbisene view`: the page, three, orbisene/three and the bake. */
function viewerMounts(bakeDir) {
  return [
    { prefix: '/bake/', dir: bakeDir },
    { prefix: '/three/', dir: threeRoot() },
    { prefix: '/orbisene/', dir: path.join(__dirname, '..', 'three') },
    { prefix: '/', dir: PAGE_DIR },
  ];
}

// The real file under one of the mounts, or null: a path that names a folder,
// climbs out, or whose real location (symlinks followed) is outside its mount.
function resolveFile(mounts, urlPath) {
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
  if (rest.some((seg) => seg === '..' || seg === '.')) return null;
  try {
    const root = fs.realpathSync(mount.dir);
    const real = fs.realpathSync(path.join(root, ...rest));
    if (!real.startsWith(root + path.sep)) return null;
    return fs.statSync(real).isFile() ? real : null;
  } catch {
    return null;
  }
}

function handler(mounts) {
  return (req, res) => {
    const send = (status, text) => {
      res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : `${text}\n`);
    };
    if (req.method !== 'GET' && req.method !== 'HEAD') return send(405, 'only GET and HEAD');
    const urlPath = (req.url || '/').split('?')[0].split('#')[0];
    const file = resolveFile(mounts, urlPath);
    if (!file) return send(404, 'not found');
    const type = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': fs.statSync(file).size, 'Cache-Control': 'no-store' });
    if (req.method === 'HEAD') return res.end();
    fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
  };
}

/**
 * Starts serving `mounts` ([{ prefix: '/x/', dir }], first match wins) on
 * 127.0.0.1:port (0 for any free port). Resolves to { server, url, close() }.
 */
function serve(mounts, { port = 0 } = {}) {
  const server = http.createServer(handler(mounts));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      const url = `http://127.0.0.1:${server.address().port}/`;
      const close = () => new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections();
      });
      resolve({ server, url, close });
    });
  });
}

module.exports = { serve, viewerMounts, resolveFile, threeRoot, PAGE_DIR };
