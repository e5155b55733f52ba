// Renders one sphere at a time in Babylon.js into a float target and hands
// back linear pixels, for the browser tests to hold against Babylon's own
// prefiltering and a CPU evaluation.
import {
  Engine, Scene, Color4, Color3, Vector3, FreeCamera, Camera, MeshBuilder, PBRMaterial,
  CubeTexture, HDRCubeTexture, RenderTargetTexture, Constants, AppendSceneAsync, ImportMeshAsync,
} from '@babylonjs/core';
import '@babylonjs/loaders/glTF/index.js';

const SIZE = 256;
const EXTENT = 1.05;
const canvas = document.getElementById('c');
const engine = new Engine(canvas, false, { preserveDrawingBuffer: true });
const scene = new Scene(engine);
scene.clearColor = new Color4(0, 0, 0, 1);
// Linear output: the shaders leave image processing to a post-process there is none of.
scene.imageProcessingConfiguration.applyByPostProcess = true;
const camera = new FreeCamera('camera', new Vector3(0, 0, -5), scene);
camera.mode = Camera.ORTHOGRAPHIC_CAMERA;
Object.assign(camera, { orthoLeft: -EXTENT, orthoRight: EXTENT, orthoTop: EXTENT, orthoBottom: -EXTENT, minZ: 0.1, maxZ: 20 });
const target = new RenderTargetTexture('target', SIZE, scene, false, true, Constants.TEXTURETYPE_FLOAT);
target.activeCamera = camera;
target.clearColor = new Color4(0, 0, 0, 1);
scene.customRenderTargets.push(target);
const envs = {};

const loaded = (texture) => new Promise((resolve, reject) => {
  if (texture.isReady()) resolve(texture);
  else texture.onLoadObservable.addOnce(() => resolve(texture));
  setTimeout(() => reject(new Error(`${texture.name} did not load`)), 60000);
});

async function whenReady(texture) {
  for (let i = 0; i < 600 && !texture.isReady(); i++) await new Promise((r) => setTimeout(r, 50));
  if (!texture.isReady()) throw new Error(`${texture.name} is not ready`);
  return texture;
}

function aim(direction) {
  const d = new Vector3(...direction).normalize();
  camera.upVector = Math.abs(d.y) > 0.9 ? new Vector3(1, 0, 0) : new Vector3(0, 1, 0);
  camera.position = d.scale(5);
  camera.setTarget(Vector3.Zero());
}

// kind: 'metal', 'dielectric' (Babylon's default F0 of 0.04) or 'diffuse'.
function material({ kind, color, roughness = 1 }) {
  const m = new PBRMaterial('m', scene);
  m.albedoColor = new Color3(...color);
  m.metallic = kind === 'metal' ? 1 : 0;
  m.roughness = roughness;
  if (kind === 'diffuse') {
    // Lambert only: no specular layer, so the harmonics and the irradiance cube meet the same term.
    m.metallicF0Factor = 0;
    m.brdf.useEnergyConservation = false;
  }
  return m;
}

async function render(mesh) {
  target.renderList = [mesh];
  await scene.whenReadyAsync();
  for (let i = 0; i < 100 && !mesh.material.isReady(mesh); i++) await new Promise((r) => setTimeout(r, 20));
  scene.render();
  const pixels = await target.readPixels();
  return Array.from(new Float32Array(pixels.buffer, pixels.byteOffset, SIZE * SIZE * 4));
}

window.orbiseneTest = {
  SIZE,
  EXTENT,
  // kind: 'env' (new CubeTexture as the README shows), 'hdr' (Babylon's own
  // HDRCubeTexture of an equirectangular .hdr, prefiltered by Babylon when
  // prefilter is set), 'gltf' (a glTF file whose EXT_lights_image_based
  // light becomes the scene's environment).
  async load(name, { kind, url, size = 256, prefilter = false, harmonicsOnly = false }) {
    let texture;
    if (kind === 'env') texture = await loaded(new CubeTexture(url, scene));
    else if (kind === 'hdr') texture = await whenReady(new HDRCubeTexture(url, scene, size, false, true, false, prefilter));
    else {
      const before = scene.environmentTexture;
      await AppendSceneAsync(url, scene);
      texture = await whenReady(scene.environmentTexture);
      scene.environmentTexture = before;
    }
    await whenReady(texture);
    if (harmonicsOnly) texture.irradianceTexture = null;
    envs[name] = texture;
    return {
      name: texture.getClassName(),
      size: texture.getSize().width,
      lodGenerationScale: texture.lodGenerationScale,
      irradianceCube: !!texture.irradianceTexture,
      polynomial: !!texture.sphericalPolynomial,
    };
  },
  // Where Babylon puts the first node of a glTF file (its world position).
  async gltfNode(url) {
    const { meshes, transformNodes } = await ImportMeshAsync(url, scene);
    const node = [...transformNodes, ...meshes].find((n) => n.name !== '__root__');
    const p = node.getAbsolutePosition();
    const out = [p.x, p.y, p.z].map((v) => Math.round(v * 1e6) / 1e6);
    for (const n of [...meshes, ...transformNodes]) n.dispose();
    return out;
  },
  // Returns RGBA rows from the bottom of the sphere seen along -direction.
  async sphere(name, { direction, ...m }) {
    scene.environmentTexture = envs[name];
    aim(direction);
    const mesh = MeshBuilder.CreateSphere('sphere', { diameter: 2, segments: 128 }, scene);
    mesh.material = material(m);
    try {
      return await render(mesh);
    } finally {
      mesh.material.dispose();
      mesh.dispose();
    }
  },
};
window.orbiseneReady = true;
