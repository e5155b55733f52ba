#!/usr/bin/env node
'use strict';
const { releaseBeforeExit } = require('../lib/native/load');

require('../lib/cli').main(process.argv.slice(2)).then((code) => {
  // Everything is written or removed: nothing reads the bakes' maps again.
  releaseBeforeExit();
  process.exitCode = code;
});
