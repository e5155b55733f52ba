'use strict';
// orbisene bake [input] --out DIR: the whole image-based-lighting bake.
const path = require('node:path');
const { parseArgs, asUsage, withFlag } = require('./args');
const { progressBar, formatBytes } = require('./progress');
const { errorLine, stopOnSignals } = require('./errors');
const { printable } = require('../util/text');

const { NAMES: ENGINE_NAMES } = require('../engines');

const USAGE = `Usage: orbisene bake [input.hdr|input.exr] [options]

Bakes an equirectangular HDR map (the built-in test light when no input is
given) into a folder of image-based-lighting data.

Options:
  -o, --out DIR        output folder (default ./out)
  --size N             working width: larger inputs are halved down to it;
                       the test light is made N x N/2 (default 1024)
  --filter F           exact (default: cube texels by quadrature, no noise)
                       or module (the raw functions' own sampling)
  --clamp VALUE        scale pixels brighter than this luminance down to it
                       before filtering (tames fireflies from small suns)
  --levels N           specular levels (default: faces halve down to 8x8;
                       at most down to 4x4); level k has roughness k/(N-1)
  -f, --force          replace the files of an earlier bake (its bake.json
                       goes first, so a stopped bake never looks complete)
  --max-pixels N       refuse inputs of more pixels than this (default
                       134217728, what a 16384 x 8192 map has)
  --jobs N             threads of the native calls (default: all cores)
  --diffuse-size N     width of the irradiance map (default 128)
  --lut-size N         BRDF table size (default 256)
  --ktx-format F       rgba16f (default) or rgba32f
  --ktx-compress C     none (default) or zstd: Zstandard supercompression
                       of the KTX2 files, as three's KTX2Loader reads it
  --engines LIST       the engines to write files for, comma-separated
                       (default: all of them): ENGINE_LIST
  --engine-face-size N largest cube face of the Babylon.js .env and the
                       glTF light (16-1024, default 256; at most the
                       bake's own faces)
  --exposure EV        preview exposure in stops (default 0)
  --tonemap OP         preview operator: aces (default) or reinhard
  --preview-size N     widest preview in pixels (default 2048): larger maps
                       are averaged down to it
  -q, --quiet          no progress bar
  --debug              show the stack trace of an unexpected error
  -h, --help           this text
  -v, --version        the package version`.replace('ENGINE_LIST', ENGINE_NAMES.join(', '));

const OPTIONS = {
  defaults: { out: './out' },
  flags: { '--force': 'force', '--quiet': 'quiet', '--debug': 'debug' },
  short: { '-o': '--out', '-f': '--force', '-q': '--quiet' },
  numbers: { '--max-pixels': 'maxPixels', '--size': 'size', '--levels': 'levels', '--clamp': 'clamp', '--jobs': 'jobs', '--diffuse-size': 'diffuseSize', '--lut-size': 'lutSize', '--preview-size': 'previewSize', '--exposure': 'exposure', '--engine-face-size': 'engineFaceSize' },
  texts: { '--out': 'out', '--ktx-format': 'ktxFormat', '--ktx-compress': 'ktxCompress', '--tonemap': 'tonemap', '--filter': 'filter', '--engines': 'engines' },
};

// The three engine's files, level by level.
function threeLines(m, rel, size) {
  const lines = [];
  lines.push('  specular chain (equirect .hdr, then six faces px nx py ny pz nz each):');
  for (const l of m.specular) lines.push(`    level ${l.level}  roughness ${l.roughness.toFixed(3)}  ${l.width}x${l.height}  faces ${l.faceSize}  ${rel(l.file)}`);
  lines.push(`  irradiance        ${m.irradiance.width}x${m.irradiance.height}  faces ${m.irradiance.faceSize}  ${rel(m.irradiance.file)}`);
  lines.push(`  KTX2 cube map     ${m.ktx2.format}${m.ktx2.supercompression === 'zstd' ? ' (Zstandard)' : ''}, ${m.ktx2.faceSize}px, ${m.ktx2.levels} levels (mip k: roughness k/${m.ktx2.levels - 1})  ${rel(m.ktx2.file)} (${size(m.ktx2.file)}), ${rel(m.ktx2.irradiance)}`);
  lines.push(`  BRDF table        ${m.brdfLut.size}x${m.brdfLut.size}  ${rel(m.brdfLut.png)} (16-bit), ${rel(m.brdfLut.float)} (float32)`);
  return lines;
}

// Another engine's files: the first one named, the rest counted.
function engineFilesLine(name, files, rel, bytesOf) {
  const bytes = files.reduce((s, f) => s + bytesOf(f), 0);
  const rest = files.length > 1 ? ` and ${files.length - 1} more files` : '';
  return `  ${name.padEnd(18)}${rel(files[0])}${rest} (${formatBytes(bytes)})`;
}

