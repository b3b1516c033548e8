// The page's lint rules: the recommended JavaScript and TypeScript sets, the two rules of hooks (a hook
// called conditionally, and an effect or callback missing a value it reads), and the import graph's
// shape: no module reaches itself through its imports (type-only ones included, since a record type
// imported from a view ties the bridge to that view all the same), the shared records import nothing
// but each other, and the bridge to the core knows nothing of the screens built on it.
import js from "@eslint/js";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const sourceExtensions = [".ts", ".tsx", ".js"];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "test-results/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}", "vite-plugins/**/*.ts", "vite.config.ts"],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "import-x": importX },
    settings: {
      "import-x/extensions": sourceExtensions,
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: sourceExtensions })],
    },
    rules: {
      "import-x/no-cycle": ["error", { includeTypes: true }],
      "import-x/no-restricted-paths": [
        "error",
        {
          basePath: import.meta.dirname,
          zones: [
            {
              target: "./src/records",
              from: "..",
              except: ["./frontend/src/records"],
              message: "A shared record imports nothing but other records.",
            },
            {
              target: "./src/bridge",
              from: "./src",
              except: ["./bridge", "./records", "./i18n", "./test"],
              message: "The bridge to the core imports only records, the translation keys and test helpers.",
            },
          ],
        },
      ],
    },
  },
  {
    files: ["e2e/**/*.{js,mjs}", "bench/**/*.mjs", "*.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
