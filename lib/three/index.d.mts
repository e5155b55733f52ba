// Types of orbisene/three (three's own types come from @types/three).
import type { CubeTexture, DataTexture, LightProbe, MeshStandardMaterial, Object3D } from 'three';

export interface OrbiseneEnvironment {
  /** Specular levels as mip levels: level k has roughness roughness[k] = k / (L - 1). */
  specular: CubeTexture;
  /** Irradiance cube, one level, holding E / pi. */
  irradiance: CubeTexture;
  /** The bake's nine SH coefficients as a three.js light probe. */
  lightProbe: LightProbe;
  /** The split-sum table (u = n·v, v = roughness), or null when the bake has none. */
  brdfLut: DataTexture | null;
  roughness: number[];
  /** The material takes its image-based light from the bake. */
  apply<M extends MeshStandardMaterial>(material: M): M;
  /** apply() on every standard / physical material of the scene; returns how many. */
  applyToScene(scene: Object3D): number;
  dispose(): void;
}

export function loadEnvironment(url: string, options?: { fetch?: typeof fetch }): Promise<OrbiseneEnvironment>;
export function applyEnvironment<M extends MeshStandardMaterial>(material: M, env: OrbiseneEnvironment): M;

export interface ParsedCube {
  size: number;
  type: 'half' | 'float';
  /** Per mip level, six faces of RGBA values in GL order. */
  levels: (Uint16Array | Float32Array)[][];
  keyValues: Record<string, string>;
}
/** A Zstandard decoder as three ships it (three/addons/libs/zstddec.module.js). */
export interface ZstdDecoder {
  decode(bytes: Uint8Array, size: number): Uint8Array;
}
export function parseKtx2Cube(buffer: ArrayBuffer, name?: string, options?: { zstd?: ZstdDecoder | null }): ParsedCube;
/** The KTX2 supercompression scheme of a file (0 none, 2 Zstandard), -1 when it is not KTX2. */
export function ktx2Scheme(buffer: ArrayBuffer): number;
/** three's Zstandard decoder, loaded and started once. */
export function zstdDecoder(): Promise<ZstdDecoder>;
export function cubeTextureFromKtx2(parsed: ParsedCube): CubeTexture;
