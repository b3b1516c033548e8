// The account hook of one view: its own controller over the bridge, and the account's e-mail
// language kept equal to the interface language.
import { createContext, useContext, useEffect, useState, useSyncExternalStore } from "react";
import { bridge } from "../bridge/api";
import { invokeCommand } from "../bridge/invoke";
import { identifyAnalyticsUser } from "../diagnostics/analytics";
import { AccountController, type AccountDeps, type AccountSession } from "./controller";
import { useEmailLocaleSync } from "./useEmailLocaleSync";

export type { AccountSession } from "./controller";

export function bridgeAccountDeps(): AccountDeps {
  return {
    invoke: invokeCommand,
    listen: (event, handler) => bridge().listen(event, (e) => handler(e.payload)),
    onWindow: (event, handler) => {
      window.addEventListener(event, handler);
      return () => window.removeEventListener(event, handler);
    },
    online: () => (typeof navigator === "undefined" ? true : navigator.onLine !== false),
    nowSeconds: () => Date.now() / 1000,
    identify: (userId) => identifyAnalyticsUser(userId),
  };
}

export function useAccount(): AccountSession {
  const [controller] = useState(() => new AccountController(bridgeAccountDeps()));
  useEffect(() => {
    controller.mount();
    return () => controller.unmount();
  }, [controller]);
  const session = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  useEmailLocaleSync(session.account);
  return session;
}

// The root's account, handed to everything inside the signed-in workspace.
export const AccountContext = createContext<AccountSession | null>(null);

export function useAccountContext(): AccountSession | null {
  return useContext(AccountContext);
}
