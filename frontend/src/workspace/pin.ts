// Pinning keeps the main window above the others. The core flips the state, stores it and
// announces the new settings; the page only reports the outcome.
import { invokeCommand } from "../bridge/invoke";
import { translations } from "../i18n/translations";
import type { Translate } from "../i18n/keys";
import { showWorkspaceError } from "./errors";
import { workspaceNotices } from "./notices";

export async function toggleWorkspacePin(): Promise<void> {
  try {
    const pinned = await invokeCommand("toggle_workspace_pin");
    workspaceNotices.show(pinned === true ? "pin" : "unpin");
  } catch (error) {
    const fallback = "Could not update the workspace pin state";
    console.error(fallback, error);
    const i18n = translations();
    showWorkspaceError(error, fallback, ((key, values) => i18n.t(key, values)) as Translate);
  }
}
