'use strict';
// Argument checks for every layer: a few predicates and one way to build the
// error. A refused argument is a TypeError (wrong kind of value) or a
// RangeError (wrong value) whose message names the parameter as the API calls
// it; err.parameter and err.expected let the command line say the same with
// its own flag.
const { types } = require('node:util');
const { INVALID_TYPE, OUT_OF_RANGE } = require('./errors');

const is = {
  defined: (v) => v !== undefined && v !== null,
  object: (v) => v !== null && typeof v === 'object',
  number: (v) => typeof v === 'number',
  string: (v) => typeof v === 'string',
  integer: (v) => Number.isInteger(v),
  inRange: (v, lo, hi) => v >= lo && v <= hi,
  powerOfTwo: (v) => Number.isInteger(v) && v >= 1 && v <= 2 ** 30 && (v & (v - 1)) === 0,
};

// A value as a message shows it: numbers and short strings as they are, the
// rest by kind.
function shown(v) {
  if (typeof v === 'number' || typeof v === 'bigint' || typeof v === 'boolean') return String(v);
  if (typeof v === 'string') {
    const clean = v.replace(/[^\x20-\x7e]/g, '?');
    return JSON.stringify(clean.length > 40 ? `${clean.slice(0, 40)}...` : clean);
  }
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'an array';
  return typeof v === 'object' ? 'an object' : typeof v;
}

function kindOf(v) {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'an array';
  if (ArrayBuffer.isView(v)) return `a ${v.constructor.name}`;
  return typeof v;
}

/**
 * An error about one parameter: `sentence(name)` is its message with the
 * parameter called `name`. The message calls it as the API does; the command
 * line asks err.messageFor(flag) for the same sentence with its own flag.
 */
function about(parameter, sentence, Type = RangeError, options = undefined) {
  const err = new Type(sentence(parameter), options);
  if (Type === TypeError || Type === RangeError) err.code = Type === TypeError ? INVALID_TYPE : OUT_OF_RANGE;
  err.parameter = parameter;
  Object.defineProperty(err, 'messageFor', { value: sentence, configurable: true, writable: true });
  return err;
}

/** The one way to build a refusal: `${parameter} must be ${expected}, got …`. */
function invalid(parameter, expected, actual, Type = RangeError) {
  const got = Type === TypeError ? kindOf(actual) : shown(actual);
  const err = about(parameter, (name) => `${name} must be ${expected}, got ${got}`, Type);
  err.expected = expected;
  return err;
}

/** A refusal whose reason is not "must be": a sentence about the parameter (its name leads it). */
function refused(parameter, sentence, Type = RangeError) {
  return about(parameter, (name) => (sentence.startsWith(parameter) ? name + sentence.slice(parameter.length) : sentence), Type);
}

/** Gives `to` the parameter of `from` (and how to name it), when `from` is about one. */
function carryParameter(from, to) {
  if (from.parameter) to.parameter = from.parameter;
  if (from.messageFor) Object.defineProperty(to, 'messageFor', { value: from.messageFor, configurable: true, writable: true });
  return to;
}

/** The error `err` again as a new error of the same kind whose message is led by `prefix`. */
function prefixed(err, prefix, Class = err.constructor) {
  const out = new Class(`${prefix}${err.message}`, { cause: err });
  for (const key of ['code', 'parameter', 'path', 'syscall']) if (err[key] !== undefined) out[key] = err[key];
  if (err.messageFor) Object.defineProperty(out, 'messageFor', { value: (name) => `${prefix}${err.messageFor(name)}`, configurable: true, writable: true });
  return out;
}

function number(v, name) {
  if (typeof v !== 'number') throw invalid(name, 'a number', v, TypeError);
  return v;
}

function integer(v, name, min, max) {
  number(v, name);
  if (!Number.isInteger(v) || v < min || v > max) throw invalid(name, `an integer from ${min} to ${max}`, v);
  return v;
}

function finite(v, name) {
  number(v, name);
  if (!Number.isFinite(v)) throw invalid(name, 'a finite number', v);
  return v;
}

