'use strict';
// require('orbisene/promises'): the friendly functions as Promises, under
// their plain names (as node:fs/promises does for node:fs). Each runs on
// libuv's thread pool and takes a last { onProgress, signal } argument.
const friendly = require('./api/functions');
const { brdfLutAsync } = require('./api/brdf');
const { AbortError } = require('./errors');

module.exports = { ...friendly.promises, brdfLut: brdfLutAsync, AbortError };
