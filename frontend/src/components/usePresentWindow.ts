// Presents the view's window once the view is ready to be seen: the workspace's handshake or the
// auxiliary windows' one.
import { useEffect, useRef } from "react";
import { presentAuxiliaryWindow, presentWorkspaceWindow, type PresentationKind } from "../bridge/present";

export function usePresentWindow(ready: boolean, kind: PresentationKind = "auxiliary"): void {
  const presented = useRef(false);
  useEffect(() => {
    if (!ready || presented.current) return;
    presented.current = true;
    const present = kind === "workspace" ? presentWorkspaceWindow : presentAuxiliaryWindow;
    present().catch((error: unknown) => console.error("Could not present Tolvek window", error));
  });
}
