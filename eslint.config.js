'use strict';
// The JavaScript lint of `npm run lint`: ESLint's recommended rules, and
// lines that stay readable (code, not long strings or patterns).
const js = require('@eslint/js');
const globals = require('globals');

const lineLength = ['error', { code: 140, ignoreStrings: true, ignoreTemplateLiterals: true, ignoreRegExpLiterals: true, ignoreUrls: true, ignoreComments: false }];

module.exports = [
  { ignores: ['build*/**', 'node_modules/**', 'out/**'] },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'commonjs', globals: { ...globals.node } },
    rules: {
      'max-len': lineLength,
      'no-unused-vars': ['error', { args: 'after-used', argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
    },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'module', globals: { ...globals.node } },
    rules: { 'max-len': lineLength },
  },
  {
    // Pages and modules that run in the browser.
    files: ['lib/three/**', 'lib/viewer/page/**', 'test/browser/**'],
    languageOptions: { globals: { ...globals.browser } },
  },
];
