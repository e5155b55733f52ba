'use strict';
// `npm run lint`: the checks of how the tree is written, each one a function
// below that returns true when its part of the tree passes. Every check runs,
// so one run lists all that is wrong; the exit code is 1 when any failed.
//
//   node scripts/lint.js          every check
//   node scripts/lint.js js cpp   only the named checks
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');

// Files of the tree with one of `extensions`: those git tracks, or in a copy
// without git (an unpacked package) every such file outside the build folders.
function treeFiles(extensions) {
  const patterns = extensions.map((e) => `*${e}`);
  const res = spawnSync('git', ['ls-files', '-z', '--', ...patterns], { cwd: root, encoding: 'utf8' });
  if (res.status === 0) return res.stdout.split('\0').filter(Boolean).sort();
  const skip = new Set(['.git', 'node_modules']);
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
      const rel = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (!skip.has(entry.name) && !entry.name.startsWith('build')) walk(rel);
      } else if (extensions.some((e) => entry.name.endsWith(e))) {
        found.push(rel);
      }
    }
  };
  walk('.');
  return found.map((f) => path.normalize(f)).sort();
}

// ---------------------------------------------------------------- C++ format

// Every C++ source and header is as clang-format leaves it under the
// committed .clang-format. clang-format only reads here (--dry-run).
function cppFormat() {
  const files = treeFiles(['.cc', '.h']);
  const version = spawnSync('clang-format', ['--version'], { encoding: 'utf8' });
  if (version.error || version.status !== 0) {
    console.error('lint: clang-format not found; install it (Debian: apt-get install clang-format)');
    return false;
  }
  const unformatted = [];
  // A few hundred files a call keeps the command line short.
  for (let i = 0; i < files.length; i += 200) {
    const chunk = files.slice(i, i + 200);
    const res = spawnSync('clang-format', ['--dry-run', '--Werror', '--style=file', ...chunk], {
      cwd: root,
      encoding: 'utf8',
      maxBuffer: 64 << 20,
    });
    if (res.error) throw res.error;
    if (res.status === 0) continue;
    // Each finding names its file first: "csrc/core/x.cc:12:3: error: code should be clang-formatted".
    const findings = res.stderr.split('\n').map((l) => /^(.+?):\d+:\d+: error:/.exec(l)).filter(Boolean);
    const named = new Set(findings.map((m) => m[1]));
    if (!named.size) {
      process.stderr.write(res.stderr);
      return false;
    }
    unformatted.push(...chunk.filter((f) => named.has(f)));
  }
  if (unformatted.length) {
    console.error(`lint: ${unformatted.length} C++ file(s) not formatted (${version.stdout.trim()}):`);
    for (const f of unformatted) console.error(`  ${f}`);
    console.error(`lint: fix with: clang-format -i ${unformatted.join(' ')}`);
    return false;
  }
  console.log(`lint: C++ format: ${files.length} files ok`);
  return true;
}

// ---------------------------------------------------------------- JavaScript

// ESLint over the whole tree with the committed eslint.config.js.
function jsLint() {
  let eslint;
  try {
    eslint = path.join(path.dirname(require.resolve('eslint/package.json', { paths: [root] })), 'bin', 'eslint.js');
  } catch {
    console.error('lint: ESLint not found; run npm install (it is a dev dependency)');
    return false;
  }
  const res = spawnSync(process.execPath, [eslint, '--max-warnings', '0', '.'], { cwd: root, stdio: 'inherit' });
  if (res.error) throw res.error;
  if (res.status !== 0) return false;
  console.log('lint: JavaScript: ok');
  return true;
}

// ---------------------------------------------------------------- driver

const CHECKS = { js: jsLint, cpp: cppFormat };

function main(argv) {
  const unknown = argv.filter((name) => !CHECKS[name]);
  if (unknown.length) {
    console.error(`lint: no check named ${unknown.join(', ')} (checks: ${Object.keys(CHECKS).join(', ')})`);
    return 2;
  }
  const names = argv.length ? argv : Object.keys(CHECKS);
  let ok = true;
  for (const name of names) ok = CHECKS[name]() && ok;
  return ok ? 0 : 1;
}

process.exitCode = main(process.argv.slice(2));
