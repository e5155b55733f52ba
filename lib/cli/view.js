'use strict';
// orbisene view DIR [--port N]: a bake in the browser, served from 127.0.0.1.
const fs = require('node:fs');
const path = require('node:path');
const checks = require('../checks');
const { parseArgs, checkOption, UsageError } = require('./args');
const { onStop } = require('./signals');
const { printable } = require('../util/text');

const DEFAULT_PORT = 8080;

const USAGE = `Usage: orbisene view DIR [options]

Serves a bake folder and a viewer page on this machine only (127.0.0.1):
metal spheres at the bake's roughness values and a diffuse one, lit through
orbisene/three (or Babylon.js, PlayCanvas), beside the engine's own filtering
of the source. Only the bake's files, the viewer's own assets and the engines
installed beside orbisene are served; it works offline.

Options:
  --engine E           three (default), babylon or playcanvas: the page that
                       opens (the page switches between them)
  --port N             port on 127.0.0.1 (default ${DEFAULT_PORT}; 0 picks a free one)
  -h, --help           this text`;

const OPTIONS = {
  flags: {},
  numbers: { '--port': 'port' },
  texts: { '--engine': 'engine' },
};

// Resolves when the process is asked to stop.
function untilStopped() {
  return new Promise((resolve) => {
    const dispose = onStop(() => {
      dispose();
      resolve();
    });
  });
}

async function run(argv, { stopped = untilStopped } = {}) {
  const { opts, positional } = parseArgs(argv, OPTIONS);
  if (opts.help) { process.stdout.write(USAGE + '\n'); return 0; }
  if (positional.length !== 1) throw new UsageError(positional.length ? `one bake folder, got ${positional.join(' ')}` : 'which bake? orbisene view DIR');
  const port = opts.port === undefined ? DEFAULT_PORT : opts.port;
  checkOption('--port', port, checks.integer, 0, 65535);
  const dir = path.resolve(positional[0]);
  if (!fs.existsSync(dir) || !fs.statSync(dir).isDirectory()) {
    process.stderr.write(`orbisene: ${printable(positional[0])}: ${fs.existsSync(dir) ? 'not a folder' : 'no such folder'}; make a bake with orbisene bake --out ${printable(positional[0])}\n`);
    return 1;
  }
  const { serve, viewerMounts, packageRoot, VIEW_ENGINES } = require('../viewer/server');
  const name = opts.engine === undefined ? 'three' : opts.engine;
  checkOption('--engine', name, checks.oneOf, Object.keys(VIEW_ENGINES));
  const engine = VIEW_ENGINES[name];
  if (name === 'three' && !fs.existsSync(path.join(dir, engine.file))) {
    process.stderr.write(`orbisene: ${printable(positional[0])} is not a bake (no specular.ktx2 in it); make one with orbisene bake --out ${printable(positional[0])}\n`);
    return 1;
  }
  if (!packageRoot(engine.package)) {
    process.stderr.write(`orbisene: ${engine.title} is not installed beside orbisene: npm install ${engine.package}, then run orbisene view again\n`);
    return 1;
  }
  if (!fs.existsSync(path.join(dir, engine.file))) {
    process.stderr.write(`orbisene: ${printable(positional[0])} has no ${engine.title} files (no ${engine.file} in it); bake it with --engines including ${name}\n`);
    return 1;
  }
  let server;
  try {
    server = await serve(viewerMounts(dir), { port });
  } catch (err) {
    const why = err.code === 'EADDRINUSE' ? `port ${port} is in use; pass --port N (0 picks a free one)` : err.message;
    process.stderr.write(`orbisene: ${why}\n`);
    return 1;
  }
  process.stdout.write(`Viewing ${printable(positional[0])} in ${engine.title} at ${server.url}${engine.page} (Ctrl+C stops)\n`);
  await stopped();
  await server.close();
  return 0;
}

module.exports = { name: 'view', summaryLine: 'show a bake in the browser on 127.0.0.1', usage: USAGE, options: OPTIONS, run };
