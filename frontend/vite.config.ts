import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { debugIds } from "./vite-plugins/debug-ids.ts";
import { firstScreens, firstScreensModuleId } from "./vite-plugins/first-screens.ts";
import { woff2Only } from "./vite-plugins/woff2-only.ts";

export default defineConfig({
  plugins: [react(), woff2Only(), firstScreens(), debugIds(`tolvek@${process.env.VITE_TOLVEK_VERSION || "0.3.17"}`)],
  base: "./",
  build: {
    outDir: process.env.TOLVEK_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    // The security policy forbids eval and inline scripts: keep the bundle free of both.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // The UI library and the shared page modules come with every view: separate chunks that the
        // page preloads alongside the entry script.
        manualChunks(id: string) {
          if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return "react";
          // Every screen's tree, beside the entry that draws one: a file of its own.
          if (id.includes(firstScreensModuleId)) return "first-screens";
          if (/\/src\/(bridge|build-config)/.test(id) || /\/src\/diagnostics\/(analytics|early)/.test(id)) return "shared";
          return undefined;
        },
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "vite-plugins/**/*.test.ts"],
    environment: "node",
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
