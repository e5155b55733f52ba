// The page of `orbisene view`: metal spheres at the bake's roughness values
// and a diffuse one, lit through orbisene/three, with three's own PMREM of
// the source beside it for comparison.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { HDRLoader } from 'three/addons/loaders/HDRLoader.js';
import { loadEnvironment } from 'orbisene/three';
import { engineSwitch, rowDistance, bindControls } from './engines.mjs';

const BAKE = '/bake/';
const state = { ready: false, mode: 'bake', error: null, roughness: [], engine: 'three' };
window.viewerState = state;

const canvas = document.getElementById('view');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
renderer.setPixelRatio(window.devicePixelRatio);
renderer.toneMapping = THREE.ACESFilmicToneMapping;
const scene = new THREE.Scene();
const camera = new THREE.PerspectiveCamera(22, 1, 0.1, 400);
const controls = new OrbitControls(camera, canvas);
controls.enableDamping = true;

function fail(err) {
  state.error = String(err && err.message ? err.message : err);
  const box = document.getElementById('error');
  box.textContent = state.error;
  box.hidden = false;
  console.error(err);
}

async function json(url) {
  const res = await fetch(url);
  return res.ok ? res.json() : null;
}

// One row: a metal sphere per level, then a diffuse one.
function makeSpheres(roughness) {
  const geometry = new THREE.SphereGeometry(1, 96, 48);
  const spacing = 2.5;
  const spheres = [
    ...roughness.map((r, k) => ({ label: `level ${k}\nroughness ${r.toFixed(2)}`, params: { color: 0xf2f2f2, metalness: 1, roughness: r } })),
    { label: 'diffuse', params: { color: 0xcccccc, metalness: 0, roughness: 1 } },
  ];
  return spheres.map((sphere, i) => {
    const x = (i - (spheres.length - 1) / 2) * spacing;
    const bake = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial(sphere.params));
    const pmrem = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial(sphere.params));
    bake.position.x = pmrem.position.x = x;
    const label = document.createElement('span');
    label.textContent = sphere.label;
    document.getElementById('labels').appendChild(label);
    return { bake, pmrem, label };
  });
}

// Far enough back that the whole row fits across and the spheres fit up and down.
function frameCamera(count) {
  const distance = rowDistance(count, canvas.clientWidth / Math.max(1, canvas.clientHeight), camera.fov);
  camera.position.set(0, distance * 0.15, distance);
  controls.target.set(0, 0, 0);
  controls.update();
}

// A new window size refits the row: the camera keeps its direction, and its
// distance scales with what the row now needs.
function resize(count) {
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * renderer.getPixelRatio()) || canvas.height !== Math.round(h * renderer.getPixelRatio())) {
    const before = rowDistance(count, camera.aspect, camera.fov);
    renderer.setSize(w, h, false);
    camera.aspect = w / Math.max(1, h);
    camera.updateProjectionMatrix();
    const offset = camera.position.clone().sub(controls.target);
    camera.position.copy(controls.target).add(offset.multiplyScalar(rowDistance(count, camera.aspect, camera.fov) / before));
    controls.update();
  }
}

function placeLabels(spheres) {
  const v = new THREE.Vector3();
  for (const s of spheres) {
    v.copy(s.bake.position).add(new THREE.Vector3(0, -1.25, 0)).project(camera);
    s.label.style.left = `${((v.x + 1) / 2) * canvas.clientWidth}px`;
    s.label.style.top = `${((1 - v.y) / 2) * canvas.clientHeight}px`;
    s.label.hidden = v.z > 1;
  }
}

async function main() {
  const why = await engineSwitch('three');
  if (why) throw new Error(why);
  const [env, manifest] = await Promise.all([loadEnvironment(BAKE), json(`${BAKE}bake.json`)]);
  state.roughness = env.roughness;
  const bakeGroup = new THREE.Group();
  const pmremGroup = new THREE.Group();
  const spheres = makeSpheres(env.roughness);
  for (const s of spheres) {
    env.apply(s.bake.material);
    bakeGroup.add(s.bake);
    pmremGroup.add(s.pmrem);
  }
  scene.add(bakeGroup, pmremGroup);
  const faces = env.specular.image[0].image.width;
  const source = manifest && manifest.specular && manifest.specular[0] ? manifest.specular[0].file.split('\\').join('/') : 'specular/level-0.hdr';
  const name = manifest && manifest.input ? manifest.input.split(/[\\/]/).pop() : 'bake';
  document.getElementById('about').textContent = `${name}: ${env.roughness.length} levels, faces ${faces} down to ${faces >> (env.roughness.length - 1)}.`;

  // Three's own filtering of the source, made when first asked for.
  let pmrem = null;
  async function pmremEnvironment() {
    if (!pmrem) {
      const generator = new THREE.PMREMGenerator(renderer);
      const texture = await new HDRLoader().loadAsync(`${BAKE}${source}`).catch(() => null);
      if (texture) {
        texture.mapping = THREE.EquirectangularReflectionMapping;
        pmrem = { background: texture, environment: generator.fromEquirectangular(texture).texture };
      } else {
        // A bake without its equirectangular source: level 0 is the map itself.
        pmrem = { background: env.specular, environment: generator.fromCubemap(env.specular).texture };
      }
      generator.dispose();
    }
    return pmrem;
  }

  async function setMode(mode) {
    state.ready = false;
    state.mode = mode;
    if (mode === 'pmrem') {
      const p = await pmremEnvironment();
      scene.background = p.background;
      scene.environment = p.environment;
    } else {
      scene.background = env.specular;
      scene.environment = null;
    }
    bakeGroup.visible = mode === 'bake';
    pmremGroup.visible = mode === 'pmrem';
    requestAnimationFrame(() => requestAnimationFrame(() => { state.ready = true; }));
  }

  bindControls((scale) => { renderer.toneMappingExposure = scale; }, setMode, fail);

  resize(spheres.length);
  frameCamera(spheres.length);
  await setMode('bake');
  renderer.setAnimationLoop(() => {
    resize(spheres.length);
    controls.update();
    renderer.render(scene, camera);
    placeLabels(spheres);
  });
}

main().catch(fail);
