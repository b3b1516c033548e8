// The signed-in part of the main window (the first-time setup and the workspace) is most of the
// view's code, and none of it is needed before an account is known. Loaded with the view, parsing it
// held up the window's first screen; it loads once the account is signed in, or once the page is idle
// after the first screen, so that a later sign-in finds it ready and goes straight to the workspace.
import { useEffect, useState } from "react";
import { whenIdle } from "../../diagnostics/analytics";

type SignedInAppComponent = typeof import("./SignedInApp").SignedInApp;

let loading: Promise<SignedInAppComponent> | undefined;
let loaded: SignedInAppComponent | undefined;

function loadSignedInApp(): Promise<SignedInAppComponent> {
  loading ??= import("./SignedInApp").then((module) => (loaded = module.SignedInApp));
  return loading;
}

// The signed-in root once its code has loaded, otherwise nothing (the caller shows the loading
// screen meanwhile). `needed`: an account is signed in. A failed load is thrown when it is needed, so
// that the window's error boundary shows its recovery screen, as for the view's own code.
export function useSignedInApp(needed: boolean): SignedInAppComponent | undefined {
  const [component, setComponent] = useState<{ app?: SignedInAppComponent; error?: unknown }>(() => ({ app: loaded }));
  useEffect(() => {
    if (component.app) return;
    let live = true;
    const start = needed ? Promise.resolve() : whenIdle();
    start
      .then(() => loadSignedInApp())
      .then(
        (app) => live && setComponent({ app }),
        (error: unknown) => live && setComponent({ error }),
      );
    return () => {
      live = false;
    };
  }, [needed, component.app]);
  if (needed && component.error !== undefined) throw component.error;
  return component.app;
}
