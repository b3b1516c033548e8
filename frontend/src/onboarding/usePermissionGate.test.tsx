// @vitest-environment happy-dom
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/api";
import { FakeBridge } from "../test/fake-bridge";
import { usePermissionGate } from "./usePermissionGate";

afterEach(() => cleanup());

describe("the permission gate", () => {
  it("keeps a prompt closed that the user dismissed while a second request for it was on its way", async () => {
    const answers: ((states: unknown) => void)[] = [];
    const bridge = new FakeBridge({ onboarding_permissions: () => new Promise((resolve) => answers.push(resolve)) });
    setBridge(bridge);
    const resumed: string[] = [];
    const { result } = renderHook(() => usePermissionGate(true, async () => undefined));
    const denied = { screen: "denied", systemAudio: "denied" };

    act(() => result.current.check("screen", () => resumed.push("first")));
    await waitFor(() => expect(answers).toHaveLength(1));
    await act(async () => answers[0](denied));
    await waitFor(() => expect(result.current.dialog).not.toBeNull());

    // A second capture while the prompt is open, then Not now.
    act(() => result.current.check("screen", () => resumed.push("second")));
    act(() => (result.current.dialog?.props as { onCancel: () => void }).onCancel());
    await act(async () => answers[1]?.(denied));
    expect(result.current.dialog).toBeNull();
    expect(resumed).toEqual([]);
  });
});
