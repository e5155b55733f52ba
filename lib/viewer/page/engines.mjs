// What every viewer page shares: the engines it can show the bake in, the
// switch between them (an engine not installed beside orbisene says in one
// line how to install it), the spheres of the row and how far back a camera
// must stand to fit the row into the window.

export const ENGINES = [
  { name: 'three', title: 'three.js', page: '/', probe: '/three/package.json', files: ['specular.ktx2'], install: 'npm install three' },
  { name: 'babylon', title: 'Babylon.js', page: '/babylon.html', probe: '/babylonjs/core/package.json', files: ['babylon/environment.env'], install: 'npm install @babylonjs/core' },
  { name: 'playcanvas', title: 'PlayCanvas', page: '/playcanvas.html', probe: '/playcanvas/package.json', files: ['playcanvas/envAtlas.png'], install: 'npm install playcanvas' },
];

const BAKE = '/bake/';
const ok = async (url) => (await fetch(url, { method: 'HEAD' })).ok;

let manifest = null;
/** The bake's bake.json (null when it has none), fetched once. */
export function bakeManifest() {
  if (!manifest) manifest = fetch(`${BAKE}bake.json`).then((r) => (r.ok ? r.json() : null), () => null);
  return manifest;
}

/**
 * Why `engine` cannot show this bake, in one line, or null when it can: the
 * engine is not installed beside orbisene (the server then has no folder of
 * it), or the bake has not its files (bake.json lists each engine's).
 */
export async function missing(engine) {
  if (!(await ok(engine.probe))) return `${engine.title} is not installed beside orbisene: ${engine.install}, then run orbisene view again`;
  const m = await bakeManifest();
  const listed = m && m.engines ? Object.keys(m.engines) : ['three'];
  if (!listed.includes(engine.name)) return `this bake has no ${engine.title} files (${engine.files[0]}): bake it with --engines including ${engine.name}`;
  return null;
}

/** Fills #engines with links to the other engines' pages; resolves to the current engine's missing() line. */
export async function engineSwitch(current) {
  const box = document.getElementById('engines');
  const reasons = [];
  for (const e of ENGINES) reasons.push(await missing(e));
  ENGINES.forEach((e, i) => {
    const el = document.createElement(e.name === current || reasons[i] ? 'span' : 'a');
    el.textContent = e.title;
    el.dataset.engine = e.name;
    if (e.name === current) el.className = 'current';
    else if (reasons[i]) {
      el.className = 'missing';
      el.title = reasons[i];
    } else el.href = e.page;
    box.appendChild(el);
  });
  return reasons[ENGINES.findIndex((e) => e.name === current)];
}

/** The row: a metal sphere per level of the bake, then a diffuse one; x of each centre. */
export function rowOf(roughness, spacing = 2.5) {
  const spheres = [
    ...roughness.map((r, k) => ({ label: `level ${k}\nroughness ${r.toFixed(2)}`, metal: true, roughness: r })),
    { label: 'diffuse', metal: false, roughness: 1 },
  ];
  return spheres.map((s, i) => ({ ...s, x: (i - (spheres.length - 1) / 2) * spacing }));
}

/**
 * How far from the row's middle a camera of vertical field `fovDegrees` stands
 * so that the whole row fits across a view of `aspect` and a sphere up and down.
 */
export function rowDistance(count, aspect, fovDegrees, spacing = 2.5) {
  const halfWidth = (count * spacing) / 2 + 0.5;
  const tanV = Math.tan((fovDegrees * Math.PI) / 360);
  return Math.max(halfWidth / (tanV * Math.max(aspect, 1e-3)), 2.5 / tanV);
}

/** Label elements for the row, in #labels. */
export function makeLabels(row) {
  const box = document.getElementById('labels');
  return row.map((s) => {
    const label = document.createElement('span');
    label.textContent = s.label;
    box.appendChild(label);
    return label;
  });
}

/**
 * The page's controls: setScale(2^EV) now and on every move of the exposure
 * slider, setMode(value) (a Promise) on a change of the mode, onError with
 * what it rejects with.
 */
export function bindControls(setScale, setMode, onError) {
  const exposure = document.getElementById('exposure');
  const exposureValue = document.getElementById('exposure-value');
  const setExposure = () => {
    setScale(2 ** Number(exposure.value));
    exposureValue.textContent = `${Number(exposure.value).toFixed(1)} EV`;
  };
  exposure.addEventListener('input', setExposure);
  setExposure();
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', () => setMode(radio.value).catch(onError));
  }
}

/** One line of error on the page (and the console). */
export function fail(state, err) {
  state.error = String(err && err.message ? err.message : err);
  const box = document.getElementById('error');
  box.textContent = state.error;
  box.hidden = false;
}

export const BAKE_URL = BAKE;
