'use strict';
// The names of a batch's map folders: plain file names that can never be one
// of the batch's own files in its output folder (the report, its temporary
// files, the work folder), whatever the case rules of the file system.
const REPORT = 'batch.json';
const OWN_PREFIX = '.orbisene-';
// What one folder name may hold on common file systems, in bytes.
const MOST_BYTES = 255;

/**
 * Why `name` cannot be a map's folder in a batch's output folder, or null.
 * The words fit after "the name".
 */
function nameProblem(name) {
  if (typeof name !== 'string' || name === '' || name === '.' || name === '..') return 'names no folder';
  if (/[/\\\0]/.test(name)) return 'is not a plain file name (it holds a /, \\ or NUL)';
  if (Buffer.byteLength(name) > MOST_BYTES) return `is longer than ${MOST_BYTES} bytes`;
  const lower = name.toLowerCase();
  if (lower === REPORT || lower.startsWith(`${REPORT}.`)) return `is the batch's own report (${REPORT})`;
  if (lower.startsWith(OWN_PREFIX)) return `starts with ${OWN_PREFIX}, which the batch keeps for its own files`;
  return null;
}

module.exports = { nameProblem, REPORT, OWN_PREFIX };
