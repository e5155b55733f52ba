'use strict';
// Redis URLs for the job queue: parsing, a printable form without credentials,
// and one early check that the server answers, so a wrong URL is one line.
const { isIP } = require('node:net');

const { QueueError } = require('../errors');
const { printable } = require('../util/text');

const DEFAULT_QUEUE = 'orbisene';

const SCHEMES = new Set(['redis', 'rediss']);

/**
 * The URL as it may be printed, whatever it holds, well formed or not:
 * everything before its last "@" (user and password, however they are
 * written) is ***, and so are a port or a path that is no number (pieces of
 * a password that lost its "@host"), query values and a fragment; control
 * characters escaped.
 */
function redactUrl(text) {
  const s = printable(String(text));
  const m = /^([A-Za-z][A-Za-z0-9+.-]*:)(\/\/)?(.*)$/s.exec(s);
  // Only a scheme of ours is kept as it is: "user:pass@host" has none.
  const keep = m && SCHEMES.has(m[1].slice(0, -1).toLowerCase());
  const head = keep ? m[1] + (m[2] || '') : '';
  const body = keep ? m[3] : s;
  const at = body.lastIndexOf('@');
  const creds = at >= 0 ? '***@' : '';
  let rest = at >= 0 ? body.slice(at + 1) : body;
  rest = rest.replace(/^(\[[^\]]*\]|[^:/?#]*):([^/?#]*)/, (all, host, port) => (/^\d*$/.test(port) ? all : `${host}:***`));
  rest = rest.replace(/^([^/?#]*\/)([^?#]*)/, (all, before, db) => (/^\d*$/.test(db) ? all : `${before}***`));
  rest = rest.replace(/#.*$/s, '#***').replace(/([?&][^=&#]*=)[^&#]*/g, '$1***');
  return head + creds + rest;
}

// %XX escapes of a user name or password, decoded as UTF-8; null when malformed.
function decodePart(text) {
  if (/%(?![0-9A-Fa-f]{2})/.test(text)) return null;
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

const MOST_DB = 2 ** 31 - 1;

/**
 * Connection options for BullMQ / ioredis from a redis:// or rediss:// URL:
 * redis[s]://[[USER]:PASSWORD@]HOST[:PORT][/DB]. The user and password run
 * to the last "@", each with / ? # written as %2F %3F %23 and % as %25.
 * Anything else is a QueueError that says what is wrong, the URL shown
 * without its credentials.
 */
function parseRedisUrl(text) {
  const s = String(text);
  const shown = redactUrl(s);
  const bad = (why) => new QueueError(`the queue URL ${why}: "${shown}"`);
  const m = /^([A-Za-z][A-Za-z0-9+.-]*):(.*)$/s.exec(s);
  if (!m || !SCHEMES.has(m[1].toLowerCase())) throw bad('must be a redis:// or rediss:// URL, as redis://HOST:PORT');
  const scheme = m[1].toLowerCase();
  if (!m[2].startsWith('//')) throw bad(`must start with ${scheme}:// (two slashes), as ${scheme}://HOST:PORT`);
  const rest = m[2].slice(2);
  const at = rest.lastIndexOf('@');
  const userinfo = at >= 0 ? rest.slice(0, at) : null;
  const after = at >= 0 ? rest.slice(at + 1) : rest;
  // eslint-disable-next-line no-control-regex
  if (/[\s\x00-\x1f\x7f]/.test(s)) throw bad('holds a space or a control character (a password may hold them as %20, %0A, ...)');
  const hm = /^(\[[^\]]*\]|[^:/?#[\]]*)(?::([^/?#]*))?(\/[^?#]*)?([?#].*)?$/s.exec(after);
  if (!hm) throw bad('has something other than HOST:PORT/DB after its "@"');
  const [, rawHost, rawPort, rawDb, extra] = hm;
  if (extra !== undefined) throw bad('takes no ?query or #fragment (a password holding ? or # writes them as %3F, %23)');
  if (!rawHost) throw bad('has no host');
  const v6 = /^\[([0-9A-Fa-f:.]+)\]$/.exec(rawHost);
  if (!v6 && !/^[A-Za-z0-9.-]+$/.test(rawHost)) throw bad('has a host that is no name, IPv4 or [IPv6] address');
  let port = 6379;
  if (rawPort !== undefined && rawPort !== '') {
    port = /^\d{1,5}$/.test(rawPort) ? Number(rawPort) : 0;
    if (port < 1 || port > 65535) throw bad('has a port that is no number from 1 to 65535');
  }
  let db = 0;
  if (rawDb !== undefined && rawDb !== '/') {
    db = /^\/\d{1,10}$/.test(rawDb) ? Number(rawDb.slice(1)) : -1;
    if (db < 0 || db > MOST_DB) throw bad('names no database number (/0, /1, ...) after the host');
  }
  const options = { host: v6 ? v6[1] : rawHost, port, db };
  if (userinfo !== null) {
    if (/[/?#]/.test(userinfo)) throw bad('holds / ? or # in its user name or password; write them as %2F %3F %23');
    const colon = userinfo.indexOf(':');
    const user = decodePart(colon >= 0 ? userinfo.slice(0, colon) : userinfo);
    const password = colon >= 0 ? decodePart(userinfo.slice(colon + 1)) : '';
    if (user === null || password === null) throw bad('has a bad %-escape in its user name or password (% and two hex digits of UTF-8; % itself is %25)');
    // "redis://secret@host", as ioredis reads it too: a password alone.
    if (colon < 0) {
      if (user) options.password = user;
    } else {
      if (user) options.username = user;
      if (password) options.password = password;
    }
  }
  // A name for the certificate check; an address is no server name (RFC 6066).
  if (scheme === 'rediss') options.tls = isIP(options.host) ? {} : { servername: options.host };
  return { options, shown };
}

// An error of the client as it may be printed: no URL's credentials in it.
function describeError(err) {
  const text = printable(String((err && err.message) || err).split('\n')[0]);
  return text.replace(/[A-Za-z][A-Za-z0-9+.-]*:\/\/\S*@/g, (u) => `${u.slice(0, u.indexOf('//') + 2)}***@`);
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

module.exports = { DEFAULT_QUEUE, checkRedis, describeError };
