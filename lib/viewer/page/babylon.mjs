// The bake in Babylon.js, loaded as the README shows (babylon/environment.env
// as scene.environmentTexture), beside Babylon's own prefiltering of the
// source map for comparison.
import { Engine, Scene, ArcRotateCamera, Vector3, Color3, Color4, CubeTexture, HDRCubeTexture, MeshBuilder, PBRMaterial, ImageProcessingConfiguration, Matrix } from '@babylonjs/core';
import { engineSwitch, bakeManifest, rowOf, rowDistance, makeLabels, bindControls, fail, BAKE_URL } from './engines.mjs';

const state = { ready: false, mode: 'bake', error: null, roughness: [], engine: 'babylon' };
window.viewerState = state;
const FOV = 22;

const canvas = document.getElementById('view');
const engine = new Engine(canvas, true, { preserveDrawingBuffer: true });
const scene = new Scene(engine);
scene.clearColor = new Color4(0.07, 0.07, 0.07, 1);
scene.imageProcessingConfiguration.toneMappingEnabled = true;
scene.imageProcessingConfiguration.toneMappingType = ImageProcessingConfiguration.TONEMAPPING_ACES;

const ready = (texture) => new Promise((resolve, reject) => {
  const t0 = Date.now();
  const poll = () => {
    if (texture.isReady()) resolve(texture);
    else if (Date.now() - t0 > 60000) reject(new Error(`${texture.name} did not load`));
    else setTimeout(poll, 50);
  };
  poll();
});

let own = null;
async function ownEnvironment(manifest) {
  if (!own) {
    const file = manifest && manifest.specular && manifest.specular[0] ? manifest.specular[0].file.split('\\').join('/') : 'specular/level-0.hdr';
    own = await ready(new HDRCubeTexture(`${BAKE_URL}${file}`, scene, 256, false, true, false, true));
  }
  return own;
}

async function main() {
  const why = await engineSwitch('babylon');
  if (why) throw new Error(why);
  const manifest = await bakeManifest();
  const roughness = manifest && manifest.specular ? manifest.specular.map((l) => l.roughness) : [0, 0.25, 0.5, 0.75, 1];
  state.roughness = roughness;
  const bake = await ready(new CubeTexture(`${BAKE_URL}babylon/environment.env`, scene));
  const name = manifest && manifest.input ? manifest.input.split(/[\\/]/).pop() : 'bake';
  document.getElementById('about').textContent = `${name}: Babylon.js's environment.env (faces ${bake.getSize().width}).`;

  const row = rowOf(roughness);
  for (const s of row) {
    const sphere = MeshBuilder.CreateSphere(s.label, { diameter: 2, segments: 48 }, scene);
    sphere.position.x = s.x;
    const m = new PBRMaterial(s.label, scene);
    m.albedoColor = s.metal ? new Color3(0.95, 0.95, 0.95) : new Color3(0.8, 0.8, 0.8);
    m.metallic = s.metal ? 1 : 0;
    m.roughness = s.roughness;
    sphere.material = m;
  }
  const labels = makeLabels(row);
  // From -z: Babylon's world is left-handed, so +x runs to the right as in the other pages.
  const camera = new ArcRotateCamera('camera', -Math.PI / 2, Math.PI / 2 - 0.15, 10, Vector3.Zero(), scene);
  camera.fov = (FOV * Math.PI) / 180;
  camera.minZ = 0.1;
  camera.attachControl(canvas, true);
  let zoom = 1;
  canvas.addEventListener('wheel', (e) => { zoom = Math.max(0.3, Math.min(4, zoom * (e.deltaY < 0 ? 0.9 : 1.1))); });
  camera.inputs.removeByType('ArcRotateCameraMouseWheelInput');

  const skybox = scene.createDefaultSkybox(bake, true, 1000, 0);

  async function setMode(mode) {
    state.ready = false;
    state.mode = mode;
    const env = mode === 'own' ? await ownEnvironment(manifest) : bake;
    scene.environmentTexture = env;
    skybox.material.reflectionTexture = env.clone();
    skybox.material.reflectionTexture.coordinatesMode = 5; // SKYBOX_MODE
    await scene.whenReadyAsync();
    requestAnimationFrame(() => requestAnimationFrame(() => { state.ready = true; }));
  }
  bindControls((scale) => { scene.imageProcessingConfiguration.exposure = scale; }, setMode, (e) => fail(state, e));
  await setMode('bake');
  engine.runRenderLoop(() => {
    engine.resize();
    const w = canvas.clientWidth, h = canvas.clientHeight;
    // The row refitted to the window at every frame.
    camera.radius = rowDistance(row.length, w / Math.max(1, h), FOV) * zoom;
    scene.render();
    const viewport = camera.viewport.toGlobal(w, h);
    const transform = scene.getTransformMatrix();
    row.forEach((s, i) => {
      const p = Vector3.Project(new Vector3(s.x, -1.25, 0), Matrix.Identity(), transform, viewport);
      labels[i].style.left = `${p.x}px`;
      labels[i].style.top = `${p.y}px`;
      labels[i].hidden = p.z > 1;
    });
  });
}

main().catch((err) => {
  fail(state, err);
  console.error(err);
});