function positive(v, name) {
  number(v, name);
  if (!(v > 0 && v < Infinity)) throw invalid(name, 'a positive finite number', v);
  return v;
}

/** A number from min to max. */
function between(v, name, min, max) {
  number(v, name);
  if (!(v >= min && v <= max)) throw invalid(name, `a number from ${min} to ${max}`, v);
  return v;
}

/** A number in [0, 1], as roughness and n·v are everywhere. */
function unit(v, name) {
  number(v, name);
  if (!(v >= 0 && v <= 1)) throw invalid(name, 'a number from 0 to 1', v);
  return v;
}

function powerOfTwo(v, name, min, max) {
  number(v, name);
  if (!is.powerOfTwo(v) || v < min || v > max) throw invalid(name, `a power of two from ${min} to ${max}`, v);
  return v;
}

function oneOf(v, name, choices) {
  if (!choices.includes(v)) throw invalid(name, `one of ${choices.join(', ')}`, v, typeof v === 'string' ? RangeError : TypeError);
  return v;
}

function boolean(v, name) {
  if (typeof v !== 'boolean') throw invalid(name, 'true or false', v, TypeError);
  return v;
}

function string(v, name) {
  if (typeof v !== 'string') throw invalid(name, 'a string', v, TypeError);
  if (v === '') throw invalid(name, 'a non-empty string', v);
  return v;
}

function func(v, name) {
  if (v !== undefined && typeof v !== 'function') throw invalid(name, 'a function', v, TypeError);
  return v;
}

function signal(v, name) {
  if (v !== undefined && !(v instanceof AbortSignal)) throw invalid(name, 'an AbortSignal', v, TypeError);
  return v;
}

/** An options argument: missing and null mean none; anything else must be an object. */
function options(v, name) {
  if (v === undefined || v === null) return {};
  if (typeof v !== 'object' || Array.isArray(v)) throw invalid(name, 'an object', v, TypeError);
  return v;
}

/** A typed array of one of `Types`, holding at least `need` values. */
function array(v, name, Types, need) {
  if (!Types.some((T) => v instanceof T)) throw invalid(name, `a ${Types.map((T) => T.name).join(' or ')}`, v, TypeError);
  if (v.length < need) throw refused(name, `${name} holds ${v.length} values, but ${need} are needed`);
  return v;
}

/** Width and height of an image: integers from 1 to max, and at most maxBytes at bytesPerPixel. */
function dimensions(width, height, name, { max = 2 ** 31 - 1, bytesPerPixel = 0, maxBytes = Infinity } = {}) {
  const key = (k) => (name ? `${name}.${k}` : k);
  integer(width, key('width'), 1, max);
  integer(height, key('height'), 1, max);
  if (width * height * bytesPerPixel > maxBytes) {
    throw refused(key('width'), `${key('width')} x ${key('height')} (${width}x${height}) is too large: at most ${maxBytes} bytes of pixels`);
  }
}

function isDetached(buffer) {
  if (typeof buffer.detached === 'boolean') return buffer.detached;
  if (buffer.byteLength !== 0 || types.isSharedArrayBuffer(buffer)) return false;
  try {
    new Uint8Array(buffer);
    return false;
  } catch {
    return true;
  }
}

/** The bytes of a Buffer, typed array, DataView or ArrayBuffer, as a Buffer over the same memory. */
function bytes(v, name) {
  if (Buffer.isBuffer(v)) return v;
  if (v instanceof ArrayBuffer || types.isSharedArrayBuffer(v)) return Buffer.from(v);
  if (ArrayBuffer.isView(v)) return Buffer.from(v.buffer, v.byteOffset, v.byteLength);
  throw invalid(name, "the file's bytes (a Buffer, typed array or ArrayBuffer)", v, TypeError);
}

module.exports = {
  is, shown, about, invalid, refused, prefixed, carryParameter,
  number, integer, finite, positive, between, unit, powerOfTwo, oneOf, boolean, string, func, signal, options, array, dimensions,
  isDetached, bytes,
};
