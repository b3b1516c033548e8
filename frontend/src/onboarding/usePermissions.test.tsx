// @vitest-environment happy-dom
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../bridge/api";
import { FakeBridge } from "../test/fake-bridge";
import { usePermissions } from "./usePermissions";

afterEach(() => cleanup());

describe("the permission checks", () => {
  it("probe when enabled and after a request, never on a focus of the window", async () => {
    let checks = 0;
    const bridge = new FakeBridge({
      onboarding_permissions: async () => {
        checks += 1;
        return { screen: "unknown", systemAudio: "granted" };
      },
      onboarding_request_permission: async () => null,
    });
    setBridge(bridge);
    const { result } = renderHook(() => usePermissions(true));
    await waitFor(() => expect(result.current.permissions).not.toBeNull());
    expect(checks).toBe(1);

    for (let i = 0; i < 3; i += 1) {
      await act(async () => {
        window.dispatchEvent(new Event("blur"));
        window.dispatchEvent(new Event("focus"));
      });
    }
    expect(checks).toBe(1);

    await act(async () => result.current.request("screen"));
    await waitFor(() => expect(checks).toBe(2));
    expect(result.current.checkingPermissions).toBe(false);
  });
});
