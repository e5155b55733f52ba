// A small typed use of the package, checked by `tsc --noEmit` in the tests.
import * as orbisene from 'orbisene';
import * as promises from 'orbisene/promises';
import type { EnvMap, BakeManifest } from 'orbisene';

const light: EnvMap = orbisene.testLight(256, 128);
const rough: EnvMap = orbisene.prefilterSpecular(orbisene.downsample(light), 0.5);
const faces: EnvMap[] = orbisene.cubeFaces(rough, 32);
const up: EnvMap = orbisene.cubeFace(light, '+y', 64);
const sh = orbisene.sphericalHarmonics(light);
const dc: number = sh.coefficients[0];
const hdrBytes: Uint8Array = orbisene.writeHdr(light, { rle: true });
const back: EnvMap = orbisene.readHdr(hdrBytes);
const png: Uint8Array = orbisene.previewPng(back, { exposure: -1, operator: 'reinhard' });
const out = new Float32Array(light.width * light.height * 3);
orbisene.prefilter(light.data, light.width, light.height, 0.25, out);
const { scale, bias } = orbisene.brdfIntegrate(0.5, 0.5);

async function run(signal: AbortSignal): Promise<BakeManifest> {
  const quiet = await orbisene.prefilterSpecularAsync(light, 0.3, { onProgress: (f) => void f, signal });
  void quiet.width;
  const both: EnvMap[] = await promises.cubeFaces(quiet, 32, { signal });
  const table = await promises.brdfLut({ size: 32 }, { onProgress: (f: number) => void f });
  const diffuse: EnvMap = await orbisene.irradianceAsync(light, { scale: 2 }, { signal });
  const threads: number = orbisene.setConcurrency(0);
  void [both, table.data, diffuse, threads, orbisene.concurrency()];
  try {
    await promises.prefilterSpecular(light, 0.5, { signal });
  } catch (err) {
    if (err instanceof orbisene.AbortError) void err.code;
  }
  const exr = await orbisene.readExr(new Uint8Array(0));
  void exr.data;
  return orbisene.bake({ out: './out', size: 256, clamp: 20, onProgress: (f: number) => void f, signal });
}

void [faces, up, dc, png, scale, bias, run];
