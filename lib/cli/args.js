'use strict';
// Command-line parsing shared by the commands, on node:util's parseArgs. A
// command declares its options by flag and the API name each one sets:
// { flags: { '--force': 'force' }, numbers: { '--size': 'size' },
//   texts: { '--out': 'out' }, lists: { '--root': 'roots' }, short: { '-o': '--out' } }.
const util = require('node:util');
const { UsageError, INVALID_TYPE, OUT_OF_RANGE } = require('../errors');

const COMMON_FLAGS = { '--help': 'help', '--version': 'version' };
const COMMON_SHORT = { '-h': '--help', '-v': '--version' };

function parseConfig(table) {
  const flags = { ...COMMON_FLAGS, ...table.flags };
  const short = { ...COMMON_SHORT, ...table.short };
  const shortOf = Object.fromEntries(Object.entries(short).map(([s, long]) => [long, s.slice(1)]));
  const options = {};
  const add = (flag, type, multiple = false) => {
    options[flag.slice(2)] = { type, ...(multiple ? { multiple } : {}), ...(shortOf[flag] ? { short: shortOf[flag] } : {}) };
  };
  for (const flag of Object.keys(flags)) add(flag, 'boolean');
  for (const flag of Object.keys({ ...table.numbers, ...table.texts })) add(flag, 'string');
  for (const flag of Object.keys(table.lists || {})) add(flag, 'string', true);
  return options;
}

/** The API name → flag map of a table, for messages. */
function flagsOf(table) {
  const all = { ...COMMON_FLAGS, ...table.flags, ...table.numbers, ...table.texts, ...table.lists };
  return Object.fromEntries(Object.entries(all).map(([flag, name]) => [name, flag]));
}

// What parseArgs refuses, said as this command line says it.
function usageOf(err) {
  // "Option '-f, --force' does not take an argument", "Unknown option '--frobnicate'"
  const m = /'(?:-\w, )?(-{1,2}[^' =,]+)/.exec(err.message);
  const flag = m ? m[1] : '';
  switch (err.code) {
    case 'ERR_PARSE_ARGS_UNKNOWN_OPTION': return new UsageError(`unknown option ${flag}`);
    case 'ERR_PARSE_ARGS_INVALID_OPTION_VALUE':
      return new UsageError(/does not take an argument/.test(err.message) ? `${flag} takes no value` : `${flag} needs a value`);
    default: return new UsageError(err.message.split('\n')[0]);
  }
}

// `--exposure -1`: a number option's value may start with a minus sign.
function joinNegatives(argv, table) {
  const out = [];
  for (let i = 0; i < argv.length; i++) {
    const flag = (table.short && table.short[argv[i]]) || argv[i];
    if (table.numbers && table.numbers[flag] && i + 1 < argv.length && /^-\d|^-\.\d/.test(argv[i + 1])) out.push(`${flag}=${argv[++i]}`);
    else out.push(argv[i]);
  }
  return out;
}

/** { opts, positional } of argv under an option table; a UsageError for what it cannot take. */
function parseArgs(argv, table) {
  let parsed;
  try {
    parsed = util.parseArgs({ args: joinNegatives(argv, table), options: parseConfig(table), allowPositionals: true, strict: true });
  } catch (err) {
    if (err && typeof err.code === 'string' && err.code.startsWith('ERR_PARSE_ARGS')) throw usageOf(err);
    throw err;
  }
  const opts = { ...(table.defaults || {}) };
  const names = { ...COMMON_FLAGS, ...table.flags, ...table.numbers, ...table.texts, ...table.lists };
  for (const [key, value] of Object.entries(parsed.values)) {
    const flag = `--${key}`;
    if (table.numbers && table.numbers[flag]) {
      const n = Number(value);
      if (value.trim() === '' || !Number.isFinite(n)) throw new UsageError(`${flag} needs a number, got "${value}"`);
      opts[names[flag]] = n;
    } else {
      opts[names[flag]] = value;
    }
  }
  return { opts, positional: parsed.positionals };
}

/**
 * Checks a command-line option of the command's own (given or not) with one
 * of lib/checks.js's checks, e.g. option('--port', value, checks.integer, 0, 65535);
 * a refusal is a UsageError.
 */
function checkOption(flag, value, check, ...limits) {
  if (value === undefined) return;
  try {
    check(value, flag, ...limits);
  } catch (err) {
    throw new UsageError(err.message, { cause: err });
  }
}

/**
 * Splits argv into the command word and the rest: the first word that is not
 * an option or an option's value under any command's table.
 */
function splitCommand(argv, tables) {
  const takesValue = (arg) => tables.some((t) => (t.numbers && t.numbers[arg]) || (t.texts && t.texts[arg]) || (t.lists && t.lists[arg])
    || (t.short && t.short[arg] && ((t.numbers && t.numbers[t.short[arg]]) || (t.texts && t.texts[t.short[arg]]))));
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') return { command: argv[i + 1] || null, rest: [...argv.slice(0, i), ...argv.slice(i + 2)] };
    if (!arg.startsWith('-') || arg === '-') return { command: arg, rest: [...argv.slice(0, i), ...argv.slice(i + 1)] };
    if (!arg.includes('=') && takesValue(arg)) i++;
  }
  return { command: null, rest: argv.slice() };
}

/**
 * A bad value of one of the command's options that the API refused (a
 * TypeError / RangeError naming it): the same sentence with the flag, as a
 * UsageError. Anything else comes back as it is.
 */
function asUsage(err, table) {
  if (!err || !err.parameter || !(err.code === INVALID_TYPE || err.code === OUT_OF_RANGE)) return err;
  const flag = flagsOf(table)[err.parameter];
  if (!flag || !err.messageFor) return err;
  return new UsageError(err.messageFor(flag), { cause: err });
}

/** The message of an error whose parameter is one of the command's options, with the flag named. */
function withFlag(err, table) {
  const flag = err && err.parameter && flagsOf(table)[err.parameter];
  return flag && err.messageFor ? err.messageFor(flag) : null;
}

module.exports = { parseArgs, splitCommand, checkOption, asUsage, withFlag, UsageError };
