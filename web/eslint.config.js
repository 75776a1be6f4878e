// Lint for the page's TypeScript: ESLint's and typescript-eslint's recommended rules and the
// Rules of React from the React team's hooks plugin. Runs with the page's tests.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig, globalIgnores } from 'eslint/config';
import tseslint from 'typescript-eslint';

export default defineConfig([
  globalIgnores(['dist/', 'node_modules/']),
  {
    files: ['src/**/*.{ts,tsx}', 'tests/unit/**/*.{ts,tsx}', 'vite.config.ts'],
    extends: [
      js.configs.recommended,
      tseslint.configs.recommended,
      reactHooks.configs.flat.recommended,
    ],
    rules: {
      // The page's effects start loads from the core whose state updates land after an
      // await; the rule takes every call of such a loader for a synchronous setState.
      'react-hooks/set-state-in-effect': 'off',
    },
  },
]);
