'use strict';
// Headless Chromium for the browser tests: Debian's `chromium` (or the binary
// that ORBISENE_CHROMIUM names), driven through playwright-core, WebGL on
// SwiftShader. When it cannot start, the tests fail and say why.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const NAMES = ['chromium', 'chromium-browser', 'google-chrome-stable', 'google-chrome'];

function findChromium() {
  if (process.env.ORBISENE_CHROMIUM) return process.env.ORBISENE_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter).filter(Boolean)) {
    for (const name of NAMES) {
      const file = path.join(dir, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        return file;
      } catch { /* next */ }
    }
  }
  return null;
}

const FLAGS = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
  // WebGL 2 on the CPU: the same pixels on every machine, no GPU needed.
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
];

// The sanitizer run preloads libasan into Node; the browser must not inherit it.
function browserEnv() {
  const env = { ...process.env };
  for (const key of ['LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) delete env[key];
  return env;
}

/**
 * { context, newPage(), close() } of a fresh Chromium profile. Pages collect
 * their console errors and page errors in page.errors.
 */
async function launch() {
  const executablePath = findChromium();
  if (!executablePath) {
    throw new Error(`Chromium not found: the browser tests need Debian's "chromium" on PATH (apt-get install chromium) or ORBISENE_CHROMIUM=/path/to/chromium; looked for ${NAMES.join(', ')}`);
  }
  const { chromium } = require('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath,
      headless: true,
      // The sandbox cannot run as root; playwright then adds --no-sandbox.
      chromiumSandbox: !(process.getuid && process.getuid() === 0),
      args: FLAGS,
      viewport: { width: 800, height: 600 },
      env: browserEnv(),
    });
  } catch (err) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw new Error(`Chromium at ${executablePath} could not start: ${err.message.split('\n')[0]}`);
  }
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      page.errors = [];
      page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
      page.on('pageerror', (e) => page.errors.push(String(e)));
      return page;
    },
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

module.exports = { launch, findChromium, FLAGS };
