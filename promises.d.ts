// Types of 'orbisene/promises': the friendly functions as Promises under their
// plain names, each with a last { onProgress, signal } argument.
import type { EnvMap, Face, FaceSize, SphericalHarmonics, IrradianceOptions, CallOptions, BrdfTableOptions, BrdfTable } from './index';

export type { EnvMap, Face, FaceSize, SphericalHarmonics, IrradianceOptions, CallOptions, BrdfTableOptions, BrdfTable } from './index';
export { AbortError } from './index';

export function testLight(width: number, height: number, options?: CallOptions | null): Promise<EnvMap>;
export function downsample(map: EnvMap, options?: CallOptions | null): Promise<EnvMap>;
export function prefilterSpecular(map: EnvMap, roughness: number, options?: CallOptions | null): Promise<EnvMap>;
export function irradiance(map: EnvMap, irradianceOptions?: IrradianceOptions | null, options?: CallOptions | null): Promise<EnvMap>;
export function cubeFace(map: EnvMap, face: Face, size: FaceSize, options?: CallOptions | null): Promise<EnvMap>;
export function cubeFaces(map: EnvMap, size: FaceSize, options?: CallOptions | null): Promise<EnvMap[]>;
export function sphericalHarmonics(map: EnvMap, options?: CallOptions | null): Promise<SphericalHarmonics>;
export function brdfLut(options?: BrdfTableOptions | null, callOptions?: CallOptions | null): Promise<BrdfTable>;
