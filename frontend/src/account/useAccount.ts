// The account hook of one view: its own controller over the bridge, and the account's e-mail
// language kept equal to the interface language.
import { createContext, useContext, useEffect, useState, useSyncExternalStore } from "react";
import { bridge } from "../bridge/api";
import type { CommandInvoker } from "../bridge/commands";
import { invokeCommand } from "../bridge/invoke";
import { takeOrInvoke } from "../entry/read-ahead";
import { identifyAnalyticsUser } from "../diagnostics/analytics";
import { AccountController, type AccountDeps, type AccountSession } from "./controller";
import { useEmailLocaleSync } from "./useEmailLocaleSync";

export type { AccountSession } from "./controller";

// The controller's first read of each of these, made as it mounts, takes the answer the document
// read ahead; every later read asks the core, so no later refresh gets that early answer.
const readAheadAccountCommands = ["account_cached", "account_me", "account_login_status"] as const;

const readAhead = new Set<string>(readAheadAccountCommands);

export function bridgeAccountDeps(): AccountDeps & { endFirstReads: () => void } {
  let mounting = true;
  const invoke = ((name, ...params) =>
    mounting && params.length === 0 && readAhead.has(name)
      ? takeOrInvoke(name as (typeof readAheadAccountCommands)[number])
      : invokeCommand(name, ...params)) as CommandInvoker;
  return {
    endFirstReads: () => {
      mounting = false;
    },
    invoke,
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
  const [{ controller, endFirstReads }] = useState(() => {
    const deps = bridgeAccountDeps();
    return { controller: new AccountController(deps), endFirstReads: deps.endFirstReads };
  });
  useEffect(() => {
    controller.mount();
    endFirstReads();
    return () => controller.unmount();
  }, [controller, endFirstReads]);
  const session = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  useEmailLocaleSync(session.account);
  return session;
}

// The root's account, handed to everything inside the signed-in workspace.
export const AccountContext = createContext<AccountSession | null>(null);

export function useAccountContext(): AccountSession | null {
  return useContext(AccountContext);
}