function summary(m) {
  const lines = [];
  const rel = (f) => path.join(path.relative(process.cwd(), m.outDir) || '.', f);
  const bytesOf = (f) => (m.files.find((x) => x.file === f) || { bytes: 0 }).bytes;
  const size = (f) => formatBytes(bytesOf(f));
  lines.push(`Baked ${m.input} (${m.width}x${m.height}) into ${path.relative(process.cwd(), m.outDir) || '.'} with the ${m.filter} filter`);
  if (m.engines.three) lines.push(...threeLines(m, rel, size));
  for (const [name, e] of Object.entries(m.engines)) if (name !== 'three') lines.push(engineFilesLine(name, e.files, rel, bytesOf));
  lines.push(`  SH9 + matrices    ${rel(m.sh)}`);
  lines.push(`  previews          ${m.previews.length} PNGs, contact sheet ${rel(m.contactSheet)}`);
  lines.push(`  bad texels        ${m.badTexels} (NaN, infinite or negative values taken as 0)`);
  if (m.clamp !== null) lines.push(`  clamp             luminance ${m.clamp}: ${m.clampedPixels} pixels compressed`);
  lines.push(`  ${m.written.files} files, ${formatBytes(m.written.bytes)}`);
  lines.push(`Took ${m.seconds.toFixed(1)} s (filtering ${m.timings.filtering.toFixed(1)} s on ${m.jobs} ${m.jobs === 1 ? 'thread' : 'threads'}) on ${m.machine.cores} cores, ${m.machine.arch} ${m.machine.platform}, ${m.machine.cpu}`);
  lines.push('Load it (url: the bake folder\'s address, ending in /):');
  const width = Math.max(...Object.keys(m.engines).map((n) => n.length));
  for (const [name, e] of Object.entries(m.engines)) lines.push(`  ${name.padEnd(width)}  ${e.load}`);
  const dir = path.relative(process.cwd(), m.outDir) || '.';
  if (m.engines.three) lines.push(`View it: orbisene view ${/[^\w./-]/.test(dir) ? `'${dir.replace(/'/g, "'\\''")}'` : dir}`);
  return lines.join('\n');
}

// The bake's options from the parsed command line, leaving out what was not given.
function bakeOptions(opts, input, onProgress, extra = {}) {
  const options = {
    input: input || null,
    out: opts.out,
    size: opts.size,
    clamp: opts.clamp === undefined ? null : opts.clamp,
    levels: opts.levels === undefined ? null : opts.levels,
    force: !!opts.force,
    jobs: opts.jobs === undefined ? null : opts.jobs,
    diffuseSize: opts.diffuseSize,
    lutSize: opts.lutSize,
    previewSize: opts.previewSize,
    ktxFormat: opts.ktxFormat,
    ktxCompress: opts.ktxCompress,
    exposure: opts.exposure,
    tonemap: opts.tonemap,
    filter: opts.filter,
    maxPixels: opts.maxPixels,
    engines: opts.engines,
    engineFaceSize: opts.engineFaceSize,
    onProgress,
    ...extra,
  };
  return Object.fromEntries(Object.entries(options).filter(([, v]) => v !== undefined));
}

async function run(argv) {
  const { opts, positional } = parseArgs(argv, OPTIONS);
  if (opts.help) { process.stdout.write(USAGE + '\n'); return 0; }
  if (opts.version) { process.stdout.write(require('../../package.json').version + '\n'); return 0; }
  if (positional.length > 1) {
    process.stderr.write(`orbisene: one input file at most, got ${positional.join(' ')}\n`);
    return 2;
  }
  let bakeModule;
  try {
    bakeModule = require('../bake');
  } catch (err) {
    process.stderr.write(`orbisene: ${err.message}\n`);
    return 1;
  }
  const bar = opts.quiet ? null : progressBar(process.stderr);
  const warn = (text, detail) => {
    if (bar) bar.interrupt();
    process.stderr.write(`orbisene: warning: ${printable((detail && withFlag(detail, OPTIONS)) || text)}\n`);
  };
  const stop = stopOnSignals();
  const extra = {
    signal: stop.signal,
    onWarning: warn,
    onStage: bar ? (text) => bar.stage(text, 0) : undefined,
    onWrite: bar ? (done, total) => bar.stage(`writing files ${done} / ${total}`, done / total) : undefined,
  };
  try {
    const manifest = await bakeModule.bake(bakeOptions(opts, positional[0], bar ? (f) => bar.update(f) : undefined, extra));
    if (bar) bar.end();
    if (stop.caught()) {
      process.stderr.write(`orbisene: ${stop.caught()} came after the last file was in place: the bake in ${printable(manifest.outDir)} is complete\n`);
      return stop.exitCode();
    }
    process.stdout.write(summary(manifest).split('\n').map(printable).join('\n') + '\n');
    return 0;
  } catch (err) {
    if (bar) bar.end();
    if (stop.caught()) {
      process.stderr.write(`orbisene: stopped by ${stop.caught()}; no file of this bake was left behind\n`);
      return stop.exitCode();
    }
    const usage = asUsage(err, OPTIONS);
    if (usage !== err) throw usage;
    process.stderr.write(`orbisene: ${errorLine(err, opts.debug, OPTIONS)}\n`);
    return 1;
  } finally {
    stop.dispose();
  }
}

module.exports = { name: 'bake', summaryLine: 'bake an HDR map into image-based-lighting data', usage: USAGE, options: OPTIONS, run, bakeOptions };
