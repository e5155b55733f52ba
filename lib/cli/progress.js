'use strict';
// One progress bar on a terminal, a line every 10 % elsewhere.

function progressBar(stream) {
  const width = 30;
  const start = Date.now();
  let last = -1;
  let lastLine = -1;
  const tty = stream.isTTY;
  return {
    update(f) {
      const pct = Math.floor(f * 100);
      if (tty) {
        if (pct === last) return;
        last = pct;
        const filled = Math.round(f * width);
        stream.write(`\r[${'#'.repeat(filled)}${'-'.repeat(width - filled)}] ${String(pct).padStart(3)}%  ${((Date.now() - start) / 1000).toFixed(1)} s`);
      } else if (Math.floor(pct / 10) > lastLine) {
        lastLine = Math.floor(pct / 10);
        stream.write(`progress ${lastLine * 10}%  ${((Date.now() - start) / 1000).toFixed(1)} s\n`);
      }
    },
    end() {
      if (tty && last >= 0) stream.write('\n');
    },
  };
}

function formatBytes(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

module.exports = { progressBar, formatBytes };
