// Tags every script chunk with a debug identifier of its own, registered under the chunk's stack text
// when it is evaluated, so that reported stack frames can be matched with this build's source maps.
// Entry chunks also name the release. The identifier is derived from the chunk's code, so the same
// sources always build the same files.
import { createHash } from "node:crypto";
import type { Plugin } from "vite";

export function debugIdFor(code: string): string {
  const hex = createHash("sha256").update(code).digest("hex");
  // A version-4 shaped UUID from the digest.
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-4${hex.slice(13, 16)}-${((parseInt(hex[16], 16) & 3) | 8).toString(16)}${hex.slice(17, 20)}-${hex.slice(20, 32)}`;
}

export function debugIdSnippet(id: string, release?: string): string {
  const releasePart = release ? `g.SENTRY_RELEASE={id:${JSON.stringify(release)}};` : "";
  return (
    `!function(){try{var g=typeof window!=="undefined"?window:globalThis,s=new g.Error().stack;` +
    `${releasePart}if(s){g._sentryDebugIds=g._sentryDebugIds||{};g._sentryDebugIds[s]=${JSON.stringify(id)};}}catch(e){}}();`
  );
}

export function debugIds(release: string): Plugin {
  return {
    name: "tolvek-debug-ids",
    apply: "build",
    renderChunk(code, chunk) {
      const snippet = debugIdSnippet(debugIdFor(code), chunk.isEntry ? release : undefined);
      return { code: `${snippet}\n${code}`, map: null };
    },
  };
}
