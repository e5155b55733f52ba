// Types of the orbisene package: the raw native functions, the friendly layer
// (each function also as a Promise), image files, the BRDF table, the KTX2
// writer and the bake. The Promise forms under their plain names are in
// 'orbisene/promises' (promises.d.ts).

/** Any buffer the raw functions take; a view stands for its whole underlying buffer from byte 0. */
export type RawBuffer = ArrayBuffer | ArrayBufferView;

/** An equirectangular float RGB map: row 0 at the +y pole, 3 floats a pixel, rows one after another. */
export interface EnvMap {
  width: number;
  height: number;
  data: Float32Array;
}

// Raw functions: write into caller buffers, print progress and errors on stdout, return undefined.
// They load once per process, in one thread; elsewhere the first use throws.
export function prefilter(inbuff: RawBuffer, width: number, height: number, roughness: number, obuff: RawBuffer): void;
export function prefilterDiff(inbuff: RawBuffer, width: number, height: number, obuff: RawBuffer, scale?: number): void;
export function nextlevel(ibuff: RawBuffer, width: number, height: number, obuff: RawBuffer): void;
export function getCubmap(ibuff: RawBuffer, width: number, height: number, dir: number, obuff: RawBuffer): void;
export function calcSH9(ibuff: RawBuffer, width: number, height: number, shbuff: RawBuffer, matbuff: RawBuffer): void;
export function test1(ibuff: RawBuffer, width: number, height: number): void;
export const addonPath: string;

/** Cube faces in the module's order: 0 +x, 1 +z, 2 -x, 3 -z, 4 +y, 5 -y. */
export type FaceName = '+x' | '+z' | '-x' | '-z' | '+y' | '-y';
export type Face = 0 | 1 | 2 | 3 | 4 | 5 | FaceName;
export type FaceSize = 8 | 16 | 32 | 64 | 128 | 256 | 512 | 1024;
export const FACE_NAMES: readonly FaceName[];

export interface SphericalHarmonics {
  /** Nine r, g, b coefficients, order (0,0), (1,-1), (1,0), (1,1), (2,-2), (2,-1), (2,0), (2,1), (2,2). */
  coefficients: Float32Array;
  /** Three 4x4 matrices (r, g, b), each row after row. */
  matrices: Float32Array;
  /** The map rendered back from the matrices. */
  reconstruction: EnvMap;
}

// Friendly layer: checks arguments (TypeError / RangeError), allocates outputs,
// prints nothing. A map is an object of exactly width, height and data.
export function createMap(width: number, height: number): EnvMap;
export function copyMap(map: EnvMap): EnvMap;
export function testLight(width: number, height: number): EnvMap;
export function downsample(map: EnvMap): EnvMap;
export function prefilterSpecular(map: EnvMap, roughness: number): EnvMap;
export function irradiance(map: EnvMap, options?: IrradianceOptions | null): EnvMap;
export function cubeFace(map: EnvMap, face: Face, size: FaceSize): EnvMap;
export function cubeFaces(map: EnvMap, size: FaceSize): EnvMap[];
export function sphericalHarmonics(map: EnvMap): SphericalHarmonics;
export function clampLuminance(map: EnvMap, maxLuminance: number): EnvMap;
/** Pixels that clampLuminance(map, maxLuminance) scales down. */
export function countAboveLuminance(map: EnvMap, maxLuminance: number): number;

export interface IrradianceOptions {
  scale?: number;
}

// Node's AbortSignal (from @types/node or the DOM library, when present; the
// members below merge with theirs).
declare global {
  interface AbortSignal {
    readonly aborted: boolean;
  }
}

/** Options of every Promise form. */
export interface CallOptions {
  /** Called on the event loop, in order, with the fraction done (0 < f <= 1), at most about 50 times a second; last with 1. */
  onProgress?: (fraction: number) => void;
  /** Stops the call between rows; the Promise then rejects with an AbortError. */
  signal?: AbortSignal;
}

/** The rejection of an aborted call, as Node's own fs and timers/promises give it. */
export class AbortError extends Error {
  readonly name: 'AbortError';
  readonly code: 'ABORT_ERR';
  constructor(message?: string, options?: { cause?: unknown });
}

/**
 * A refused argument is a TypeError (code 'ERR_ORBISENE_INVALID_TYPE') or a
 * RangeError (code 'ERR_ORBISENE_OUT_OF_RANGE') whose `parameter` names the
 * argument or option at fault, as the message does.
 */
