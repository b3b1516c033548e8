// The built page the browser tests load. TOLVEK_FRONTEND_DIST names a build made elsewhere (the
// program's build tree, as scripts/test passes it); without it the tests build the page themselves
// into node_modules/.cache/tolvek-e2e-dist, again whenever a source is newer than that build. Test
// files run in parallel processes: one builds while the others wait for it.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { join, resolve } from "node:path";

const frontend = resolve(import.meta.dirname, "..");
const cacheDir = join(frontend, "node_modules", ".cache", "tolvek-e2e-dist");
const lockDir = `${cacheDir}.lock`;
const sources = ["src", "public", "vite-plugins", "index.html", "vite.config.ts", "package.json", "package-lock.json"];

// Stops the test process with one line saying what is wrong.
function stop(message) {
  console.error(`browser tests: ${message}`);
  process.exit(1);
}

function newestSource(path) {
  if (!existsSync(path)) return 0;
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  let newest = info.mtimeMs;
  for (const entry of readdirSync(path)) newest = Math.max(newest, newestSource(join(path, entry)));
  return newest;
}

function upToDate() {
  const index = join(cacheDir, "index.html");
  if (!existsSync(index)) return false;
  const built = statSync(index).mtimeMs;
  return sources.every((name) => newestSource(join(frontend, name)) <= built);
}

function sleep(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

function build() {
  const vite = join(frontend, "node_modules", ".bin", "vite");
  if (!existsSync(vite)) stop("vite is not installed: run `npm ci` in frontend/ (or scripts/setup) first");
  rmSync(cacheDir, { recursive: true, force: true });
  // Its own folder under its own lock: Vite's lock on the project would refuse it beside the page
  // that analytics.test.mjs builds for itself.
  const run = spawnSync(vite, ["build", "--logLevel", "error", "--bypass-lock"], {
    cwd: frontend,
    env: { ...process.env, TOLVEK_FRONTEND_OUT: cacheDir },
    stdio: ["ignore", "ignore", "pipe"],
    encoding: "utf8",
  });
  if (run.status !== 0 || !existsSync(join(cacheDir, "index.html"))) {
    const why = (run.stderr ?? "").trim().split("\n").filter(Boolean).pop() ?? run.error?.message ?? "no output";
    stop(`could not build the page (vite build exited with ${run.status ?? "a signal"}): ${why}`);
  }
}

function builtHere() {
  // The lock is a directory: creating it is atomic. A lock older than ten minutes was left behind.
  const deadline = Date.now() + 10 * 60 * 1000;
  for (;;) {
    if (upToDate()) return cacheDir;
    try {
      mkdirSync(join(frontend, "node_modules", ".cache"), { recursive: true });
      mkdirSync(lockDir);
    } catch (error) {
      if (error.code !== "EEXIST") stop(`could not build the page: ${error.message}`);
      if (Date.now() - statSync(lockDir, { throwIfNoEntry: false })?.mtimeMs > 10 * 60 * 1000)
        rmSync(lockDir, { recursive: true, force: true });
      if (Date.now() > deadline) stop(`gave up waiting for another test process to build the page (${lockDir})`);
      sleep(200);
      continue;
    }
    try {
      if (!upToDate()) build();
    } finally {
      rmSync(lockDir, { recursive: true, force: true });
    }
    return cacheDir;
  }
}

export function findDist() {
  const named = process.env.TOLVEK_FRONTEND_DIST;
  if (named) {
    const dir = resolve(named);
    if (!existsSync(join(dir, "index.html")))
      stop(`TOLVEK_FRONTEND_DIST=${named} holds no built page (index.html): build it, or unset it to let the tests build one`);
    return dir;
  }
  return builtHere();
}
