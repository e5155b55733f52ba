// orbisene/three: a bake folder as three.js objects. The specular and
// irradiance cubes are real CubeTextures with the bake's own levels, and
// apply(material) feeds them to three's physical shading without PMREM, so
// nothing is filtered again.
import {
  CubeTexture, DataTexture, HalfFloatType, FloatType, RGBAFormat, RGFormat, LinearFilter,
  LinearMipmapLinearFilter, LinearSRGBColorSpace, NoColorSpace, ClampToEdgeWrapping, LightProbe, SphericalHarmonics3,
} from 'three';
import { parseKtx2Cube, ktx2Scheme, zstdDecoder } from './ktx2.mjs';

export { parseKtx2Cube, ktx2Scheme, zstdDecoder };

/** A CubeTexture of the parsed KTX2 levels, mip k = level k, nothing generated. */
export function cubeTextureFromKtx2(parsed) {
  const type = parsed.type === 'half' ? HalfFloatType : FloatType;
  const faces = (level, k) => level.map((data) => {
    const n = Math.max(1, parsed.size >> k);
    const t = new DataTexture(data, n, n, RGBAFormat, type);
    t.colorSpace = LinearSRGBColorSpace;
    return t;
  });
  const texture = new CubeTexture(faces(parsed.levels[0], 0));
  texture.mipmaps = parsed.levels.slice(1).map((level, k) => ({ image: faces(level, k + 1) }));
  texture.format = RGBAFormat;
  texture.type = type;
  texture.colorSpace = LinearSRGBColorSpace;
  texture.generateMipmaps = false;
  texture.flipY = false;
  texture.magFilter = LinearFilter;
  texture.minFilter = parsed.levels.length > 1 ? LinearMipmapLinearFilter : LinearFilter;
  texture.needsUpdate = true;
  return texture;
}

// Three addresses every cube texture at (-x, y, z); the bake's cubes are laid
// out for that lookup, so these functions make the same one.
const PARS = /* glsl */ `
uniform samplerCube orbiseneSpecular;
uniform samplerCube orbiseneIrradiance;
uniform float orbiseneMaxLod;
uniform float orbiseneIntensity;
vec3 orbiseneCubeDirection( const in vec3 worldDirection ) {
	return vec3( - worldDirection.x, worldDirection.yz );
}
vec3 orbiseneIBLIrradiance( const in vec3 normal ) {
	vec3 worldNormal = transformNormalByInverseViewMatrix( normal, viewMatrix );
	// The irradiance cube holds E / pi; three's diffuse term wants E.
	return PI * textureLod( orbiseneIrradiance, orbiseneCubeDirection( worldNormal ), 0.0 ).rgb * orbiseneIntensity;
}
vec3 orbiseneIBLRadiance( const in vec3 viewDir, const in vec3 normal, const in float roughness ) {
	vec3 reflectVec = reflect( - viewDir, normal );
	// As three does for its own environment maps.
	reflectVec = normalize( mix( reflectVec, normal, pow4( roughness ) ) );
	reflectVec = transformDirectionByInverseViewMatrix( reflectVec, viewMatrix );
	// Level k of L has roughness k / (L - 1).
	return textureLod( orbiseneSpecular, orbiseneCubeDirection( reflectVec ), roughness * orbiseneMaxLod ).rgb * orbiseneIntensity;
}
`;

const MAPS = /* glsl */ `
#if defined( RE_IndirectDiffuse )
	iblIrradiance += orbiseneIBLIrradiance( geometryNormal );
#endif
#if defined( RE_IndirectSpecular )
	radiance += orbiseneIBLRadiance( geometryViewDir, geometryNormal, material.roughness );
	#ifdef USE_CLEARCOAT
		clearcoatRadiance += orbiseneIBLRadiance( geometryViewDir, geometryClearcoatNormal, material.clearcoatRoughness );
	#endif
#endif
`;

function patchFragment(source) {
  const pars = '#include <envmap_physical_pars_fragment>';
  const maps = '#include <lights_fragment_maps>';
  if (!source.includes(pars) || !source.includes(maps)) throw new Error('orbisene/three: this three.js shader has no image-based-light chunks to extend');
  return source.replace(pars, `${pars}\n${PARS}`).replace(maps, `${maps}\n${MAPS}`);
}

// The material's own hook, kept across repeated apply() calls.
const ownHooks = new WeakMap();

