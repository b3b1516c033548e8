// @vitest-environment happy-dom
// The main window's choice between the deletion screen and sign-in, driven by the core's answers to
// the deletion question: a device without a platform, a network that fails before or after the core
// said no deletion is pending, and a deletion that really is pending.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../../bridge/api";
import { FakeBridge, type Handler } from "../../test/fake-bridge";
import { readAhead } from "../../entry/read-ahead";
import { deletionPollMs } from "../root/useAccountDeletionStatus";
import { App } from "./App";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const fail = (code: string) => () => Promise.reject(code);
const answer = (value: unknown) => () => Promise.resolve(value);

// A signed-out core: the account commands fail with `accountError`, and the deletion question gets
// its answers in turn (the last one repeats).
function signedOutCore(accountError: string, deletionAnswers: Handler[]): FakeBridge {
  let asked = 0;
  return new FakeBridge({
    account_cached: fail(accountError),
    account_me: fail(accountError),
    account_login_status: accountError === "PLATFORM_NOT_CONFIGURED" ? fail(accountError) : answer(null),
    account_local_history_owner: answer(null),
    account_deletion_status: (args) => deletionAnswers[Math.min(asked++, deletionAnswers.length - 1)](args),
    set_workspace_menu_authenticated: answer(null),
    debug_backend_status: answer(null),
    "plugin:window|is_resizable": answer(true),
    "plugin:window|is_maximizable": answer(true),
    "plugin:window|set_resizable": answer(null),
    "plugin:window|set_maximizable": answer(null),
  });
}

const pending = { id: "5f0c6a55-8f6e-4b8e-9d43-0e6c1f0b2a11", phase: "auth", error_code: null };

describe("the root after the deletion question", () => {
  it.each([
    ["no platform is configured", "PLATFORM_NOT_CONFIGURED", [fail("PLATFORM_NOT_CONFIGURED")], "signIn"],
    ["the network is down after an answer that none is pending", "AUTH_REQUIRED", [answer(null), fail("NETWORK_UNAVAILABLE")], "signIn"],
    ["the network is down and nothing said none is pending", "AUTH_REQUIRED", [fail("NETWORK_UNAVAILABLE")], "unreadable"],
    ["a deletion is pending", "AUTH_REQUIRED", [answer(pending)], "pending"],
  ] as const)("when %s", async (_, accountError, deletionAnswers, expected) => {
    const core = signedOutCore(accountError, [...deletionAnswers]);
    setBridge(core);
    render(<App />);
    // A second question, as a focus of the window asks it, once the first has been answered.
    await waitFor(() => expect(core.commands().filter((c) => c === "account_deletion_status")).toHaveLength(1));
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(core.commands().filter((c) => c === "account_deletion_status")).toHaveLength(2));
    if (expected === "signIn") {
      await screen.findByRole("heading", { name: "signIn.title" });
      expect(screen.queryByRole("heading", { name: "account.deletion.title" })).toBeNull();
    } else {
      await screen.findByRole("heading", { name: "account.deletion.title" });
      const text = expected === "pending" ? "account.deletion.auth" : "account.deletion.unavailable";
      await screen.findByText(text);
      expect(screen.queryByRole("heading", { name: "signIn.title" })).toBeNull();
    }
    expect(screen.queryByText("account.deletion.unavailable") !== null).toBe(expected === "unreadable");
  });

  it("does not keep asking a core without a platform, but does keep asking one that cannot be reached", async () => {
    vi.useFakeTimers();
    for (const [code, polls] of [
      ["PLATFORM_NOT_CONFIGURED", false],
      ["NETWORK_UNAVAILABLE", true],
    ] as const) {
      const core = signedOutCore("AUTH_REQUIRED", [fail(code)]);
      setBridge(core);
      render(<App />);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      const asked = () => core.commands().filter((c) => c === "account_deletion_status").length;
      expect(asked()).toBe(1);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(3 * deletionPollMs);
      });
      if (polls) expect(asked()).toBeGreaterThanOrEqual(3);
      else expect(asked()).toBe(1);
      cleanup();
    }
  });
});

describe("the account read ahead at the document's start", () => {
  const firstQuestions = ["account_cached", "account_me", "account_login_status", "account_deletion_status"];
  const counts = (core: FakeBridge) => firstQuestions.map((name) => core.commands().filter((c) => c === name).length);

  it("is what the root's first questions take; a focus later asks the core again", async () => {
    const core = signedOutCore("AUTH_REQUIRED", [answer(null)]);
    setBridge(core);
    readAhead("main");
    expect(counts(core)).toEqual([1, 1, 1, 1]);
    render(<App />);
    await screen.findByRole("heading", { name: "signIn.title" });
    expect(counts(core)).toEqual([1, 1, 1, 1]);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(counts(core)).toEqual([1, 2, 1, 2]));
  });

  it("is asked again when the account changes before the root takes it", async () => {
    const core = signedOutCore("AUTH_REQUIRED", [answer(null)]);
    setBridge(core);
    readAhead("main");
    // The read-ahead's listeners are in place once the bridge has answered their subscriptions.
    await act(async () => {
      await Promise.resolve();
    });
    core.deliver("account-changed", null);
    render(<App />);
    await screen.findByRole("heading", { name: "signIn.title" });
    await waitFor(() => expect(counts(core)).toEqual([2, 2, 2, 2]));
  });
});
