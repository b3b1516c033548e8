// Builds the Listen demo's test page (listen-demo-harness/) into
// node_modules/.cache/tolvek-e2e-listen-demo, again whenever one of its sources is newer. The page
// is built like the real one: no inline scripts and no module preload polyfill, so it runs under the
// same security policy.
import { existsSync, mkdirSync, readdirSync, renameSync, rmSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { build } from "vite";

const frontend = resolve(import.meta.dirname, "..");
const root = join(import.meta.dirname, "listen-demo-harness");
const outDir = join(frontend, "node_modules", ".cache", "tolvek-e2e-listen-demo");
const sources = [join(frontend, "src"), root, join(frontend, "package-lock.json")];

function newest(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return readdirSync(path).reduce((latest, entry) => Math.max(latest, newest(join(path, entry))), info.mtimeMs);
}

function upToDate() {
  const index = join(outDir, "index.html");
  return existsSync(index) && sources.every((source) => newest(source) <= statSync(index).mtimeMs);
}

export async function demoHarnessDir() {
  if (upToDate()) return outDir;
  // Built aside and moved in whole, so that a half-written page is never served.
  const building = `${outDir}.${process.pid}`;
  mkdirSync(join(frontend, "node_modules", ".cache"), { recursive: true });
  await build({
    configFile: false,
    root,
    base: "./",
    logLevel: "error",
    plugins: [react()],
    build: { outDir: building, emptyOutDir: true, modulePreload: { polyfill: false }, assetsInlineLimit: 0 },
  });
  rmSync(outDir, { recursive: true, force: true });
  renameSync(building, outDir);
  return outDir;
}
