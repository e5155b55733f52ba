'use strict';
// Child process side of callInChild: reads { fn, args } (structured clone) on
// stdin, runs the friendly function, writes the result on fd 3. The native
// progress lines go to this process's stdout, which the parent reads.
const fs = require('node:fs');
const v8 = require('node:v8');
const orbisene = require('./index.js');

const { fn, args } = v8.deserialize(fs.readFileSync(0));
try {
  const result = orbisene[fn](...args);
  fs.writeSync(3, v8.serialize(result));
} catch (err) {
  process.stderr.write(`${err && err.name || 'Error'}: ${err && err.message || err}\n`);
  process.exitCode = 1;
}
