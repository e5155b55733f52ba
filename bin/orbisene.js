#!/usr/bin/env node
'use strict';
// orbisene bake [input] --out DIR: the whole image-based-lighting bake.
const path = require('node:path');

const USAGE = `Usage: orbisene bake [input.hdr|input.exr] [options]

Bakes an equirectangular HDR map (the built-in test light when no input is
given) into a folder of image-based-lighting data.

Options:
  --out DIR            output folder (default ./out)
  --size N             working width: larger inputs are halved down to it;
                       the test light is made N x N/2 (default 1024)
  --clamp VALUE        scale pixels brighter than this luminance down to it
                       before filtering (tames fireflies from small suns)
  --force              overwrite files of an earlier bake
  --jobs N             native calls run side by side (default: all cores)
  --diffuse-size N     width of the irradiance map (default 128)
  --lut-size N         BRDF table size (default 256)
  --ktx-format F       rgba16f (default) or rgba32f
  --exposure EV        preview exposure in stops (default 0)
  --tonemap OP         preview operator: aces (default) or reinhard
  --quiet              no progress bar
  -h, --help           this text
  -v, --version        the package version`;

class UsageError extends Error {}

function parseArgs(argv) {
  const opts = { out: './out' };
  const positional = [];
  const numeric = { '--size': 'size', '--clamp': 'clamp', '--jobs': 'jobs', '--diffuse-size': 'diffuseSize', '--lut-size': 'lutSize', '--exposure': 'exposure' };
  const text = { '--out': 'out', '--ktx-format': 'ktxFormat', '--tonemap': 'tonemap' };
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) { value = arg.slice(eq + 1); arg = arg.slice(0, eq); }
    const take = () => {
      if (value !== undefined) return value;
      if (i + 1 >= argv.length) throw new UsageError(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '-h' || arg === '--help') opts.help = true;
    else if (arg === '-v' || arg === '--version') opts.version = true;
    else if (arg === '--force') opts.force = true;
    else if (arg === '--quiet') opts.quiet = true;
    else if (numeric[arg]) {
      const raw = take();
      const n = Number(raw);
      if (raw.trim() === '' || !Number.isFinite(n)) throw new UsageError(`${arg} needs a number, got "${raw}"`);
      opts[numeric[arg]] = n;
    } else if (text[arg]) opts[text[arg]] = take();
    else if (arg.startsWith('-') && arg !== '-') throw new UsageError(`unknown option ${arg}`);
    else positional.push(arg);
  }
  return { opts, positional };
}

