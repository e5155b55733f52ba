'use strict';
// The judgement of one damaged file by every reader of its kind: a refusal
// with the reader's own error in one short line, or something whole read
// from within the file. KTX2 files go to the package's reader and to the
// browser's cube-map parser (lib/three/ktx2.mjs) alike, .exr files to the
// package's reader (OpenEXR, where it was built with it) and to three.js's
// loader behind our checks.
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..', '..');
const lib = (...parts) => require(path.join(root, 'lib', ...parts));

const ERROR_NAMES = { hdr: 'HdrError', exr: 'ExrError', ktx2: 'Ktx2Error' };
// The name the browser parser is given for the file, and starts its messages with.
const BROWSER_NAME = 'fuzz.ktx2';

function packageErrorProblems(kind, err) {
  if (!(err instanceof RangeError) || err.name !== ERROR_NAMES[kind]) return [`threw ${err && err.name}: ${err && err.message}`];
  if (/\n/.test(err.message) || err.message.length > 200) return [`message of more than one short line: ${JSON.stringify(err.message)}`];
  return [];
}

// The package's reader of the file's kind.
function byPackage(c) {
  const read = { hdr: lib('formats', 'hdr').readHdr, exr: lib('formats', 'exr').readExr, ktx2: lib('formats', 'ktx2').readKtx2 }[c.kind];
  return byReader(c, read);
}

// three.js's loader behind our checks: what a build without OpenEXR reads
// .exr files with, judged in every build.
function byThreeLoader(c) {
  return byReader(c, lib('formats', 'exr-three').readExr);
}

async function byReader(c, read) {
  let result;
  try {
    result = await read(c.bytes);
  } catch (err) {
    return { read: false, problems: packageErrorProblems(c.kind, err) };
  }
  const problems = [];
  if (c.kind === 'ktx2') {
    for (const l of result.levels) if (l.byteOffset + l.byteLength > c.bytes.length) problems.push('a level past the end of the file');
  } else if (!(result.data instanceof Float32Array) || result.data.length !== result.width * result.height * 3) {
    problems.push(`read a ${result.width}x${result.height} map with ${result.data && result.data.length} values`);
  }
  return { read: true, problems };
}

let browserParser = null;

// What a cube map the browser parser returns must hold: the faces of every
// level at its size, no more levels than halvings down to 1 x 1.
function cubeProblems(cube) {
  const { size, type, levels, keyValues } = cube;
  if (!Number.isSafeInteger(size) || size < 1) return [`a cube of size ${size}`];
  if (!levels.length || levels.length > Math.floor(Math.log2(size)) + 1) return [`${levels.length} levels for a ${size} cube`];
  const Type = { half: Uint16Array, float: Float32Array }[type];
  if (!Type) return [`values of type ${type}`];
  const problems = [];
  levels.forEach((faces, k) => {
    const n = Math.max(1, Math.floor(size / 2 ** k));
    if (faces.length !== 6 || faces.some((f) => !(f instanceof Type) || f.length !== n * n * 4)) problems.push(`level ${k} is not six ${n}x${n} faces`);
  });
  if (Object.values(keyValues).some((v) => typeof v !== 'string')) problems.push('a key value that is not a string');
  return problems;
}

// The browser's parser: its own Error naming the file, never one of the
// engine's (a read past the end of the data, an array that cannot be made).
async function byBrowser(c) {
  if (!browserParser) browserParser = (await import(pathToFileURL(path.join(root, 'lib', 'three', 'ktx2.mjs')).href)).parseKtx2Cube;
  const bytes = c.bytes.buffer.slice(c.bytes.byteOffset, c.bytes.byteOffset + c.bytes.length);
  let cube;
  try {
    cube = browserParser(bytes, BROWSER_NAME);
  } catch (err) {
    const own = err && err.constructor === Error && err.message.startsWith(`${BROWSER_NAME}: `) && !/\n/.test(err.message) && err.message.length <= 200;
    return { read: false, problems: own ? [] : [`threw ${err && err.name}: ${err && err.message}`] };
  }
  return { read: true, problems: cubeProblems(cube) };
}

const READERS = {
  hdr: { readHdr: byPackage },
  exr: { readExr: byPackage, threeLoader: byThreeLoader },
  ktx2: { readKtx2: byPackage, parseKtx2Cube: byBrowser },
};

/**
 * Runs one case through every reader of its kind: { problems (each naming its
 * reader), read: { reader: whether it read the file } }.
 */
async function judge(c) {
  const problems = [];
  const read = {};
  for (const [name, reader] of Object.entries(READERS[c.kind])) {
    const r = await reader(c);
    read[name] = r.read;
    problems.push(...r.problems.map((p) => `${name}: ${p}`));
  }
  return { problems, read };
}

module.exports = { judge, READERS };
