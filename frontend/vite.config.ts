import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  base: "./",
  build: {
    outDir: process.env.TOLVEK_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    // The security policy forbids eval and inline scripts: keep the bundle free of both.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
