// The project context new captures go to when no session is shown, kept across reloads of the page,
// one per account (the workspace is made anew for every account that signs in).
import { useCallback, useState } from "react";
import { readSessionContextId, sessionContextKeyFor } from "../../workspace/session-list";
import { windowStorage as storage } from "../../workspace/window-storage";

export function useSessionContextId(userId: string | null) {
  const [contextId, setContextId] = useState(() => readSessionContextId(storage(), userId));
  const activateContext = useCallback(
    (id: string) => {
      try {
        storage()?.setItem(sessionContextKeyFor(userId), id);
      } catch {
        // Kept for this page's life only.
      }
      setContextId(id);
    },
    [userId],
  );
  return { contextId, activateContext };
}
