'use strict';
// Every README block marked ```js example (CommonJS) or ```mjs example (ES
// module) runs exactly as written, in its own process, from a project that
// has the package installed; it must end by itself with status 0.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { installedProject, root } = require('../helpers/child');

const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');

/** [{ kind: 'js' | 'mjs', line, code }] of the marked blocks. */
function examples(text) {
  const found = [];
  const re = /^```(js|mjs) example\n([\s\S]*?)^```$/gm;
  let m;
  while ((m = re.exec(text)) !== null) {
    found.push({ kind: m[1], line: text.slice(0, m.index).split('\n').length, code: m[2] });
  }
  return found;
}

const project = installedProject();

const blocks = examples(readme);

test('the README has marked examples of both module kinds', () => {
  assert.ok(blocks.some((b) => b.kind === 'js'));
  assert.ok(blocks.some((b) => b.kind === 'mjs'));
});

for (const block of blocks) {
  test(`README example at line ${block.line} (${block.kind}) runs as written`, () => {
    const file = path.join(project, `example-${block.line}.${block.kind === 'mjs' ? 'mjs' : 'cjs'}`);
    fs.writeFileSync(file, block.code);
    const res = spawnSync(process.execPath, [file], { cwd: project, encoding: 'utf8', timeout: 120000 });
    assert.equal(res.signal, null, `killed: ${res.signal}`);
    assert.equal(res.status, 0, res.stderr);
  });
}
