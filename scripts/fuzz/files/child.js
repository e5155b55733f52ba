'use strict';
// The process that runs file cases [start, start + count) of a seed: it
// announces each case on stdout before it reads it, then reports its
// problems, time and peak memory in one JSON line.
//
//   node scripts/fuzz/files/child.js SEED START COUNT
const { makeCase } = require('./cases');
const { judge } = require('./judge');

function childMain(argv) {
  const [seed, start, count] = argv.map(Number);
  (async () => {
    for (let i = start; i < start + count; i++) {
      process.stdout.write(`start ${i}\n`);
      const c = makeCase(seed, i);
      const t = process.hrtime.bigint();
      const peakBefore = process.resourceUsage().maxRSS;
      const { problems, read } = await judge(c);
      const ms = Number(process.hrtime.bigint() - t) / 1e6;
      const rssMb = process.resourceUsage().maxRSS / 1024;
      const growthMb = rssMb - peakBefore / 1024;
      process.stdout.write(`${JSON.stringify({ i, ms, rssMb, growthMb, problems, read })}\n`);
    }
  })();
}

if (require.main === module) childMain(process.argv.slice(2));
