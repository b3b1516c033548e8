// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/api";
import { FakeBridge } from "../test/fake-bridge";
import type { AccountSession } from "./controller";
import { SignInScreen } from "./SignInScreen";

afterEach(() => cleanup());

function session(): AccountSession {
  return {
    account: null,
    localHistoryOwner: null,
    busy: false,
    error: null,
    loading: false,
    oauthPending: false,
    refresh: async () => undefined,
    run: async () => true,
  };
}

async function sendCode() {
  fireEvent.change(screen.getByRole("textbox", { name: "account.email" }), { target: { value: "ada@example.com" } });
  await act(async () => {
    fireEvent.submit(document.querySelector("form.sign-in-form")!);
  });
  await waitFor(() => expect(document.querySelectorAll(".email-code-slots input")).toHaveLength(6));
}

describe("the sign-in screen's code step", () => {
  it.each([
    ["the hosted platform", { selected: "production", local_available: false, local_active: false }, "account.codeSent"],
    ["the local backend", { selected: "local", local_available: true, local_active: true }, "account.codeSentLocal"],
    ["a release build", null, "account.codeSent"],
  ])("on %s puts the cursor in the first code box and says where the code is", async (_, status, text) => {
    setBridge(new FakeBridge({ debug_backend_status: async () => status, "plugin:window|is_resizable": async () => true, "plugin:window|set_resizable": async () => null }));
    render(<SignInScreen session={session()} />);
    await act(async () => undefined);
    await sendCode();
    expect(document.activeElement).toBe(document.querySelector(".email-code-slots input"));
    await waitFor(() => expect(screen.getByText(text)).toBeTruthy());
  });
});
