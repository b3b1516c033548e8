import { describe, expect, it } from "vitest";
import { buildBugReportLink } from "./about-parts";

describe("bug report link", () => {
  it.each([
    ["0.3.17", "windows", true, "Tolvek bug report (v0.3.17, Windows)"],
    ["0.3.17", "linux", true, "Tolvek bug report (v0.3.17, Linux)"],
    ["", "linux", true, "Tolvek bug report (Linux)"],
    ["0.3.17", "linux", false, "Tolvek bug report (v0.3.17)"],
    [null, "freebsd", true, "Tolvek bug report"],
  ])("version %s on %s inside the program %s", async (version, platform, inside, subject) => {
    const link = await buildBugReportLink(
      () => (version === null ? Promise.reject(new Error("no version")) : Promise.resolve(version)),
      () => Promise.resolve(platform),
      () => inside,
    );
    expect(link).toBe(`mailto:support@tolvek.app?subject=${encodeURIComponent(subject)}`);
  });
});
