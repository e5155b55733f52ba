// Renders one sphere at a time into a float target and hands back linear
// pixels, for the browser tests to hold against a CPU evaluation.
import * as THREE from 'three';
import { HDRLoader } from 'three/addons/loaders/HDRLoader.js';
import { loadEnvironment } from 'orbisene/three';

const SIZE = 256;
const EXTENT = 1.05; // the orthographic half-width around a unit sphere
const renderer = new THREE.WebGLRenderer();
renderer.toneMapping = THREE.NoToneMapping;
const target = new THREE.WebGLRenderTarget(SIZE, SIZE, { type: THREE.FloatType });
const geometry = new THREE.SphereGeometry(1, 256, 128);
const envs = {};

function cameraFrom(direction) {
  const camera = new THREE.OrthographicCamera(-EXTENT, EXTENT, EXTENT, -EXTENT, 0.1, 20);
  const d = new THREE.Vector3(...direction).normalize();
  camera.up.set(Math.abs(d.y) > 0.9 ? 1 : 0, Math.abs(d.y) > 0.9 ? 0 : 1, 0);
  camera.position.copy(d).multiplyScalar(5);
  camera.lookAt(0, 0, 0);
  return camera;
}

function read(scene, camera) {
  renderer.setRenderTarget(target);
  renderer.render(scene, camera);
  const pixels = new Float32Array(SIZE * SIZE * 4);
  renderer.readRenderTargetPixels(target, 0, 0, SIZE, SIZE, pixels);
  renderer.setRenderTarget(null);
  return pixels;
}

function material({ kind, color, roughness }) {
  const c = new THREE.Color().setRGB(...color, THREE.LinearSRGBColorSpace);
  if (kind === 'metal') return new THREE.MeshStandardMaterial({ color: c, metalness: 1, roughness });
  // Lambert only: no specular layer, so a light probe and the irradiance cube meet the same term.
  return new THREE.MeshPhysicalMaterial({ color: c, metalness: 0, roughness: 1, specularIntensity: 0 });
}

window.orbiseneTest = {
  SIZE,
  EXTENT,
  async load(name, url) {
    envs[name] = await loadEnvironment(url);
    return { roughness: envs[name].roughness };
  },
  // light: 'bake' (apply) or 'probe' (the light probe alone). Returns RGBA rows from the bottom.
  sphere(name, { light = 'bake', direction, ...m }) {
    const env = envs[name];
    const scene = new THREE.Scene();
    const mat = material(m);
    if (light === 'bake') env.apply(mat);
    else scene.add(env.lightProbe);
    scene.add(new THREE.Mesh(geometry, mat));
    return Array.from(read(scene, cameraFrom(direction)));
  },
  // The background looking along direction: the bake's cube, or three's own view of an equirectangular .hdr.
  async background(name, { direction, hdr }) {
    const scene = new THREE.Scene();
    if (hdr) {
      const texture = await new HDRLoader().setDataType(THREE.FloatType).loadAsync(hdr);
      texture.mapping = THREE.EquirectangularReflectionMapping;
      scene.background = texture;
    } else {
      scene.background = envs[name].specular;
    }
    const camera = new THREE.PerspectiveCamera(5, 1, 0.1, 10);
    camera.up.set(0, 1, 0);
    camera.lookAt(...direction);
    const pixels = read(scene, camera);
    const c = (SIZE / 2) * SIZE * 4 + (SIZE / 2) * 4;
    return [pixels[c], pixels[c + 1], pixels[c + 2]];
  },
};
window.orbiseneReady = true;
