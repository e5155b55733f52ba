// Reads the float cube maps that `orbisene bake` writes (KTX2,
// R16G16B16A16_SFLOAT or R32G32B32A32_SFLOAT, uncompressed or each level one
// Zstandard frame): a few dozen lines instead of a transcoder that three's
// KTX2Loader needs for them; Zstandard through the decoder three ships.

const IDENTIFIER = [0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a];
const FORMATS = { 97: { type: 'half', bytes: 2 }, 109: { type: 'float', bytes: 4 } };

// Each entry is a 4-byte length, then key\0value; entries sit on 4-byte steps.
function keyValues(view, offset, length, name) {
  const out = {};
  const decoder = new TextDecoder();
  const end = offset + length;
  if (end > view.byteLength) throw new Error(`${name}: its key/value data runs past the end of the file`);
  for (let p = offset; p + 4 <= end;) {
    const len = view.getUint32(p, true);
    if (len > end - p - 4) throw new Error(`${name}: a key/value entry runs past its data`);
    const bytes = new Uint8Array(view.buffer, view.byteOffset + p + 4, len);
    const zero = bytes.indexOf(0);
    if (zero > 0) {
      const last = bytes[len - 1] === 0 ? len - 1 : len;
      out[decoder.decode(bytes.subarray(0, zero))] = decoder.decode(bytes.subarray(zero + 1, last));
    }
    p += 4 + Math.ceil(len / 4) * 4;
  }
  return out;
}

/** The KTX2 supercompression scheme of a file (0 none, 2 Zstandard), or -1 when it is no KTX2 file. */
export function ktx2Scheme(arrayBuffer) {
  const view = new DataView(arrayBuffer);
  if (arrayBuffer.byteLength < 80 || IDENTIFIER.some((b, i) => view.getUint8(i) !== b)) return -1;
  return view.getUint32(44, true);
}

let decoderPromise = null;
/**
 * three's Zstandard decoder (three/addons/libs/zstddec.module.js, loaded and
 * started the first time a file needs it): { decode(bytes, size) }.
 */
export function zstdDecoder() {
  if (!decoderPromise) {
    decoderPromise = import('three/addons/libs/zstddec.module.js').then(async ({ ZSTDDecoder }) => {
      const decoder = new ZSTDDecoder();
      await decoder.init();
      return decoder;
    });
  }
  return decoderPromise;
}

/**
 * { size, type: 'half' | 'float', levels: [[six RGBA arrays, GL order] per
 * mip level], keyValues } of a KTX2 cube map; throws on anything else. A
 * Zstandard file needs `options.zstd`, a decoder as zstdDecoder() gives.
 */
export function parseKtx2Cube(arrayBuffer, name = 'KTX2 file', { zstd = null } = {}) {
  const view = new DataView(arrayBuffer);
  if (arrayBuffer.byteLength < 80 || IDENTIFIER.some((b, i) => view.getUint8(i) !== b)) throw new Error(`${name}: not a KTX2 file`);
  const u = (o) => view.getUint32(o, true);
  const vkFormat = u(12),
    width = u(20),
    height = u(24),
    depth = u(28),
    layers = u(32),
    faces = u(36),
    levelCount = Math.max(1, u(40)),
    scheme = u(44);
  const fmt = FORMATS[vkFormat];
  if (!fmt) throw new Error(`${name}: vkFormat ${vkFormat} is not RGBA16F (97) or RGBA32F (109)`);
  if (faces !== 6 || width !== height || width < 1 || depth !== 0 || layers > 1) {
    throw new Error(`${name}: not a cube map (${faces} faces, ${width}x${height})`);
  }
  if (scheme !== 0 && scheme !== 2) throw new Error(`${name}: supercompressed with scheme ${scheme}, not Zstandard (2)`);
  if (scheme === 2 && !zstd) throw new Error(`${name}: Zstandard supercompressed, and no decoder given`);
  // One level per halving down to 1 x 1 at most, each with its 24-byte index entry.
  if (levelCount > Math.floor(Math.log2(width)) + 1) throw new Error(`${name}: ${levelCount} levels for a ${width}x${width} cube`);
  if (80 + 24 * levelCount > arrayBuffer.byteLength) throw new Error(`${name}: the level index runs past the end of the file`);
  const levels = [];
  for (let k = 0; k < levelCount; k++) {
    const n = Math.max(1, Math.floor(width / 2 ** k));
    const faceValues = n * n * 4;
    const offset = Number(view.getBigUint64(80 + 24 * k, true));
    const length = Number(view.getBigUint64(88 + 24 * k, true));
    const bytes = 6 * faceValues * fmt.bytes;
    if (offset + length > arrayBuffer.byteLength || (scheme === 0 && length < bytes)) throw new Error(`${name}: level ${k} is truncated`);
    let data = arrayBuffer;
    let at = offset;
    if (scheme === 2) {
      const level = zstd.decode(new Uint8Array(arrayBuffer, offset, length), bytes);
      if (level.byteLength !== bytes) throw new Error(`${name}: level ${k} decompresses to ${level.byteLength} bytes, not ${bytes}`);
      data = level.buffer;
      at = level.byteOffset;
    }
    const Type = fmt.bytes === 2 ? Uint16Array : Float32Array;
    const faceBytes = faceValues * fmt.bytes;
    levels.push(Array.from({ length: 6 }, (_, f) => new Type(data.slice(at + f * faceBytes, at + (f + 1) * faceBytes))));
  }
  return { size: width, type: fmt.type, levels, keyValues: keyValues(view, u(56), u(60), name) };
}
