'use strict';
// `npm run quality`: the accuracy of the bake's filtering against the
// brute-force evaluation. Builds test/quality/quality.cc (CMake, Release) in
// build-quality/, runs it on the built-in maps (the test light, one-texel suns
// in general position, on a cube-face edge and at the pole, a linear and a
// constant map) and on any map given, and prints per level the relative RMS
// error, the largest ratio to the exact value, the error of the mean, the
// angle between first moments and the seam figure, with the time of each cube.
// It measures and prints; it never fails on a time.
//
//   npm run quality                              built-in maps, 512 x 256, 6 levels
//   npm run quality -- map.hdr other.exr         and these maps, as the bake plans them
//   npm run quality -- --cc0 sky                 and a CC0 HDRI of @pmndrs/assets
//   npm run quality -- --size 1024 --levels 6    built-in maps of another size
//   npm run quality -- --only-given map.exr      the given maps alone
//   npm run quality -- --built-in test-light,sun these built-in maps only
//                      (test-light, sun, sun-on-a-face-edge, sun-near-the-pole, linear, constant)
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const buildDir = path.join(root, 'build-quality');

function fail(text) {
  process.stderr.write(`quality: ${text}\n`);
  process.exit(2);
}

function step(cmd, cmdArgs) {
  const res = spawnSync(cmd, cmdArgs, { cwd: root, stdio: ['ignore', 'pipe', 'inherit'], maxBuffer: 1 << 28 });
  if (res.error) fail(`${cmd}: ${res.error.message}`);
  if (res.status !== 0) {
    process.stdout.write(res.stdout);
    fail(`${cmd} ${cmdArgs.join(' ')} failed (status ${res.status})`);
  }
}

/** Options for the program and the maps to decode, from the command line. */
function parseArgs(args) {
  const passed = [];
  const maps = [];
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === '--size' || a === '--levels' || a === '--irradiance-size' || a === '--built-in') {
      if (i + 1 >= args.length) fail(`${a} needs a value`);
      passed.push(a, args[++i]);
    } else if (a === '--only-given') {
      passed.push(a);
    } else if (a === '--cc0') {
      if (i + 1 >= args.length) fail('--cc0 needs the name of an HDRI');
      maps.push({ cc0: args[++i] });
    } else if (a.startsWith('--')) {
      fail(`unknown option ${a}`);
    } else {
      maps.push({ file: a });
    }
  }
  return { passed, maps };
}

// The map as the bake filters it: halved to at most 1024 wide; NaN, infinity
// and negative values become 0 in the program.
async function decode(source) {
  const lib = require(path.join(root, 'lib'));
  const { halve } = require(path.join(root, 'lib', 'bake', 'source'));
  let map;
  let name;
  if (source.cc0) {
    const { cc0Exr } = require(path.join(root, 'test', 'fixtures', 'cc0-hdri'));
    map = await lib.readExr(cc0Exr(source.cc0));
    name = `${source.cc0} (CC0, @pmndrs/assets)`;
  } else {
    try {
      map = await lib.readImage(source.file);
    } catch (err) {
      fail(err.code === 'ENOENT' ? `${source.file}: no such file` : err.message);
    }
    name = path.basename(source.file);
  }
  while (map.width > 1024) map = halve(map);
  return { name, map };
}

async function main() {
  const { passed, maps } = parseArgs(process.argv.slice(2));
  const decoded = [];
  for (const source of maps) decoded.push(await decode(source));
  step('cmake', ['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=Release']);
  step('cmake', ['--build', buildDir, '--target', 'orbisene_quality', '--parallel']);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orbisene-quality-'));
  try {
    const mapArgs = decoded.map(({ name, map }, k) => {
      const file = path.join(tmp, `map-${k}.f32`);
      fs.writeFileSync(file, Buffer.from(map.data.buffer, map.data.byteOffset, map.data.byteLength));
      return `${name.replace(/[=:]/g, '_')} ${map.width}x${map.height}=${file}:${map.width}x${map.height}`;
    });
    console.log(`${os.cpus()[0] ? os.cpus()[0].model : 'unknown CPU'}, ${os.availableParallelism()} processors; ms per cube, on the pool`);
    console.log('');
    const res = spawnSync(path.join(buildDir, 'orbisene_quality'), [...passed, ...mapArgs], { stdio: 'inherit' });
    if (res.error) fail(res.error.message);
    process.exitCode = res.status;
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => fail(err.message));
