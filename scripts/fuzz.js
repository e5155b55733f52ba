'use strict';
// `npm run fuzz`: hostile calls of the six raw functions, or (--files) damaged
// image files for the readers; the parts live in scripts/fuzz/. A failing
// case prints the command that replays it alone.
//
//   node scripts/fuzz.js --cases 20000 --seed 7           a longer run
//   node scripts/fuzz.js --seed 7 --case 1234             replay one case, verbosely
//   node scripts/fuzz.js --files --cases 20000 --seed 7   damaged image files instead
//
// Raw runs also take --start N (the first case), --addon FILE (another build
// of the module), --batch N (cases per child) and --include-known (the cases
// of the faults in scripts/fuzz/raw/known-faults.js).
const { parseArgs } = require('node:util');
const path = require('node:path');

const OPTIONS = {
  cases: { type: 'string' },
  seed: { type: 'string', default: '1' },
  case: { type: 'string' },
  start: { type: 'string', default: '0' },
  files: { type: 'boolean', default: false },
  addon: { type: 'string' },
  batch: { type: 'string', default: '400' },
  'include-known': { type: 'boolean', default: false },
};

function count(name, text) {
  const n = Number(text);
  if (!Number.isSafeInteger(n) || n < 0) throw new Error(`--${name} must be a whole number, not ${text}`);
  return n;
}

function raw(o) {
  const { generateCase, generateCases, describeCase } = require('./fuzz/raw/generator');
  const { runCases } = require('./fuzz/raw/runner');
  const t0 = Date.now();
  const one = o.case !== undefined;
  const cases = one ? [generateCase(o.seed, o.case)] : generateCases(o.seed, o.cases ?? 5000, o.start);
  const { ran, failures, stats, skipped } = runCases(cases, { addon: o.addon, batch: o.batch, skipKnown: !o.includeKnown && !one });
  for (const f of failures) {
    console.log(`case ${f.case.index} (seed ${f.case.seed}): ${describeCase(f.case)}`);
    for (const p of f.problems) console.log(`  ${p}`);
    if (f.text) console.log(`  printed: ${JSON.stringify(f.text.slice(0, 300))}`);
    console.log(`  replay: node scripts/fuzz.js --seed ${f.case.seed} --case ${f.case.index}`);
  }
  for (const [fn, st] of Object.entries(stats)) console.log(`${fn}: ${st.cases} cases, ${st.refused} refused, ${st.wrote} wrote`);
  if (one && !failures.length) console.log(`case ${o.case}: ${describeCase(cases[0])}: clean`);
  const byFault = {};
  for (const k of skipped) byFault[k.fault] = (byFault[k.fault] || 0) + 1;
  for (const [fault, n] of Object.entries(byFault)) console.log(`left out ${n} cases of a known fault: ${fault} (--include-known runs them)`);
  console.log(`${ran} cases, seed ${o.seed}, ${failures.length} failing, ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  return failures.length ? 1 : 0;
}

async function files(o) {
  const { makeCase, describe } = require('./fuzz/files/cases');
  const { judge } = require('./fuzz/files/judge');
  const { runCases } = require('./fuzz/files/runner');
  if (o.case !== undefined) {
    const c = makeCase(o.seed, o.case);
    console.log(`case ${o.case} (seed ${o.seed}): ${describe(c)}, ${c.bytes.length} bytes`);
    const { problems } = await judge(c);
    console.log(problems.length ? problems.join('\n') : 'ok');
    return problems.length ? 1 : 0;
  }
  const res = await runCases({ seed: o.seed, start: o.start, count: o.cases ?? 2000 });
  for (const f of res.failures) {
    console.log(`case ${f.index}: ${describe(f.case)}\n  ${f.problems.join('\n  ')}`);
    console.log(`  replay: node scripts/fuzz.js --files --seed ${o.seed} --case ${f.index}`);
  }
  const read = Object.entries(res.readers).map(([reader, st]) => `${reader} read ${st.read} of ${st.cases}`).join(', ');
  console.log(`${res.ran} file cases, ${read}, ${res.failures.length} failing; slowest ${res.slowestMs.toFixed(1)} ms, peak memory ${res.peakRssMb.toFixed(0)} MB`);
  return res.failures.length ? 1 : 0;
}

async function main() {
  let o;
  try {
    const { values } = parseArgs({ options: OPTIONS, strict: true });
    o = {
      files: values.files,
      seed: count('seed', values.seed),
      start: count('start', values.start),
      batch: count('batch', values.batch),
      cases: values.cases === undefined ? undefined : count('cases', values.cases),
      case: values.case === undefined ? undefined : count('case', values.case),
      addon: values.addon && path.resolve(values.addon),
      includeKnown: values['include-known'],
    };
  } catch (err) {
    console.error(`fuzz: ${err.message}`);
    return 2;
  }
  return o.files ? files(o) : raw(o);
}

main().then((code) => { process.exitCode = code; });
