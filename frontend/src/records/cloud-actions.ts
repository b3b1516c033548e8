// A cloud action as the core exchanges it: the request that starts it, the snapshot read back, and
// the progress messages of its channel.
import type { ActionSnapshot as GeneratedActionSnapshot } from "./contract.generated";

export interface ActionRequest {
  id: string;
  kind: "screen";
  session_id: null;
  text: string;
}

export type ActionStatus = "running" | "completed" | "failed" | "cancelled" | "interrupted";

// The core's snapshot; the page's own fixtures may leave out the expiry and name other statuses.
export interface ActionSnapshot extends Omit<GeneratedActionSnapshot, "status" | "expires_at"> {
  status: ActionStatus | string;
  expires_at?: string | null;
}

export type ActionProgress = { type: "delta"; id: string; text: string; reset: boolean } | { type: "waiting"; id: string; waiting: boolean };
