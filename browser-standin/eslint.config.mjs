// The stand-in's lint rules (ESLint's flat config): ESLint's recommended set,
// a few rules that catch faults this code could make, and for each file the
// globals of where it runs. Run by scripts/check-style.sh; `npx eslint .` here.
import js from '@eslint/js';
import globals from 'globals';

// Globals that newer Node.js releases have but 18.19 (Debian 12's, the oldest
// the stand-in runs on) lacks: on Node 18 each is a ReferenceError (e.g.
// `crypto`: the code imports randomUUID from 'node:crypto' instead).
const NEWER_THAN_NODE_18 = [
  'CloseEvent',
  'crypto',
  'Crypto',
  'CryptoKey',
  'CustomEvent',
  'ErrorEvent',
  'File',
  'localStorage',
  'navigator',
  'Navigator',
  'PerformanceEntry',
  'PerformanceMark',
  'PerformanceMeasure',
  'PerformanceObserver',
  'PerformanceObserverEntryList',
  'PerformanceResourceTiming',
  'QuotaExceededError',
  'sessionStorage',
  'Storage',
  'Temporal',
  'URLPattern',
  'WebSocket',
];
const node18 = Object.fromEntries(Object.entries(globals.node).filter(([name]) => !NEWER_THAN_NODE_18.includes(name)));

export default [
  { files: ['src/**/*.mjs', 'test/**/*.mjs', 'bin/quillet-browser'] },
  js.configs.recommended,
  {
    languageOptions: {
      // Syntax that Node 18.19 parses: a newer form (a RegExp's v flag, say)
      // is a syntax error there, so it is one here.
      ecmaVersion: 2023,
      sourceType: 'module',
      globals: node18,
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // Leaving keys out of a copy by destructuring them ({ $schema, ...rest })
      // is how the code drops a key; anything else unused is dead code. Leading
      // parameters stay: the method tables share one signature.
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'all', ignoreRestSiblings: true }],
      // The code compares with === throughout; a == would coerce.
      eqeqeq: ['error', 'always'],
      // let and const only: a var is seen across its whole function.
      'no-var': 'error',
      // A binding never assigned again is const, so that an assignment to it
      // is an error. One declared early for a closure that reads it before it
      // is assigned stays let.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
      // A name used before its declaration in the same scope throws at run
      // time; functions reading a later module-level table run after it exists.
      'no-use-before-define': ['error', { functions: false, classes: false, variables: false }],
      // Callers read err.message (and the log, the stack): only Errors have them.
      'no-throw-literal': 'error',
      'prefer-promise-reject-errors': 'error',
      // x === x is a NaN test gone wrong.
      'no-self-compare': 'error',
      // A map or filter callback that forgets its return gives undefined.
      'array-callback-return': 'error',
      // A loop that can run once only is an if written wrongly.
      'no-unreachable-loop': 'error',
      // Code from strings runs only where the sandbox puts it, never through
      // a timer's string or new Function.
      'no-implied-eval': 'error',
      'no-new-func': 'error',
    },
  },
  {
    // The application's own messages: '${x}' in a plain string is a template
    // written with the wrong quotes. (Tests write tools' sources as strings
    // that hold templates of their own.)
    files: ['src/**/*.mjs', 'bin/quillet-browser'],
    rules: { 'no-template-curly-in-string': 'error' },
  },
  {
    // Functions sent to the page as text: they run in the browser and see
    // none of Node's globals (and none of the module's scope).
    files: [
      'src/browser/context/page-clip.mjs',
      'src/browser/context/page-collect.mjs',
      'src/browser/context/page-controls.mjs',
      'src/browser/context/page-marks.mjs',
      'src/browser/context/page-text.mjs',
      'src/browser/context/page-tree.mjs',
      'src/browser/context/page-watch.mjs',
    ],
    languageOptions: { globals: globals.browser },
  },
  {
    // Node modules with one function evaluated in the page: the browser
    // globals it uses, and no others.
    files: ['src/browser/pages/page-actionable.mjs'],
    languageOptions: { globals: { ...node18, CSS: 'readonly' } },
  },
  {
    files: ['src/browser/pages/page-methods.mjs'],
    languageOptions: { globals: { ...node18, document: 'readonly' } },
  },
  {
    files: ['src/browser/rules/frame-origins.mjs'],
    languageOptions: { globals: { ...node18, self: 'readonly' } },
  },
  {
    // Tests that evaluate functions in their pages.
    files: [
      'test/browser-rules.test.mjs',
      'test/page-actionable.test.mjs',
      'test/page-collect.test.mjs',
      'test/run-isolation.test.mjs',
    ],
    languageOptions: { globals: { ...node18, ...globals.browser } },
  },
];
