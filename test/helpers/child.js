'use strict';
// Code of a test in a fresh Node process, its value sent back (structured
// clone) on fd 3 and its printed lines captured exactly. The test runner reads
// each test file's stdout as its own protocol, so every call of the raw module
// (it prints) runs in a child; so does every test that needs a process of its
// own (a clean exit, the package loaded once, Workers).
//
//   runRaw(body, input)       `m` is the raw module, `input` a copy of input
//   runPackage(body)          `o` is the package, `root` its folder
//   runInstalled(code)        a module file in a project that has the package
//                             installed as node_modules/orbisene
//
// Bodies are the text of an async function; its return value comes back as
// `result`. Each call returns { status, signal, stdout, stderr, result } and
// throws when the child fails (a non-zero status, a signal, the timeout)
// unless options.allowFailure.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const v8 = require('node:v8');

const root = path.join(__dirname, '..', '..');
// The sanitizer run points the package, and these tests, at its own build.
const nativeDir = process.env.ORBISENE_NATIVE_DIR ? path.resolve(process.env.ORBISENE_NATIVE_DIR) : path.join(root, 'build', 'Release');
const addonPath = path.join(nativeDir, 'orbisene.node');

const DEFAULT_TIMEOUT = 600000;

function spawnChild(args, options) {
  const { input, cwd, env, timeout = DEFAULT_TIMEOUT, execPath = process.execPath, nodeArgs = [], allowFailure = false, what } = options;
  const res = spawnSync(execPath, [...nodeArgs, ...args], {
    cwd,
    input,
    env: { ...process.env, ...env },
    stdio: [input ? 'pipe' : 'ignore', 'pipe', 'pipe', 'pipe'],
    maxBuffer: 1 << 30,
    timeout,
  });
  const out3 = res.output && res.output[3];
  const done = {
    status: res.status,
    signal: res.signal,
    stdout: res.stdout ? res.stdout.toString('utf8') : '',
    stderr: res.stderr ? res.stderr.toString('utf8') : '',
    result: out3 && out3.length ? v8.deserialize(out3) : undefined,
  };
  if (!allowFailure && (res.error || res.status !== 0)) {
    const why = res.error ? res.error.message : `status ${res.status}, signal ${res.signal}`;
    throw new Error(`${what} failed (${why}):\n${done.stderr}\nstdout:\n${done.stdout.slice(0, 4000)}`);
  }
  return done;
}

/** `body` with `m` the raw module (options.addon: another file) and `input` a copy of `input`. */
function runRaw(body, input = null, options = {}) {
  const job = { kind: 'raw', body, input, addon: options.addon || addonPath };
  return spawnChild([__filename], { ...options, input: v8.serialize(job), what: 'raw module child' });
}

/** `body` with `o` = require(the package folder) and `root` that folder. */
function runPackage(body, options = {}) {
  return spawnChild([__filename], { ...options, input: v8.serialize({ kind: 'package', body, root }), what: 'package child' });
}

let project = null;
/** A throw-away project folder with the package linked in as node_modules/orbisene. */
function installedProject() {
  if (project) return project;
  project = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-project-'));
  fs.mkdirSync(path.join(project, 'node_modules'));
  fs.symlinkSync(root, path.join(project, 'node_modules', 'orbisene'), 'dir');
  process.on('exit', () => fs.rmSync(project, { recursive: true, force: true }));
  return project;
}

let fileCount = 0;
/**
 * `code` as a module file of the installed project (options.esm: an ES
 * module), run from the project folder; what its `main()` returns, if it
 * declares one, is the result.
 */
function runInstalled(code, options = {}) {
  const dir = installedProject();
  const file = path.join(dir, `t-${process.pid}-${fileCount++}.${options.esm ? 'mjs' : 'cjs'}`);
  const imports = options.esm ? 'import __fs from "node:fs"; import __v8 from "node:v8";' : 'const __fs = require("node:fs"); const __v8 = require("node:v8");';
  fs.writeFileSync(file, `${code}\n;${imports}
Promise.resolve(typeof main === 'function' ? main() : undefined).then((r) => __fs.writeSync(3, __v8.serialize(r === undefined ? null : r)));\n`);
  return spawnChild([file], { ...options, cwd: dir, what: `${path.basename(file)} in the installed project` });
}

// ---------------------------------------------------------------- the child

async function childMain() {
  const job = v8.deserialize(fs.readFileSync(0));
  let run;
  if (job.kind === 'raw') {
    const body = new Function('m', 'input', 'require', `return (async () => {${job.body}\n})();`);
    const m = require(job.addon);
    run = () => body(m, job.input, require);
  } else {
    const body = new Function('o', 'root', 'require', `return (async () => {${job.body}\n})();`);
    const o = require(job.root);
    run = () => body(o, job.root, require);
  }
  try {
    const result = await run();
    fs.writeSync(3, v8.serialize(result === undefined ? null : result));
  } catch (err) {
    process.stderr.write(String((err && err.stack) || err));
    process.exitCode = 70;
  }
}

if (require.main === module) childMain();

module.exports = { runRaw, runPackage, runInstalled, installedProject, addonPath, root };
