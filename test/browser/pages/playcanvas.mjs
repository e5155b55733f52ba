// PlayCanvas side of the browser tests: a bake loaded with the README's lines,
// PlayCanvas's own prefiltering of the source beside it, spheres and the
// skybox rendered one at a time into a float target and handed back linear.
import * as pc from 'playcanvas';

const SIZE = 512; // large enough that mirror reflections at a sphere's centre read the sharpest level
const STRIDE = 16; // pixels handed back: every 16th of each row and column
const EXTENT = 1.05; // the orthographic half-height around a unit sphere
const FACES = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];

const canvas = document.createElement('canvas');
canvas.width = canvas.height = SIZE;
document.body.appendChild(canvas);
const app = new pc.Application(canvas, { graphicsDeviceOptions: { antialias: false } });
app.start();
app.autoRender = false;

const target = new pc.RenderTarget({
  colorBuffer: new pc.Texture(app.graphicsDevice, { width: SIZE, height: SIZE, format: pc.PIXELFORMAT_RGBA32F, mipmaps: false }),
  depth: true,
});
const camera = new pc.Entity('camera');
camera.addComponent('camera', {
  clearColor: new pc.Color(0, 0, 0, 1),
  renderTarget: target,
  toneMapping: pc.TONEMAP_LINEAR,
  gammaCorrection: pc.GAMMA_NONE,
  nearClip: 0.1,
  farClip: 20,
});
app.root.addChild(camera);
// A unit sphere fine enough that its normals are the analytic ones to within the tests' figures.
const sphereMesh = pc.Mesh.fromGeometry(app.graphicsDevice, new pc.SphereGeometry({ radius: 1, latitudeBands: 128, longitudeBands: 256 }));
const sphereInstance = new pc.MeshInstance(sphereMesh, new pc.StandardMaterial());
const sphere = new pc.Entity('sphere');
sphere.addComponent('render', { meshInstances: [sphereInstance] });
app.root.addChild(sphere);
const envs = {};

// The README's lines, with the bake's folder as `url`.
function loadWithReadmeLines(url) {
  const envAtlas = new pc.Asset('envAtlas', 'texture', { url: `${url}playcanvas/envAtlas.png` }, { type: 'rgbp', mipmaps: false });
  const skybox = new pc.Asset('skybox', 'cubemap', null, { textures: FACES.map((f) => `${url}playcanvas/skybox/${f}.png`), type: 'rgbp', mipmaps: false });
  return new Promise((resolve, reject) => {
    const loader = new pc.AssetListLoader([envAtlas, skybox], app.assets);
    loader.on('error', (e) => reject(new Error(String(e))));
    loader.load((err, failed) => (err || (failed && failed.length) ? reject(new Error(`failed: ${err || failed.map((a) => a.name)}`)) : resolve({ atlas: envAtlas.resource, skybox: skybox.resource })));
  });
}

function loadHdr(url) {
  return new Promise((resolve, reject) => {
    const asset = new pc.Asset(url, 'texture', { url });
    asset.once('load', () => resolve(asset.resource));
    asset.once('error', (e) => reject(new Error(String(e))));
    app.assets.add(asset);
    app.assets.load(asset);
  });
}

function aim(direction, ortho) {
  const d = new pc.Vec3(...direction).normalize();
  camera.camera.projection = ortho ? pc.PROJECTION_ORTHOGRAPHIC : pc.PROJECTION_PERSPECTIVE;
  camera.camera.orthoHeight = EXTENT;
  camera.camera.fov = 5;
  camera.setPosition(ortho ? d.clone().mulScalar(5) : pc.Vec3.ZERO);
  const up = Math.abs(d.y) > 0.9 ? pc.Vec3.RIGHT : pc.Vec3.UP;
  camera.lookAt(ortho ? pc.Vec3.ZERO : d, up);
}

async function read() {
  app.render();
  return target.colorBuffer.read(0, 0, SIZE, SIZE, { renderTarget: target, immediate: true });
}

