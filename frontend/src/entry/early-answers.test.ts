// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { earlyAnswersElementId, takeEarlyAnswers } from "./early-answers";

function block(text: string, type = "application/json"): void {
  const script = document.createElement("script");
  script.type = type;
  script.id = earlyAnswersElementId;
  script.textContent = text;
  document.head.append(script);
}

describe("the answers the document carries", () => {
  beforeEach(() => document.head.replaceChildren());

  it("are each as the settled call, and are taken out of the document once read", () => {
    block(JSON.stringify({ account_cached: { ok: true, value: null }, account_me: { ok: false, value: "AUTH_REQUIRED" }, broken: { value: 1 } }));
    const answers = takeEarlyAnswers(document);
    expect(Object.fromEntries(answers)).toEqual({
      account_cached: { status: "fulfilled", value: null },
      account_me: { status: "rejected", reason: "AUTH_REQUIRED" },
    });
    expect(document.getElementById(earlyAnswersElementId)).toBeNull();
    expect(takeEarlyAnswers(document).size).toBe(0);
  });

  it.each([
    { name: "no block", make: () => undefined },
    { name: "a damaged block", make: () => block('{"account_cached": {"ok": tr') },
    { name: "a block that is not an object", make: () => block("[1, 2]") },
    { name: "a script that is not a data block", make: () => block('{"account_cached": {"ok": true, "value": null}}', "module") },
  ])("are none for $name, and the page asks the core", ({ make }) => {
    make();
    expect(takeEarlyAnswers(document).size).toBe(0);
  });
});
