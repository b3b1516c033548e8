// The update status the page shows and sends to the Settings window: one record, told apart by
// `status`. The workspace's own state holds only the variants it shows in its toolbar.

export type UpdateStatus =
  | { status: "hidden" }
  | { status: "checking" }
  | { status: "upToDate" }
  | { status: "disabled" }
  | { status: "available"; version: string }
  | { status: "downloading"; version: string; progress: number | null }
  | { status: "ready"; version: string }
  | { status: "error"; version: string | null };

export type WorkspaceUpdateState = Extract<UpdateStatus, { status: "hidden" | "available" | "downloading" | "ready" | "error" }>;

// The step that failed, and so the one the next update action retries.
export type UpdateStep = "check" | "download" | "install";

export interface UpdateActionAnswer {
  failure: UpdateStep | null;
  state: WorkspaceUpdateState;
}

export function isWorkspaceState(status: UpdateStatus): status is WorkspaceUpdateState {
  return (
    status.status === "hidden" ||
    status.status === "available" ||
    status.status === "downloading" ||
    status.status === "ready" ||
    status.status === "error"
  );
}

// The version a state knows of, when it is one that names a version the user can act on.
export function knownVersion(state: WorkspaceUpdateState): string | null {
  if (state.status === "available" || state.status === "ready" || state.status === "error") return state.version;
  return null;
}

// Events between the main window's page, which owns the updates, and the Settings window.
export const updateStatusChangedEvent = "app-update-status-changed";
export const updateCheckRequestedEvent = "app-update-check-requested";
export const updateActionRequestedEvent = "app-update-action-requested";
export const updateStatusRequestedEvent = "app-update-status-requested";