// The mean of the 2 x 2 pixels at the centre, and every STRIDE-th pixel (RGB) from the bottom row.
function shrink(pixels) {
  const h = SIZE / 2;
  const around = [[h - 1, h - 1], [h - 1, h], [h, h - 1], [h, h]];
  const centre = [0, 1, 2].map((c) => around.reduce((s, [y, x]) => s + pixels[(y * SIZE + x) * 4 + c], 0) / 4);
  const grid = [];
  for (let y = STRIDE / 2; y < SIZE; y += STRIDE) {
    for (let x = STRIDE / 2; x < SIZE; x += STRIDE) {
      const i = (y * SIZE + x) * 4;
      grid.push(x, y, pixels[i], pixels[i + 1], pixels[i + 2]);
    }
  }
  return { centre, grid };
}

function useEnv(env) {
  app.scene.envAtlas = env.atlas;
  app.scene.skybox = env.skybox || null;
  app.scene.skyboxMip = 0;
  app.scene.exposure = 1;
  app.scene.skyboxIntensity = 1;
}

window.orbiseneTest = {
  SIZE,
  EXTENT,
  STRIDE,
  // The bake at url, loaded as the README shows.
  async load(name, url) {
    envs[name] = await loadWithReadmeLines(url);
    const { atlas, skybox } = envs[name];
    return { atlas: [atlas.width, atlas.height, atlas.encoding], skybox: [skybox.width, skybox.cubemap, skybox.encoding] };
  },
  // PlayCanvas's own handling of the .hdr: lighting source, atlas and skybox.
  async own(name, hdr, { size = 512, reflectionSamples = 4096, ambientSamples = 8192 } = {}) {
    const source = await loadHdr(hdr);
    const lighting = pc.EnvLighting.generateLightingSource(source, { size });
    const atlas = pc.EnvLighting.generateAtlas(lighting, { numReflectionSamples: reflectionSamples, numAmbientSamples: ambientSamples });
    const skybox = pc.EnvLighting.generateSkyboxCubemap(source);
    lighting.destroy();
    envs[name] = { atlas, skybox };
    return true;
  },
  // Linear RGBA of the whole atlas, as the shader reads it.
  async atlas(name) {
    return Array.from(await envs[name].atlas.read(0, 0, 512, 512, { immediate: true }));
  },
  // A unit sphere seen from `direction`, kind 'metal' (metalness 1),
  // 'dielectric' (metalness 0) or 'lambert' (no specular layer at all), its
  // image-based light from the atlas (and the skybox with `skybox`), its
  // ambient from ambientSH instead with `sh`: { centre, grid } (shrink()).
  async sphere(name, { kind = 'metal', color = [1, 1, 1], roughness = 0, direction, skybox = false, sh = null }) {
    const env = envs[name];
    useEnv({ atlas: env.atlas, skybox: skybox ? env.skybox : null });
    const m = new pc.StandardMaterial();
    m.diffuse = new pc.Color(...color);
    if (kind === 'lambert') {
      m.useMetalness = false;
      m.specular = new pc.Color(0, 0, 0);
    } else {
      m.useMetalness = true;
      m.metalness = kind === 'metal' ? 1 : 0;
    }
    m.gloss = 1 - roughness;
    if (sh) m.ambientSH = new Float32Array(sh);
    m.update();
    sphereInstance.material = m;
    sphere.enabled = true;
    aim(direction, true);
    const pixels = shrink(await read());
    m.destroy();
    return pixels;
  },
  // The skybox looking along `direction` (centre pixel, linear).
  async background(name, { direction, skybox = true }) {
    const env = envs[name];
    useEnv({ atlas: env.atlas, skybox: skybox ? env.skybox : null });
    sphere.enabled = false;
    aim(direction, false);
    const p = await read();
    const c = ((SIZE / 2) * SIZE + SIZE / 2) * 4;
    return [p[c], p[c + 1], p[c + 2]];
  },
};
window.orbiseneReady = true;
