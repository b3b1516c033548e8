import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { debugIdFor, debugIdSnippet } from "./debug-ids";

describe("chunk debug identifiers", () => {
  it("are stable UUIDs that differ between chunks", () => {
    const a = debugIdFor("console.log(1)");
    expect(a).toBe(debugIdFor("console.log(1)"));
    expect(a).not.toBe(debugIdFor("console.log(2)"));
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("register under the stack text and name the release only in entry chunks", () => {
    const context: Record<string, unknown> = { Error };
    context.globalThis = context;
    runInNewContext(debugIdSnippet("id-1", "tolvek@0.3.17"), context);
    runInNewContext(debugIdSnippet("id-2"), context);
    expect(Object.values(context._sentryDebugIds as object)).toEqual(["id-1", "id-2"]);
    expect(context.SENTRY_RELEASE).toEqual({ id: "tolvek@0.3.17" });
  });
});
