'use strict';
// Reads binding.gyp as node-gyp would for the parts our own builds need (the
// sanitizer build and the checks of the build description): each target's
// sources, defines, include folders and compiler and linker flags, with
// target_defaults merged in, variables and <!(command) expanded and
// conditions on OS evaluated. The file is JSON plus what gyp's Python reader
// also takes: '#' comments and trailing commas.
const { execSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// The text without comments and trailing commas; strings are left alone. A
// comma is held back until the next character that is not blank shows
// whether it closes a list or a dict.
function toJson(text) {
  let out = '';
  let heldComma = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '#') {
      while (i + 1 < text.length && text[i + 1] !== '\n') i++;
      continue;
    }
    if (/\s/.test(c)) {
      out += c;
      continue;
    }
    if (heldComma && c !== ']' && c !== '}') out += ',';
    heldComma = c === ',';
    if (heldComma) continue;
    out += c;
    if (c === '"') {
      // Copied as it is, escapes included, to its closing quote.
      for (i++; i < text.length && text[i] !== '"'; i++) {
        out += text[i];
        if (text[i] === '\\') out += text[++i];
      }
      if (i < text.length) out += '"';
    }
  }
  if (heldComma) out += ',';
  return out;
}

function parse(file) {
  const text = fs.readFileSync(file, 'utf8');
  try {
    return JSON.parse(toJson(text));
  } catch (err) {
    throw new Error(`${file}: not JSON with comments (${err.message}); keep it to double-quoted strings`);
  }
}

// gyp's merge of a dict into a target: lists are appended, dicts merged,
// anything else replaced.
function merge(into, from) {
  for (const [key, value] of Object.entries(from)) {
    if (Array.isArray(value)) into[key] = [...(into[key] || []), ...value];
    else if (value && typeof value === 'object') into[key] = merge({ ...(into[key] || {}) }, value);
    else into[key] = value;
  }
  return into;
}

// The conditions binding.gyp uses: name=='value' and name!='value', name OS
// or a variable (its value from `vars` when given there).
function holds(expression, vars) {
  const m = /^\s*(\w+)\s*(==|!=)\s*'([^']*)'\s*$/.exec(expression);
  if (!m || !(m[1] in vars)) throw new Error(`binding.gyp: condition ${JSON.stringify(expression)} is not one this reader knows`);
  return (vars[m[1]] === m[3]) === (m[2] === '==');
}

function applyConditions(dict, vars) {
  const out = { ...dict };
  const conditions = out.conditions || [];
  delete out.conditions;
  for (const [expression, then, otherwise] of conditions) {
    const branch = holds(expression, vars) ? then : otherwise;
    if (branch) merge(out, applyConditions(branch, vars));
  }
  return out;
}

// Variables in a list entry: '<@(name)' becomes the list's entries and
// '<!@(command)' the words of the command's output; '<(name)' and
// '<!(command)' (the command's output, run in the file's folder) are
// replaced inside the string.
function expand(list, variables, dir) {
  return list.flatMap((entry) => {
    if (typeof entry !== 'string') return [entry];
    const whole = /^<@\((\w+)\)$/.exec(entry);
    if (whole) {
      if (!Array.isArray(variables[whole[1]])) throw new Error(`binding.gyp: no list variable ${whole[1]}`);
      return expand(variables[whole[1]], variables, dir);
    }
    const split = /^<!@\((.*)\)$/.exec(entry);
    if (split) return execSync(split[1], { cwd: dir, encoding: 'utf8' }).split(/\s+/).filter(Boolean);
    return [entry
      .replace(/<!\((.*)\)$/, (_, command) => execSync(command, { cwd: dir, encoding: 'utf8' }).trim())
      .replace(/<\((\w+)\)/g, (_, name) => {
        if (typeof variables[name] !== 'string') throw new Error(`binding.gyp: no string variable ${name}`);
        return variables[name];
      })];
  });
}

// A flag list with the entries of `key!` removed, as gyp removes them.
function without(list, removed) {
  const drop = new Set(removed || []);
  return (list || []).filter((f) => !drop.has(f));
}

/**
 * The targets of `file` (binding.gyp) for a platform: [{ name, sources
 * (relative to the file's folder), defines, includeDirs (absolute), cflagsCc,
 * removedCflagsCc (the `cflags_cc!` and `cflags!` entries), ldflags, libraries }].
 */
function readTargets(file, vars = { OS: process.platform === 'darwin' ? 'mac' : process.platform }) {
  const dir = path.dirname(path.resolve(file));
  const gyp = parse(file);
  const variables = gyp.variables || {};
  // String variables (a command's output) count in conditions, unless vars gives them.
  const known = { ...vars };
  for (const [name, value] of Object.entries(variables)) {
    if (typeof value === 'string' && !(name in known)) known[name] = expand([value], variables, dir)[0];
  }
  return (gyp.targets || []).map((t) => {
    const target = applyConditions(merge(merge({}, gyp.target_defaults || {}), t), known);
    const x = (key) => expand(target[key] || [], variables, dir);
    const removed = [...(target['cflags_cc!'] || []), ...(target['cflags!'] || [])];
    return {
      name: target.target_name,
      sources: x('sources'),
      defines: x('defines'),
      includeDirs: x('include_dirs').map((d) => path.resolve(dir, d)),
      cflagsCc: without(x('cflags_cc'), removed),
      removedCflagsCc: removed,
      ldflags: x('ldflags'),
      libraries: x('libraries'),
    };
  });
}

module.exports = { readTargets, toJson };