export interface ArgumentError extends Error {
  readonly code: 'ERR_ORBISENE_INVALID_TYPE' | 'ERR_ORBISENE_OUT_OF_RANGE';
  readonly parameter: string;
}

interface CodedErrorOptions { cause?: unknown; code?: string }
/** A file that is not a readable image of its kind. */
export class ImageError extends RangeError {
  readonly code: string; // 'ERR_ORBISENE_IMAGE', or its subclass's code
  /** The option at fault ('maxPixels' for a file larger than the limit), if one is. */
  readonly parameter?: string;
  constructor(message?: string, options?: CodedErrorOptions);
}
export class HdrError extends ImageError {}   // code 'ERR_ORBISENE_HDR'
export class ExrError extends ImageError {}   // code 'ERR_ORBISENE_EXR'
export class Ktx2Error extends ImageError {}  // code 'ERR_ORBISENE_KTX2'
/**
 * What stops a bake other than a bad argument. code: 'ERR_ORBISENE_BAKE', or
 * 'ERR_ORBISENE_INPUT' (the input cannot be read or decoded),
 * 'ERR_ORBISENE_OUTPUT_EXISTS' (a bake is there and `force` was not given),
 * 'ERR_ORBISENE_OUTPUT' (the output folder cannot hold the bake),
 * 'ERR_ORBISENE_LOCKED' (another bake holds the folder).
 */
export class BakeError extends Error {
  readonly code: string;
  readonly parameter?: string;
  constructor(message?: string, options?: CodedErrorOptions);
}
export class BatchError extends Error { readonly code: string; constructor(message?: string, options?: CodedErrorOptions) } // 'ERR_ORBISENE_BATCH'
export class QueueError extends Error { readonly code: string; constructor(message?: string, options?: CodedErrorOptions) } // 'ERR_ORBISENE_QUEUE'
export class UsageError extends Error { readonly code: string; constructor(message?: string, options?: CodedErrorOptions) } // 'ERR_ORBISENE_USAGE'

// Promise forms: run on libuv's thread pool, never on the event loop; the
// input pixels are held (not copied) until the Promise settles.
export function testLightAsync(width: number, height: number, options?: CallOptions | null): Promise<EnvMap>;
export function downsampleAsync(map: EnvMap, options?: CallOptions | null): Promise<EnvMap>;
export function prefilterSpecularAsync(map: EnvMap, roughness: number, options?: CallOptions | null): Promise<EnvMap>;
export function irradianceAsync(map: EnvMap, irradianceOptions?: IrradianceOptions | null, options?: CallOptions | null): Promise<EnvMap>;
export function cubeFaceAsync(map: EnvMap, face: Face, size: FaceSize, options?: CallOptions | null): Promise<EnvMap>;
export function cubeFacesAsync(map: EnvMap, size: FaceSize, options?: CallOptions | null): Promise<EnvMap[]>;
export function sphericalHarmonicsAsync(map: EnvMap, options?: CallOptions | null): Promise<SphericalHarmonics>;

/**
 * Caps the threads of every call in the process (all Workers included) at n;
 * 0 lifts the cap. Returns the threads a call now uses.
 */
export function setConcurrency(n: number): number;
/** Threads a call uses now. */
export function concurrency(): number;

// Image files.
export interface RgbeImage {
  width: number;
  height: number;
  /** Four bytes a pixel: r, g, b mantissas and the shared exponent. */
  rgbe: Uint8Array;
  exposure?: number;
  /** Header lines other than FORMAT and EXPOSURE. */
  lines?: string[];
}
export interface HdrWriteOptions {
  /** New-style run-length scanlines where the width allows (8..32767); default true. */
  rle?: boolean;
  lines?: string[];
}
/** Limits a reader checks before it allocates: maxPixels defaults to 16384 x 8192. */
export interface ReadOptions {
  maxPixels?: number;
}
export function readHdr(bytes: Uint8Array | ArrayBuffer, options?: ReadOptions | null): EnvMap;
export function writeHdr(map: EnvMap, options?: HdrWriteOptions | null): Uint8Array;
export function readHdrRgbe(bytes: Uint8Array | ArrayBuffer, options?: ReadOptions | null): RgbeImage;
export function writeHdrRgbe(image: RgbeImage, options?: HdrWriteOptions): Uint8Array;
/** The OpenEXR reader's options: a signal stops its decoding. */
export interface ExrReadOptions extends ReadOptions {
  signal?: AbortSignal;
}
export function readExr(bytes: Uint8Array | ArrayBuffer, options?: ExrReadOptions | null): Promise<EnvMap>;
/** Which reader readExr uses: OpenEXR (built in) or three.js's EXRLoader (without it). */
export function exrReader(): { name: string; version: string; native: boolean };
/** Reads a .hdr or .exr file by its content. */
export function readImage(file: string, options?: ExrReadOptions | null): Promise<EnvMap>;

