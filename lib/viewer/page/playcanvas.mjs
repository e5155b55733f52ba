// The bake in PlayCanvas, loaded as the README shows (playcanvas/envAtlas.png
// as scene.envAtlas, the skybox faces as scene.skybox), beside PlayCanvas's
// own EnvLighting of the source map for comparison.
import * as pc from 'playcanvas';
import { engineSwitch, bakeManifest, rowOf, rowDistance, makeLabels, bindControls, fail, BAKE_URL } from './engines.mjs';

const state = { ready: false, mode: 'bake', error: null, roughness: [], engine: 'playcanvas' };
window.viewerState = state;
const FACES = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];
const FOV = 22;

const canvas = document.getElementById('view');
const app = new pc.Application(canvas, { mouse: new pc.Mouse(canvas) });
app.setCanvasFillMode(pc.FILLMODE_NONE);
app.setCanvasResolution(pc.RESOLUTION_AUTO);
app.start();

const load = (asset) => new Promise((resolve, reject) => {
  asset.once('load', () => resolve(asset.resource));
  asset.once('error', (e) => reject(new Error(String(e))));
  app.assets.add(asset);
  app.assets.load(asset);
});

async function bakeEnvironment() {
  const envAtlas = new pc.Asset('envAtlas', 'texture', { url: `${BAKE_URL}playcanvas/envAtlas.png` }, { type: 'rgbp', mipmaps: false });
  const skybox = new pc.Asset('skybox', 'cubemap', null, { textures: FACES.map((f) => `${BAKE_URL}playcanvas/skybox/${f}.png`), type: 'rgbp', mipmaps: false });
  const [atlas, sky] = await Promise.all([load(envAtlas), load(skybox)]);
  return { atlas, sky };
}

// PlayCanvas's own prefiltering of level 0 (the map itself), made when first asked for.
let own = null;
async function ownEnvironment(manifest) {
  if (!own) {
    const file = manifest && manifest.specular && manifest.specular[0] ? manifest.specular[0].file.split('\\').join('/') : 'specular/level-0.hdr';
    const source = await load(new pc.Asset('source', 'texture', { url: `${BAKE_URL}${file}` }));
    const lighting = pc.EnvLighting.generateLightingSource(source, { size: 256 });
    own = { atlas: pc.EnvLighting.generateAtlas(lighting), sky: pc.EnvLighting.generateSkyboxCubemap(source) };
    lighting.destroy();
  }
  return own;
}

function sphereEntity(s, mesh) {
  const m = new pc.StandardMaterial();
  m.useMetalness = true;
  m.metalness = s.metal ? 1 : 0;
  m.gloss = 1 - s.roughness;
  m.diffuse = s.metal ? new pc.Color(0.95, 0.95, 0.95) : new pc.Color(0.8, 0.8, 0.8);
  m.update();
  const e = new pc.Entity();
  e.addComponent('render', { meshInstances: [new pc.MeshInstance(mesh, m)] });
  e.setPosition(s.x, 0, 0);
  app.root.addChild(e);
  return e;
}

async function main() {
  const why = await engineSwitch('playcanvas');
  if (why) throw new Error(why);
  const manifest = await bakeManifest();
  const roughness = manifest && manifest.specular ? manifest.specular.map((l) => l.roughness) : [0, 0.25, 0.5, 0.75, 1];
  state.roughness = roughness;
  const bake = await bakeEnvironment();
  const name = manifest && manifest.input ? manifest.input.split(/[\\/]/).pop() : 'bake';
  document.getElementById('about').textContent = `${name}: PlayCanvas's atlas (512 x 512, RGBP) and skybox (faces ${bake.sky.width}).`;

  const mesh = pc.Mesh.fromGeometry(app.graphicsDevice, new pc.SphereGeometry({ radius: 1, latitudeBands: 48, longitudeBands: 96 }));
  const row = rowOf(roughness);
  row.forEach((s) => sphereEntity(s, mesh));
  const labels = makeLabels(row);

  const camera = new pc.Entity('camera');
  camera.addComponent('camera', { fov: FOV, clearColor: new pc.Color(0.07, 0.07, 0.07), toneMapping: pc.TONEMAP_ACES, nearClip: 0.1, farClip: 400 });
  app.root.addChild(camera);
  // Orbit: yaw and pitch about the row's middle, the distance refitted to the window.
  const orbit = { yaw: 0, pitch: -0.15, zoom: 1 };
  const place = () => {
    // The window's size: resizeCanvas gives the canvas that size in pixels of the page.
    const w = window.innerWidth, h = window.innerHeight;
    app.resizeCanvas(w, h);
    const d = rowDistance(row.length, w / Math.max(1, h), FOV) * orbit.zoom;
    const across = d * Math.cos(orbit.pitch);
    camera.setPosition(across * Math.sin(orbit.yaw), -d * Math.sin(orbit.pitch), across * Math.cos(orbit.yaw));
    camera.lookAt(pc.Vec3.ZERO);
  };
  app.mouse.on(pc.EVENT_MOUSEMOVE, (e) => {
    if (!e.buttons[pc.MOUSEBUTTON_LEFT]) return;
    orbit.yaw -= e.dx * 0.005;
    orbit.pitch = Math.max(-1.4, Math.min(1.4, orbit.pitch + e.dy * 0.005));
  });
  app.mouse.on(pc.EVENT_MOUSEWHEEL, (e) => { orbit.zoom = Math.max(0.3, Math.min(4, orbit.zoom * (e.wheelDelta > 0 ? 1.1 : 0.9))); });


  async function setMode(mode) {
    state.ready = false;
    state.mode = mode;
    const env = mode === 'own' ? await ownEnvironment(manifest) : bake;
    app.scene.envAtlas = env.atlas;
    app.scene.skybox = env.sky;
    requestAnimationFrame(() => requestAnimationFrame(() => { state.ready = true; }));
  }
  bindControls((scale) => { app.scene.exposure = scale; }, setMode, (e) => fail(state, e));
  const screen = new pc.Vec3();
  app.on('update', () => {
    place();
    row.forEach((s, i) => {
      camera.camera.worldToScreen(new pc.Vec3(s.x, -1.25, 0), screen);
      labels[i].style.left = `${screen.x}px`;
      labels[i].style.top = `${screen.y}px`;
      labels[i].hidden = screen.z < 0;
    });
  });
  await setMode('bake');
}

main().catch((err) => {
  fail(state, err);
  console.error(err);
});
