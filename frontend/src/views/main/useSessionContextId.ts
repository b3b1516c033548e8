// The project context new captures go to when no session is shown, kept across reloads of the page.
import { useCallback, useState } from "react";
import { readSessionContextId, sessionContextKey } from "../../workspace/session-list";

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export function useSessionContextId() {
  const [contextId, setContextId] = useState(() => readSessionContextId(storage()));
  const activateContext = useCallback((id: string) => {
    try {
      storage()?.setItem(sessionContextKey, id);
    } catch {
      // Kept for this page's life only.
    }
    setContextId(id);
  }, []);
  return { contextId, activateContext };
}
