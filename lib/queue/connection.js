'use strict';
// Redis URLs for the job queue: parsing, a printable form without credentials,
// and one early check that the server answers, so a wrong URL is one line.
const { QueueError } = require('../errors');

const DEFAULT_QUEUE = 'orbisene';

// The URL as it may be printed: user and password never appear.
function redactUrl(text) {
  const s = String(text);
  try {
    const u = new URL(s);
    if (u.username || u.password) {
      u.username = '';
      u.password = '';
      return u.toString().replace('//', '//***@');
    }
    return u.toString();
  } catch {
    // Not a URL: still drop anything that looks like credentials.
    return s.replace(/\/\/[^/@]*@/, '//***@').replace(/^[^/@]*@/, '***@');
  }
}

/** Connection options for BullMQ / ioredis from a redis:// or rediss:// URL. */
function parseRedisUrl(text) {
  const shown = redactUrl(text);
  let u;
  try {
    u = new URL(String(text));
  } catch {
    throw new QueueError(`the queue URL must be like redis://HOST:PORT, got "${shown}"`);
  }
  if (u.protocol !== 'redis:' && u.protocol !== 'rediss:') throw new QueueError(`the queue URL must be a redis:// or rediss:// URL, got "${shown}"`);
  if (!u.hostname) throw new QueueError(`the queue URL has no host: "${shown}"`);
  const port = u.port ? Number(u.port) : 6379;
  const db = u.pathname && u.pathname !== '/' ? Number(u.pathname.slice(1)) : 0;
  if (!Number.isInteger(db) || db < 0) throw new QueueError(`the queue URL names no database number: "${shown}"`);
  const options = { host: u.hostname.replace(/^\[|\]$/g, ''), port, db };
  if (u.username) options.username = decodeURIComponent(u.username);
  if (u.password) options.password = decodeURIComponent(u.password);
  if (u.protocol === 'rediss:') options.tls = { servername: options.host };
  return { options, shown };
}

function describeError(err) {
  const text = String((err && err.message) || err).split('\n')[0];
  return text.replace(/\/\/[^/@\s]*@/g, '//***@');
}

/**
 * Resolves once the server answers a PING; rejects with a QueueError naming
 * the URL (without credentials) when it cannot be reached in `timeoutMs`.
 */
async function checkRedis(url, { timeoutMs = 5000 } = {}) {
  const { options, shown } = parseRedisUrl(url);
  const { Redis } = require('ioredis');
  const client = new Redis({
    ...options,
    lazyConnect: true,
    connectTimeout: timeoutMs,
    maxRetriesPerRequest: 0,
    retryStrategy: () => null,
    enableOfflineQueue: false,
  });
  // The socket's own error (ECONNREFUSED, ENOTFOUND) says more than the rejection.
  let socketError = null;
  client.on('error', (err) => { socketError = socketError || err; });
  try {
    await client.connect();
    await client.ping();
  } catch (err) {
    throw new QueueError(`cannot reach Redis at ${shown}: ${describeError(socketError || err)}`);
  } finally {
    client.disconnect();
  }
  return { options, shown };
}

module.exports = { DEFAULT_QUEUE, redactUrl, parseRedisUrl, checkRedis, describeError };