function progressBar(stream) {
  const width = 30;
  const start = Date.now();
  let last = -1;
  let lastLine = -1;
  const tty = stream.isTTY;
  return {
    update(f) {
      const pct = Math.floor(f * 100);
      if (tty) {
        if (pct === last) return;
        last = pct;
        const filled = Math.round(f * width);
        stream.write(`\r[${'#'.repeat(filled)}${'-'.repeat(width - filled)}] ${String(pct).padStart(3)}%  ${((Date.now() - start) / 1000).toFixed(1)} s`);
      } else if (Math.floor(pct / 10) > lastLine) {
        // Not a terminal: a line every 10 %.
        lastLine = Math.floor(pct / 10);
        stream.write(`progress ${lastLine * 10}%  ${((Date.now() - start) / 1000).toFixed(1)} s\n`);
      }
    },
    end() {
      if (tty && last >= 0) stream.write('\n');
    },
  };
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

function summary(m) {
  const lines = [];
  const rel = (f) => path.join(path.relative(process.cwd(), m.outDir) || '.', f);
  const size = (f) => formatBytes((m.files.find((x) => x.file === f) || { bytes: 0 }).bytes);
  lines.push(`Baked ${m.input} (${m.width}x${m.height}) into ${path.relative(process.cwd(), m.outDir) || '.'}`);
  lines.push('  specular chain (equirect .hdr, then six faces each):');
  for (const l of m.specular) lines.push(`    level ${l.level}  roughness ${l.roughness.toFixed(3)}  ${l.width}x${l.height}  faces ${l.faceSize}  ${rel(l.file)}`);
  lines.push(`  irradiance        ${m.irradiance.width}x${m.irradiance.height}  faces ${m.irradiance.faceSize}  ${rel(m.irradiance.file)}`);
  lines.push(`  KTX2 cube map     ${m.ktx2.format}, ${m.ktx2.faceSize}px, ${m.ktx2.levels} levels  ${rel(m.ktx2.file)} (${size(m.ktx2.file)}), ${rel(m.ktx2.irradiance)}`);
  lines.push(`  SH9 + matrices    ${rel(m.sh)}`);
  lines.push(`  BRDF table        ${m.brdfLut.size}x${m.brdfLut.size}  ${rel(m.brdfLut.png)} (16-bit), ${rel(m.brdfLut.float)} (float32)`);
  lines.push(`  previews          ${m.previews.length} PNGs, contact sheet ${rel(m.contactSheet)}`);
  if (m.clamp !== null) lines.push(`  clamp             luminance ${m.clamp}: ${m.clampedPixels} pixels compressed`);
  const total = m.files.reduce((s, f) => s + f.bytes, 0);
  lines.push(`  ${m.files.length + 1} files, ${formatBytes(total)}`);
  lines.push(`Took ${m.seconds.toFixed(1)} s (filtering ${m.timings.filtering.toFixed(1)} s with ${m.jobs} ${m.jobs === 1 ? "process" : "processes"}) on ${m.machine.cores} cores, ${m.machine.arch} ${m.machine.platform}, ${m.machine.cpu}`);
  return lines.join('\n');
}

async function main(argv) {
  let parsed;
  try {
    parsed = parseArgs(argv);
  } catch (err) {
    process.stderr.write(`orbisene: ${err.message}\n${USAGE.split('\n')[0]}\n`);
    return 2;
  }
  const { opts, positional } = parsed;
  if (opts.help) { process.stdout.write(USAGE + '\n'); return 0; }
  if (opts.version) { process.stdout.write(require('../package.json').version + '\n'); return 0; }
  const [command, input, ...extra] = positional;
  if (command !== 'bake') {
    process.stderr.write(`orbisene: ${command ? `unknown command "${command}"` : 'no command given'}\n\n${USAGE}\n`);
    return 2;
  }
  if (extra.length) {
    process.stderr.write(`orbisene: one input file at most, got ${positional.slice(1).join(' ')}\n`);
    return 2;
  }
  let bakeModule;
  try {
    bakeModule = require('../lib/bake');
  } catch (err) {
    process.stderr.write(`orbisene: ${err.message}\n`);
    return 1;
  }
  const bar = opts.quiet ? null : progressBar(process.stderr);
  try {
    const options = {
      input: input || null,
      out: opts.out,
      size: opts.size,
      clamp: opts.clamp === undefined ? null : opts.clamp,
      force: !!opts.force,
      jobs: opts.jobs === undefined ? null : opts.jobs,
      diffuseSize: opts.diffuseSize,
      lutSize: opts.lutSize,
      ktxFormat: opts.ktxFormat,
      exposure: opts.exposure,
      tonemap: opts.tonemap,
      onProgress: bar ? (f) => bar.update(f) : undefined,
    };
    const manifest = await bakeModule.bake(Object.fromEntries(Object.entries(options).filter(([, v]) => v !== undefined)));
    if (bar) bar.end();
    process.stdout.write(summary(manifest) + '\n');
    return 0;
  } catch (err) {
    if (bar) bar.end();
    const known = err instanceof bakeModule.BakeError || err instanceof RangeError || err instanceof TypeError;
    process.stderr.write(`orbisene: ${known ? err.message : (err && err.stack) || err}\n`);
    return 1;
  }
}

main(process.argv.slice(2)).then((code) => { process.exitCode = code; });

