// Headless Debian Chromium through playwright-core, and a static server for the built page.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { findDist } from "./dist.mjs";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webp": "image/webp",
  ".md": "text/markdown",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

export const distDir = findDist();

// Serves distDir on 127.0.0.1; headers(path) may add response headers, and page(body) may rewrite
// an HTML page and give its own headers (the security policy with a fresh nonce, say).
export async function serveDist({ headers = () => ({}), page, dir = distDir } = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    if (path === "/favicon.ico") {
      // Browsers ask for it on their own; the desktop windows never do.
      res.writeHead(204).end();
      return;
    }
    const file = normalize(join(dir, decodeURIComponent(path)));
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      let body = await readFile(file);
      let extra = headers(path);
      if (page && extname(file) === ".html") {
        const served = page(body.toString("utf8"));
        body = Buffer.from(served.body, "utf8");
        extra = { ...extra, ...served.headers };
      }
      res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream", ...extra });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.TOLVEK_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  // playwright-core gives every launch a fresh, throw-away profile of its own.
  return { browser, close: () => browser.close() };
}