/** Makes a MeshStandardMaterial / MeshPhysicalMaterial take its image-based light from env. */
export function applyEnvironment(material, env) {
  if (!material || material.isMeshStandardMaterial !== true) throw new TypeError('apply() takes a MeshStandardMaterial or MeshPhysicalMaterial');
  if (!ownHooks.has(material)) ownHooks.set(material, material.onBeforeCompile);
  const own = ownHooks.get(material);
  material.onBeforeCompile = function onBeforeCompile(shader, renderer) {
    own.call(this, shader, renderer);
    shader.uniforms.orbiseneSpecular = { value: env.specular };
    shader.uniforms.orbiseneIrradiance = { value: env.irradiance };
    shader.uniforms.orbiseneMaxLod = { value: env.roughness.length - 1 };
    // Read each frame, so envMapIntensity keeps working as three users expect.
    shader.uniforms.orbiseneIntensity = { get value() { return material.envMapIntensity; } };
    shader.fragmentShader = patchFragment(shader.fragmentShader);
  };
  material.customProgramCacheKey = () => 'orbisene';
  material.needsUpdate = true;
  return material;
}

async function fetchOk(fetchFn, url, optional = false) {
  const res = await fetchFn(url);
  if (!res.ok) {
    if (optional && res.status === 404) return null;
    throw new Error(`orbisene/three: ${url}: HTTP ${res.status}`);
  }
  return res;
}

function brdfTexture(bytes) {
  const data = new Float32Array(bytes);
  const size = Math.round(Math.sqrt(data.length / 2));
  if (size * size * 2 !== data.length) throw new Error('orbisene/three: brdf-lut.f32 is not a square table of (scale, bias) pairs');
  const t = new DataTexture(data, size, size, RGFormat, FloatType);
  // u = n·v, v = roughness, texel centres at (i + 0.5) / size.
  t.colorSpace = NoColorSpace;
  t.minFilter = t.magFilter = LinearFilter;
  t.wrapS = t.wrapT = ClampToEdgeWrapping;
  t.generateMipmaps = false;
  t.needsUpdate = true;
  return t;
}

/**
 * Loads a bake folder over HTTP: { specular, irradiance, lightProbe, brdfLut,
 * roughness, apply(material), applyToScene(scene), dispose() }.
 */
export async function loadEnvironment(url, { fetch: fetchFn = globalThis.fetch.bind(globalThis) } = {}) {
  const base = String(url).endsWith('/') ? String(url) : `${url}/`;
  const [specularBytes, irr, sh, lut] = await Promise.all([
    fetchOk(fetchFn, `${base}specular.ktx2`).then((r) => r.arrayBuffer()),
    fetchOk(fetchFn, `${base}irradiance.ktx2`).then((r) => r.arrayBuffer()),
    fetchOk(fetchFn, `${base}sh.json`).then((r) => r.json()),
    fetchOk(fetchFn, `${base}brdf-lut.f32`, true).then((r) => (r ? r.arrayBuffer() : null)),
  ]);
  // A bake with --ktx-compress zstd: three's own Zstandard decoder.
  const zstd = ktx2Scheme(specularBytes) === 2 || ktx2Scheme(irr) === 2 ? await zstdDecoder() : null;
  const specParsed = parseKtx2Cube(specularBytes, `${base}specular.ktx2`, { zstd });
  const irrParsed = parseKtx2Cube(irr, `${base}irradiance.ktx2`, { zstd });
  const L = specParsed.levels.length;
  let roughness = Array.from({ length: L }, (_, k) => (L > 1 ? k / (L - 1) : 0));
  if (specParsed.keyValues['orbisene.roughness']) roughness = JSON.parse(specParsed.keyValues['orbisene.roughness']);
  if (!Array.isArray(sh.three) || sh.three.length !== 27) throw new Error(`orbisene/three: ${base}sh.json has no "three" block of 27 numbers`);

  const env = {
    specular: cubeTextureFromKtx2(specParsed),
    irradiance: cubeTextureFromKtx2(irrParsed),
    lightProbe: new LightProbe(new SphericalHarmonics3().fromArray(sh.three)),
    brdfLut: lut ? brdfTexture(lut) : null,
    roughness,
    apply(material) {
      return applyEnvironment(material, env);
    },
    /** apply() on every standard / physical material in the scene now; returns how many. */
    applyToScene(scene) {
      let count = 0;
      scene.traverse((object) => {
        const materials = Array.isArray(object.material) ? object.material : [object.material];
        for (const m of materials) if (m && m.isMeshStandardMaterial) { applyEnvironment(m, env); count++; }
      });
      return count;
    },
    dispose() {
      env.specular.dispose();
      env.irradiance.dispose();
      if (env.brdfLut) env.brdfLut.dispose();
    },
  };
  env.specular.name = `${base}specular.ktx2`;
  env.irradiance.name = `${base}irradiance.ktx2`;
  return env;
}
