import { describe, expect, it } from "vitest";
import { isSensitiveKey, redactPaths, scrubDiagnostics, scrubText } from "./scrub";

describe("scrubText", () => {
  it.each([
    ["Authorization: bearer abc.DEF-123_x rest", "Authorization: Bearer [Filtered] rest"],
    ["key sk-proj-AbC_12-3 leaked", "key [Filtered] leaked"],
    ["backend sb_secret_XYZ123 here", "backend [Filtered] here"],
    ["disk-space stays", "disk-space stays"],
    ["(sk-abc)", "([Filtered])"],
    ["jwt eyJhbGciOi.eyJzdWIiOjF9.c2lnbmF0dXJl end", "jwt [Filtered] end"],
    ["GET /cb?code=abc&state=x", "GET /cb?code=[Filtered]&state=x"],
    ["u?access_token=t1&API_KEY=k2 more", "u?access_token=[Filtered]&API_KEY=[Filtered] more"],
    ["Could not read settings.json", "Could not read [File]"],
    ["Failed to parse 'config.json': bad input", "Failed to parse '[File]': bad input"],
    ["Could not open C:\\Data\\notes.txt (os error 2)", "Could not open [Path] (os error 2)"],
    ["Unable to load “My CV.pdf”", "Unable to load “[File]”"],
    ["could not read settings.json", "could not read settings.json"],
    ["Could not read settings.json because", "Could not read settings.json because"],
  ])("%j becomes %j", (input, output) => {
    expect(scrubText(input)).toBe(output);
  });
});

describe("redactPaths", () => {
  it.each([
    ["/home/alice/notes.txt", "[Path]"],
    ["open /home/alice/my notes.txt: not found", "open [Path]: not found"],
    ["word/home/alice/x", "word/home/alice/x"],
    ["at file:///home/a/b.js line", "at file://[Path]"],
    ["see '/Users/bob/it's here.txt' now", "see '[Path]' now"],
    ["x=/var/folders/ab/T/tmp1 <tail>", "x=[Path]<tail>"],
    ["/private/var/folders/x y", "[Path]"],
    ["/System/Volumes/Data/Users/c/d", "[Path]"],
    // An opening quote extends the path to the last matching closing quote before its end.
    ["path `/home/u/a` and `b`", "path `[Path]`"],
    ["at /home/u/a`rest", "at [Path]`rest"],
    ["copy \\\\server\\share\\dir\\f.txt done", "copy [Path]"],
    ["drive D:/work/x.md|y", "drive [Path]|y"],
    ["http://host/home/x stays", "http://host/home/x stays"],
    ["a\n/home/u/x\nb", "a\n[Path]\nb"],
    ["/homeless/x and /usr/lib/x", "/homeless/x and /usr/lib/x"],
  ])("%j becomes %j", (input, output) => {
    expect(redactPaths(input)).toBe(output);
  });
});

describe("scrubDiagnostics", () => {
  it("filters sensitive keys at any depth and scrubs other texts", () => {
    const input = {
      apiKey: "k",
      Authorization: "Bearer x",
      title: "Could not read /home/a/b.txt",
      nested: [{ access_token: 1, refreshtoken: 2, _token: 3, password_hint: "p", x_api_key: "z", count: 4 }],
      body: { any: "thing" },
    };
    expect(scrubDiagnostics(input)).toEqual({
      apiKey: "[Filtered]",
      Authorization: "[Filtered]",
      title: "Could not read [Path]",
      nested: [
        { access_token: "[Filtered]", refreshtoken: "[Filtered]", _token: "[Filtered]", password_hint: "[Filtered]", x_api_key: "[Filtered]", count: 4 },
      ],
      body: "[Filtered]",
    });
    expect(input.title).toBe("Could not read /home/a/b.txt");
  });

  it("survives cycles and leaves non-plain values alone", () => {
    const cyclic: Record<string, unknown> = { name: "n" };
    cyclic.self = cyclic;
    const date = new Date(0);
    const out = scrubDiagnostics({ cyclic, date, n: null }) as unknown as Record<string, Record<string, unknown>>;
    expect(out.cyclic.self).toBe("[Circular]");
    expect(out.date).toBe(date);
  });

  it.each([
    ["token", true],
    ["accessToken", true],
    ["refresh_token", true],
    ["tokens", false],
    ["email", true],
    ["Email", true],
    ["emails", false],
    ["clientSecret", true],
    ["api-key", true],
    ["apikeys", true],
    ["monkey", false],
  ])("key %j sensitive: %s", (key, sensitive) => {
    expect(isSensitiveKey(key)).toBe(sensitive);
  });
});
