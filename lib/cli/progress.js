'use strict';
// One progress bar on a terminal, a line every 10 % elsewhere.

function progressBar(stream) {
  const width = 30;
  const start = Date.now();
  let last = -1;
  let lastLine = -1;
  let lastLabel;
  const tty = stream.isTTY;
  return {
    // label: what runs now, shown after the bar on a terminal.
    update(f, label) {
      const pct = Math.floor(f * 100);
      if (tty) {
        if (pct === last && label === lastLabel) return;
        last = pct;
        const filled = Math.round(f * width);
        const text = `[${'#'.repeat(filled)}${'-'.repeat(width - filled)}] ${String(pct).padStart(3)}%  ${((Date.now() - start) / 1000).toFixed(1)} s${label ? `  ${label}` : ''}`;
        // Cleared to the end of the line: a shorter label leaves nothing behind.
        stream.write(`\r${text.slice(0, Math.max(20, (stream.columns || 100) - 1))}\x1b[K`);
        lastLabel = label;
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