export type ToneMapOperator = 'aces' | 'reinhard' | 'linear';
export interface ToneMapOptions {
  /** Stops: values are multiplied by 2^exposure. */
  exposure?: number;
  operator?: ToneMapOperator;
}
export function toneMap(map: EnvMap, options?: ToneMapOptions | null): Uint8Array;
export function previewPng(map: EnvMap, options?: ToneMapOptions | null): Uint8Array;
export function encodePng8(width: number, height: number, rgb: Uint8Array): Uint8Array;
export function encodePng16(width: number, height: number, rgb: Uint16Array): Uint8Array;
export function decodePng(bytes: Uint8Array): { width: number; height: number; depth: number; data: Uint8Array | Uint16Array };

// KTX2.
export type Ktx2Format = 'rgba16f' | 'rgba32f' | 'rg16f' | 'rg32f';
export interface Ktx2Options {
  width: number;
  height: number;
  format?: Ktx2Format;
  /** levels[k][face]: 1 face for 2D, 6 for a cube (+X, -X, +Y, -Y, +Z, -Z). */
  levels: Float32Array[][];
  /** Values a texel in the input (default 3; RGB input gets alpha 1). */
  inputChannels?: number;
  keyValues?: Record<string, string>;
  writer?: string;
  /** 'zstd': each level one Zstandard frame (KTX2 scheme 2); needs a build with libzstd. Default 'none'. */
  supercompression?: 'none' | 'zstd';
}
export function writeKtx2(options: Ktx2Options): Uint8Array;
export interface Ktx2File {
  header: {
    vkFormat: number; typeSize: number; pixelWidth: number; pixelHeight: number; pixelDepth: number;
    layerCount: number; faceCount: number; levelCount: number; supercompressionScheme: number;
    dfdByteOffset: number; dfdByteLength: number; kvdByteOffset: number; kvdByteLength: number;
  };
  levels: { byteOffset: number; byteLength: number; data: Uint8Array }[];
  keyValues: Record<string, string>;
}
export function readKtx2(bytes: Uint8Array | ArrayBuffer, options?: ReadOptions | null): Ktx2File;

// BRDF table.
export function brdfIntegrate(nDotV: number, roughness: number, samples?: number): { scale: number; bias: number };
export interface BrdfTableOptions {
  /** 2..4096, default 256. */
  size?: number;
  /** Hammersley samples per texel, default 1024. */
  samples?: number;
}
export interface BrdfTable {
  width: number;
  height: number;
  /** scale, bias per texel; row j has roughness (j + 0.5) / size, column i has n·v (i + 0.5) / size. */
  data: Float32Array;
}
export function brdfLut(options?: BrdfTableOptions | null): BrdfTable;
export function brdfLutAsync(options?: BrdfTableOptions | null, callOptions?: CallOptions | null): Promise<BrdfTable>;
export function brdfLutToRgb16(lut: { width: number; height: number; data: Float32Array }): Uint16Array;

