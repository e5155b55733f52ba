'use strict';
// Loaded with --require into a CLI child: once the output folder's lock is
// taken, the Nth change to the file system (ORBISENE_KILL_AT=N) SIGKILLs the
// process just before it happens. With N = 0 it counts them instead and
// prints "kill-at: COUNT" on stderr at exit. ORBISENE_KILL_AFTER_RENAME_TO=TEXT
// instead SIGKILLs it right after the first rename to a path ending in TEXT.
const fs = require('node:fs');

const at = Number(process.env.ORBISENE_KILL_AT || 0);
const afterRenameTo = process.env.ORBISENE_KILL_AFTER_RENAME_TO;
let armed = false;
let count = 0;

function step() {
  if (!armed || afterRenameTo) return;
  count++;
  if (count === at) process.kill(process.pid, 'SIGKILL');
}

const writes = (flags) => typeof flags === 'string' && /[wa+]/.test(flags) && flags !== 'r+';
for (const name of ['renameSync', 'rmSync', 'unlinkSync', 'rmdirSync', 'mkdirSync', 'linkSync', 'writeFileSync', 'openSync', 'fsyncSync']) {
  const original = fs[name];
  fs[name] = function (...args) {
    if (name === 'openSync' && !writes(args[1])) return original.apply(this, args);
    step();
    const result = original.apply(this, args);
    if (afterRenameTo && name === 'renameSync' && String(args[1]).endsWith(afterRenameTo)) process.kill(process.pid, 'SIGKILL');
    // Armed once the lock is in place: what follows is the commit.
    if (name === 'linkSync' && String(args[1]).endsWith('.orbisene-lock')) armed = true;
    return result;
  };
}
process.on('exit', () => { if (at === 0 && !afterRenameTo) fs.writeSync(2, `kill-at: ${count}\n`); });
