// The security policy the core serves with the page: the configured directives, a script-src with
// the hashes of every script of the build, and a fresh style nonce per load replacing the page's
// placeholder.
import { createHash, randomBytes } from "node:crypto";
import { readdir, readFile } from "node:fs/promises";
import { join } from "node:path";
import { distDir } from "./browser.mjs";

export const styleNoncePlaceholder = "__TOLVEK_STYLE_NONCE__";

const configured = {
  "base-uri": ["'self'"],
  "connect-src": ["ipc:", "http://ipc.localhost", "https://us.i.posthog.com", "https://eu.i.posthog.com"],
  "default-src": ["'self'", "customprotocol:", "asset:"],
  "font-src": ["'self'", "data:"],
  "frame-ancestors": ["'none'"],
  "img-src": [
    "'self'",
    "asset:",
    "http://asset.localhost",
    "blob:",
    "data:",
    ...[1, 2, 3, 4, 5, 6].map((n) => `https://lh${n}.googleusercontent.com`),
  ],
  "media-src": ["'self'", "data:"],
  "object-src": ["'none'"],
  "style-src": ["'self'", "'unsafe-inline'"],
};

async function scriptFiles(dir) {
  const entries = await readdir(dir, { withFileTypes: true, recursive: true });
  return entries.filter((e) => e.isFile() && e.name.endsWith(".js")).map((e) => join(e.parentPath ?? e.path, e.name));
}

export async function scriptHashes(dir = distDir) {
  const hashes = [];
  for (const file of await scriptFiles(dir)) {
    hashes.push(`'sha256-${createHash("sha256").update(await readFile(file)).digest("base64")}'`);
  }
  return hashes.sort();
}

export function inlineScriptHashes(html) {
  const hashes = [];
  for (const match of html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)) {
    hashes.push(`'sha256-${createHash("sha256").update(match[1]).digest("base64")}'`);
  }
  return hashes;
}

// Returns the page transformer for serveDist: nonce replacement and the policy header.
export async function productionPolicy(dir = distDir) {
  const hashes = await scriptHashes(dir);
  return (html) => {
    const nonces = [];
    const body = html.replaceAll(styleNoncePlaceholder, () => {
      const nonce = randomBytes(8).readBigUInt64BE().toString(10);
      nonces.push(nonce);
      return nonce;
    });
    const directives = { ...configured };
    directives["script-src"] = ["'self'", ...hashes, ...inlineScriptHashes(body)];
    directives["style-src"] = [...configured["style-src"], ...nonces.map((n) => `'nonce-${n}'`)];
    const policy = Object.entries(directives)
      .map(([name, sources]) => `${name} ${sources.join(" ")}`)
      .join("; ");
    return { body, headers: { "Content-Security-Policy": policy } };
  };
}
