'use strict';
// Command-line parsing shared by the commands. A command declares its options:
// { flags: { '--force': 'force' }, numbers: { '--size': 'size' }, texts: { '--out': 'out' } }.

class UsageError extends Error {}

const COMMON_FLAGS = { '-h': 'help', '--help': 'help', '-v': 'version', '--version': 'version' };

function takesValue(table, arg) {
  return Boolean((table.numbers && table.numbers[arg]) || (table.texts && table.texts[arg]));
}

/** { opts, positional } of argv under an option table. */
function parseArgs(argv, table) {
  const flags = { ...COMMON_FLAGS, ...table.flags };
  const numbers = table.numbers || {};
  const texts = table.texts || {};
  const opts = { ...(table.defaults || {}) };
  const positional = [];
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) { value = arg.slice(eq + 1); arg = arg.slice(0, eq); }
    const take = () => {
      if (value !== undefined) return value;
      if (i + 1 >= argv.length) throw new UsageError(`${arg} needs a value`);
      return argv[++i];
    };
    if (flags[arg]) opts[flags[arg]] = true;
    else if (numbers[arg]) {
      const raw = take();
      const n = Number(raw);
      if (raw.trim() === '' || !Number.isFinite(n)) throw new UsageError(`${arg} needs a number, got "${raw}"`);
      opts[numbers[arg]] = n;
    } else if (texts[arg]) opts[texts[arg]] = take();
    else if (arg.startsWith('-') && arg !== '-') throw new UsageError(`unknown option ${arg}`);
    else positional.push(arg);
  }
  return { opts, positional };
}

/** Refuses an option's value that is given but not an integer from lo to hi. */
function checkInteger(flag, value, lo, hi) {
  if (value !== undefined && (!Number.isInteger(value) || value < lo || value > hi)) throw new UsageError(`${flag} must be an integer from ${lo} to ${hi}, got ${value}`);
}

/**
 * Splits argv into the command word and the rest: the first word that is not
 * an option or an option's value under any command's table.
 */
function splitCommand(argv, tables) {
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith('-') || arg === '-') return { command: arg, rest: [...argv.slice(0, i), ...argv.slice(i + 1)] };
    if (!arg.includes('=') && tables.some((t) => takesValue(t, arg))) i++;
  }
  return { command: null, rest: argv.slice() };
}

module.exports = { parseArgs, splitCommand, checkInteger, UsageError };