// The bake.
export interface BakeOptions {
  /** .hdr or .exr file; the built-in test light when missing. */
  input?: string | null;
  out: string;
  size?: number;
  clamp?: number | null;
  /** 'exact' (default): cube texels by quadrature; 'module': the raw functions' own sampling. */
  filter?: 'exact' | 'module';
  force?: boolean;
  /** Caps the shared pool's threads (setConcurrency) for the bake; all processors by default. */
  jobs?: number | null;
  diffuseSize?: number;
  lutSize?: number;
  ktxFormat?: 'rgba16f' | 'rgba32f';
  /** 'zstd': KTX2 files with Zstandard supercompression (needs a build with libzstd); default 'none'. */
  ktxCompress?: 'none' | 'zstd';
  /** Specular levels; by default the faces halve down to 8x8, at most down to 4x4. */
  levels?: number | null;
  exposure?: number;
  tonemap?: 'aces' | 'reinhard';
  /** The widest preview PNG in pixels (default 2048); larger maps are averaged down to it. */
  previewSize?: number;
  /** Inputs that declare more pixels are refused from their header (default 16384 x 8192). */
  maxPixels?: number;
  /** The engines to write files for: 'three,babylon' or ['three', 'babylon']; all of them by default. */
  engines?: string | BakeEngine[];
  /** The largest cube face of the Babylon.js .env and the glTF light (16-1024, a power of two; default 256), at most the bake's own. */
  engineFaceSize?: number;
  onProgress?: (fraction: number) => void;
  onStage?: (text: string) => void;
  /** Files written so far of the set (bake.json the last); a Promise returned holds the bake until it settles. */
  onWrite?: (done: number, total: number) => void | Promise<unknown>;
  /**
   * An input that is not 2:1, or an option the bake adjusted. `detail.parameter`: that option, when one
   * was; `detail.messageFor(name)`: the same text with it called `name`.
   */
  onWarning?: (text: string, detail: { parameter: string | null; messageFor: (name: string) => string }) => void;
  /** Stops the bake: its filtering calls, then between files; nothing new is left behind. */
  signal?: AbortSignal;
}
export interface BakeLevel {
  level: number;
  roughness: number;
  width: number;
  height: number;
  faceSize: number;
  file: string;
  /** Face files in GL order and orientation. */
  faces: Record<CubeFaceFile, string>;
}
/** The engines a bake writes files for. */
export type BakeEngine = 'three' | 'babylon' | 'playcanvas' | 'gltf';
/** GL cube faces +X, -X, +Y, -Y, +Z, -Z as the bake names their files. */
export type CubeFaceFile = 'px' | 'nx' | 'py' | 'ny' | 'pz' | 'nz';
export interface BakeManifest {
  input: string;
  width: number;
  height: number;
  clamp: number | null;
  clampedPixels: number;
  filter: 'exact' | 'module';
  filterMethod: string;
  conventions: Record<string, string>;
  /** Texels of the input with a NaN, infinite or negative value, taken as 0. */
  badTexels: number;
  /** The three engine's files: missing when --engines leaves it out. */
  specular?: BakeLevel[];
  irradiance?: { width: number; height: number; faceSize: number; file: string; faces: Record<CubeFaceFile, string> };
  ktx2?: { file: string; format: string; supercompression: 'none' | 'zstd'; faceSize: number; levels: number; roughness: number[]; irradiance: string };
  brdfLut?: { png: string; float: string; size: number; samples: number; layout: string };
  sh: string;
  /** Each engine's files and the line of its own code that loads them. */
  engines: Record<string, { files: string[]; load: string }>;
  previews: string[];
  contactSheet: string;
  jobs: number;
  machine: { cores: number; arch: string; platform: string; cpu: string; node: string };
  timings: Record<string, number>;
  seconds: number;
  files: { file: string; bytes: number }[];
  outDir: string;
  /** What the bake wrote, bake.json included (its own list leaves it out). */
  written: { files: number; bytes: number };
}
export function bake(options: BakeOptions): Promise<BakeManifest>;

/** A cube in the GL layout: faces +X, -X, +Y, -Y, +Z, -Z, each faceSize^2 RGB floats, rows from t = -1. */
export interface Cube {
  faceSize: number;
  faces: Float32Array[];
}
export interface FilterPlan {
  /** Roughness 0: the map averaged over each texel's footprint; above 0: the GGX level. */
  levels?: { faceSize: number; roughness: number }[];
  /** 0 or missing: no irradiance cube. */
  irradianceFaceSize?: number;
}
export interface FilteredCubes {
  specular: (Cube & { roughness: number })[];
  /** E / pi: a constant map 1 gives 1. */
  irradiance: Cube | null;
  badTexels: number;
}
/** The bake's exact filtering: every cube texel at its centre, by quadrature over the map. */
export function filterCubes(map: EnvMap, plan: FilterPlan): FilteredCubes;
export function filterCubesAsync(map: EnvMap, plan: FilterPlan, options?: CallOptions | null): Promise<FilteredCubes>;
/** The map with NaN, infinite and negative values as 0 (the map itself when it has none), and how many texels had one. */
export function replaceBadTexels(map: EnvMap): { map: EnvMap; badTexels: number };
/** A lat-long map of a cube, bilinear within faces. */
export function cubeToLatLong(cube: Cube, width: number, height: number): EnvMap;
