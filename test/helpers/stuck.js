'use strict';
// Loaded with --require into a CLI child: makes the process stuck once the
// bake reaches a given point, and says so on stderr ("stuck: MODE").
//   ORBISENE_STUCK=main  the main thread blocks in a system call (a read of a
//                        FIFO nobody writes) at the first file of the staging
//   ORBISENE_STUCK=busy  the main thread spins at that point, as a long native call would
//   ORBISENE_STUCK=pool  a libuv thread blocks in open() of that FIFO when the
//                        input is opened, so exit() would wait for it forever
//   ORBISENE_STUCK=hold  the staging's flush never ends (JavaScript still runs)
// ORBISENE_STUCK_FIFO names the FIFO.
const fs = require('node:fs');

const mode = process.env.ORBISENE_STUCK;
const fifo = process.env.ORBISENE_STUCK_FIFO;
let fired = false;
const fire = () => {
  if (fired) return false;
  fired = true;
  fs.writeSync(2, `stuck: ${mode}\n`);
  return true;
};
const inStaging = (p) => /\.orbisene-staging-/.test(String(p)) && !String(p).endsWith('.probe');

if (mode === 'main' || mode === 'busy') {
  const openSync = fs.openSync;
  fs.openSync = function (file, ...rest) {
    if (inStaging(file) && fire()) {
      if (mode === 'main') fs.readFileSync(fifo);
      else for (;;);
    }
    return openSync.call(this, file, ...rest);
  };
}
if (mode === 'pool') {
  const open = fs.promises.open;
  fs.promises.open = function (file, ...rest) {
    if (String(file) === process.env.ORBISENE_STUCK_INPUT && fire()) return open.call(this, fifo, 'r');
    return open.call(this, file, ...rest);
  };
}
if (mode === 'hold') {
  const open = fs.promises.open;
  fs.promises.open = function (file, ...rest) {
    if (inStaging(file) && String(rest[0]) === 'r+' && fire()) {
      // A pending promise alone would let the process end.
      setInterval(() => {}, 1 << 30);
      return new Promise(() => {});
    }
    return open.call(this, file, ...rest);
  };
}
