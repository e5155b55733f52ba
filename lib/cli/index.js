'use strict';
// The command line: `orbisene COMMAND …`, one module per command.
const { splitCommand, UsageError } = require('./args');
const { errorLine } = require('./errors');

const version = () => require('../../package.json').version;
// The version, then what reads OpenEXR files in this build.
const versionText = () => `${version()}\n.exr reader: ${require('../formats/exr').exrReader().name}\n`;

// Each module: { name, summaryLine, usage, options, run(argv) -> exit code }.
const COMMANDS = [require('./bake'), require('./view'), require('./batch'), require('./worker')];

function overview() {
  const lines = ['Usage: orbisene COMMAND [options]', '', 'Commands:'];
  for (const c of COMMANDS) lines.push(`  ${c.name.padEnd(10)} ${c.summaryLine}`);
  lines.push('', 'orbisene COMMAND --help shows the options of a command.');
  return lines.join('\n');
}

async function main(argv) {
  // Before any command: a second signal must always end the process.
  require('./signals').install();
  const { command, rest } = splitCommand(argv, COMMANDS.map((c) => c.options));
  const cmd = COMMANDS.find((c) => c.name === command);
  try {
    if (!cmd) {
      if (!command && rest.some((a) => a === '-v' || a === '--version')) { process.stdout.write(versionText()); return 0; }
      if (!command && rest.some((a) => a === '-h' || a === '--help')) { process.stdout.write(overview() + '\n'); return 0; }
      process.stderr.write(`orbisene: ${command ? `unknown command "${command}"` : 'no command given'}\n\n${overview()}\n`);
      return 2;
    }
    return await cmd.run(rest);
  } catch (err) {
    if (!(err instanceof UsageError)) {
      // Whatever a command did not expect is still one line.
      process.stderr.write(`orbisene: ${errorLine(err, rest.includes('--debug'))}\n`);
      return 1;
    }
    process.stderr.write(`orbisene: ${err.message}\n${cmd.usage.split('\n')[0]}\n`);
    return 2;
  }
}

module.exports = { main, version };
