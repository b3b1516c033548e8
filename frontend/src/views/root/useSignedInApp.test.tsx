// @vitest-environment happy-dom
// The signed-in root's code loads apart from the view: at once for a signed-in account, only once
// the page is idle otherwise, and a load that fails is the window's error, not an endless spinner.
import { act, cleanup, render, screen } from "@testing-library/react";
import { Component, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

let loads = 0;
let settle: { resolve: () => void; reject: (error: Error) => void } | undefined;
// A new load, held until the test settles it, for every fresh set of modules.
function mockSignedInApp(): void {
  vi.doMock("./SignedInApp", async () => {
    loads += 1;
    await new Promise<void>((resolve, reject) => {
      settle = { resolve, reject };
    });
    return { SignedInApp: () => <p>workspace</p> };
  });
}
let becomeIdle: (() => void) | undefined;
vi.mock("../../diagnostics/analytics", () => ({
  whenIdle: () =>
    new Promise<void>((resolve) => {
      becomeIdle = resolve;
    }),
}));

class Boundary extends Component<{ children: ReactNode }, { error?: Error }> {
  state: { error?: Error } = {};
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  render() {
    return this.state.error ? <p role="alert">{this.state.error.message}</p> : this.props.children;
  }
}

async function freshHook() {
  vi.resetModules();
  loads = 0;
  settle = undefined;
  becomeIdle = undefined;
  mockSignedInApp();
  const { useSignedInApp } = await import("./useSignedInApp");
  function Root({ signedIn }: { signedIn: boolean }) {
    const SignedInApp = useSignedInApp(signedIn);
    if (!signedIn) return <p>sign in</p>;
    return SignedInApp ? <SignedInApp /> : <p>loading</p>;
  }
  return Root;
}

afterEach(() => cleanup());

describe("useSignedInApp", () => {
  it("loads the signed-in code only once the page is idle while nobody is signed in, and a later sign-in finds it", async () => {
    const Root = await freshHook();
    const { rerender } = render(<Root signedIn={false} />);
    await act(async () => undefined);
    expect(loads).toBe(0);
    await act(async () => becomeIdle?.());
    await vi.waitFor(() => expect(settle).toBeDefined());
    await act(async () => settle?.resolve());
    rerender(<Root signedIn />);
    // Loaded before it was needed: straight to the workspace, no loading screen in between.
    expect(screen.getByText("workspace")).toBeTruthy();
    expect(loads).toBe(1);
  });

  it.each([
    { name: "loads", fails: false },
    { name: "fails to load", fails: true },
  ])("shows the loading screen for a signed-in account until the code $name, then its outcome", async ({ fails }) => {
    const Root = await freshHook();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(
      <Boundary>
        <Root signedIn />
      </Boundary>,
    );
    expect(screen.getByText("loading")).toBeTruthy();
    // Not held back until the page is idle.
    await vi.waitFor(() => expect(settle).toBeDefined());
    await act(async () => (fails ? settle?.reject(new Error("chunk unavailable")) : settle?.resolve()));
    // A failed load reaches the error boundary (the window's recovery screen).
    if (fails) expect(await screen.findByRole("alert")).toBeTruthy();
    else expect(await screen.findByText("workspace")).toBeTruthy();
    expect(screen.queryByText("loading")).toBeNull();
    errors.mockRestore();
  });
});
