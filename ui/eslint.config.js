import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import reactHooks from "eslint-plugin-react-hooks";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import tseslint from "typescript-eslint";

// Outside text (device names, theme names, adapter output) is always rendered as text: markup
// injection through React or the DOM is banned everywhere, tests included.
const noMarkupInjection = {
  "no-restricted-syntax": [
    "error",
    {
      selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']",
      message: "Render outside text as text, never as HTML.",
    },
    {
      selector: "Property[key.name='dangerouslySetInnerHTML']",
      message: "Render outside text as text, never as HTML.",
    },
    {
      selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]",
      message: "Render outside text as text, never as HTML.",
    },
    {
      selector: "CallExpression[callee.property.name='insertAdjacentHTML']",
      message: "Render outside text as text, never as HTML.",
    },
    {
      selector:
        "CallExpression[callee.object.name='document'][callee.property.name=/^(write|writeln)$/]",
      message: "Render outside text as text, never as HTML.",
    },
  ],
  "no-eval": "error",
  "no-implied-eval": "error",
  "no-new-func": "error",
};

// The floors of src/: app (entry, providers, router, layout) over features (one folder per
// screen) over components and lib. Imports run downward only, a feature never reaches into
// another feature, and lib (bridge client, store, document readers) stands on nothing of the UI.
const here = dirname(fileURLToPath(import.meta.url));
const features = readdirSync(join(here, "src/features"), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const floors = [
  {
    target: "./src/features",
    from: "./src/app",
    message: "A screen does not import the app that hosts it.",
  },
  ...features.map((feature) => ({
    target: `./src/features/${feature}`,
    from: "./src/features",
    except: [`./${feature}`],
    message: "Screens do not import each other: move what they share to components/ or lib/.",
  })),
  {
    target: ["./src/components", "./src/lib"],
    from: ["./src/app", "./src/features"],
    message: "Shared code does not import the app or a screen.",
  },
  {
    target: "./src/lib",
    from: "./src/components",
    message: "lib/ does not import components.",
  },
];

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      ...noMarkupInjection,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { import: importPlugin },
    settings: {
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } },
      "import/extensions": [".ts", ".tsx", ".js"],
    },
    rules: {
      "import/no-restricted-paths": ["error", { zones: floors }],
      "import/no-cycle": "error",
      // A path that does not resolve would pass the two rules above unseen.
      "import/no-unresolved": ["error", { ignore: ["\\.css$"] }],
      // Work started without waiting for it goes through runDetached, which silences its
      // rejection: a bare `void` would leave that rejection unhandled.
      "no-void": "error",
    },
  },
  {
    files: ["**/*.js"],
    rules: noMarkupInjection,
  },
);
