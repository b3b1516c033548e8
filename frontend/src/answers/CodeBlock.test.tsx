// @vitest-environment happy-dom
// Code in answers: plain while it streams, highlighted once shown for good, by the worker when one
// runs and on the page when the worker cannot start or fails.
import { cleanup, render, waitFor } from "@testing-library/react";
import i18next from "i18next";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import english from "../i18n/locales/en.json";
import type { HighlightReply, HighlightRequest } from "./highlight-worker";

const i18n = i18next.createInstance();
beforeAll(async () => {
  await i18n.init({ lng: "en", interpolation: { escapeValue: false }, resources: { en: { translation: english } } });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.resetModules();
});

// A worker that answers in this thread from the worker module's own handler, or fails to load.
function stubWorker(behaviour: "works" | "fails") {
  const seen: HighlightRequest["kind"][] = [];
  class FakeWorker {
    onmessage: ((event: MessageEvent<HighlightReply>) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    onmessageerror: (() => void) | null = null;
    private handler = import("./highlight-worker").then(() => self.onmessage as (event: MessageEvent<HighlightRequest>) => void);
    constructor() {
      if (behaviour === "fails") setTimeout(() => this.onerror?.({ message: "blocked", preventDefault: () => undefined } as ErrorEvent), 0);
    }
    postMessage(request: HighlightRequest) {
      seen.push(request.kind);
      if (behaviour === "fails") return;
      void this.handler.then((handle) => handle({ data: request } as MessageEvent<HighlightRequest>));
    }
    terminate() {}
  }
  // The worker module replies with self.postMessage: back to the page's handler.
  vi.stubGlobal("postMessage", (reply: HighlightReply) => workers.at(-1)?.onmessage?.({ data: reply } as MessageEvent<HighlightReply>));
  const workers: FakeWorker[] = [];
  vi.stubGlobal(
    "Worker",
    class extends FakeWorker {
      constructor() {
        super();
        workers.push(this);
      }
    },
  );
  return seen;
}

async function showCode(highlight: boolean) {
  const { CodeBlock } = await import("./CodeBlock");
  return render(
    <I18nextProvider i18n={i18n}>
      <CodeBlock code={'const answer = "yes";\nlet n = 42;'} language="ts" highlight={highlight} />
    </I18nextProvider>,
  );
}

const coloured = (container: HTMLElement) => container.querySelectorAll("code span[style*='--shiki-light']").length;

describe("code highlighting", () => {
  it.each([
    ["in the worker", "works", ["language", "tokenize"]],
    ["on the page when the worker fails", "fails", ["language"]],
  ] as const)("highlights %s", async (_name, behaviour, requests) => {
    const seen = stubWorker(behaviour);
    const { container } = await showCode(true);
    await waitFor(() => expect(coloured(container)).toBeGreaterThan(3), { timeout: 20000 });
    expect(container.querySelector("code")?.textContent).toBe('const answer = "yes";\nlet n = 42;');
    expect(container.querySelector(".code-block-language")?.textContent).toBe("TypeScript");
    expect(seen).toEqual(requests);
  });

  it("shows streaming code plain but readies its language", async () => {
    const seen = stubWorker("works");
    const { container } = await showCode(false);
    await waitFor(() => expect(seen).toEqual(["language"]), { timeout: 20000 });
    expect(coloured(container)).toBe(0);
    expect(container.querySelector("code")?.textContent).toBe('const answer = "yes";\nlet n = 42;');
  });
});
