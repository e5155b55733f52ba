'use strict';
// Real CC0 HDRIs for the quality report and the tests: @pmndrs/assets ships
// them as ES modules whose default export is an OpenEXR data URL. Nothing is
// committed; this decodes one from the installed package.
//
//   node test/fixtures-pkg/cc0-hdri.js sky out.exr
const fs = require('node:fs');
const path = require('node:path');

/** The names of the package's HDRIs (sky, lobby, city, …). */
function cc0Names() {
  const dir = path.join(path.dirname(require.resolve('@pmndrs/assets/package.json')), 'hdri');
  return fs.readdirSync(dir).filter((f) => f.endsWith('.exr.js')).map((f) => f.slice(0, -'.exr.js'.length)).sort();
}

/** The OpenEXR bytes of one of them. */
function cc0Exr(name) {
  if (!cc0Names().includes(name)) throw new Error(`no CC0 HDRI named ${name}; there are ${cc0Names().join(', ')}`);
  const file = path.join(path.dirname(require.resolve('@pmndrs/assets/package.json')), 'hdri', `${name}.exr.js`);
  const text = fs.readFileSync(file, 'utf8');
  const m = /data:[^;]*;base64,([A-Za-z0-9+/=]+)/.exec(text);
  if (!m) throw new Error(`${file}: no base64 data URL`);
  return Buffer.from(m[1], 'base64');
}

if (require.main === module) {
  const [name, out] = process.argv.slice(2);
  if (!name || !out) {
    process.stderr.write(`usage: node ${path.relative(process.cwd(), __filename)} NAME OUT.exr  (NAME: ${cc0Names().join(', ')})\n`);
    process.exit(2);
  }
  fs.writeFileSync(out, cc0Exr(name));
}

module.exports = { cc0Names, cc0Exr };
