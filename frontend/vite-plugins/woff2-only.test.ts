import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import { dropFontFallbacks } from "./woff2-only";

it("leaves KaTeX's fonts as WOFF2 only", () => {
  const css = readFileSync(join(import.meta.dirname, "..", "node_modules", "katex", "dist", "katex.min.css"), "utf8");
  const trimmed = dropFontFallbacks(css);
  const faces = trimmed.match(/@font-face\{[^}]*\}/g) ?? [];
  expect(faces.length).toBeGreaterThan(10);
  for (const face of faces) expect(face).toMatch(/src:url\([^)]*\.woff2\) format\("woff2"\)\}$/);
  expect(trimmed).not.toMatch(/\.(?:woff|ttf)\)/);
});
