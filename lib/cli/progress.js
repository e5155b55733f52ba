'use strict';
// One progress bar on a terminal, a line every 10 % elsewhere; the stages
// after filtering (writing files 12 / 64) show on the bar or as their own lines.

function progressBar(stream) {
  const width = 30;
  const start = Date.now();
  let last = -1;
  let lastLine = -1;
  let lastLabel;
  let stageName = null;
  let stageStep = -1;
  const tty = stream.isTTY;
  return {
    // label: what runs now, shown after the bar on a terminal (the last one given when left out).
    update(f, label = lastLabel) {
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
    /** A later stage: its label and how far it is (0 to 1), on the bar or as a line every 10 %. */
    stage(label, f) {
      if (tty) {
        last = -1;
        this.update(f, label);
        return;
      }
      const step = Math.floor(f * 10);
      if (label.split(' ')[0] !== stageName) { stageName = label.split(' ')[0]; stageStep = -1; }
      if (step > stageStep) {
        stageStep = step;
        stream.write(`${label}  ${((Date.now() - start) / 1000).toFixed(1)} s\n`);
      }
    },
    /** Ends the bar's line so that a message can be printed; the bar goes on below it. */
    interrupt() {
      if (tty && last >= 0) { stream.write('\n'); last = -1; }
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
