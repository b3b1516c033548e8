// A cloud action as the core exchanges it: the request that starts it, the snapshot read back, and
// the progress messages of its channel.
export interface ActionRequest {
  id: string;
  kind: "screen";
  session_id: null;
  text: string;
}

export type ActionStatus = "running" | "completed" | "failed" | "cancelled" | "interrupted";

export interface ActionSnapshot {
  id: string;
  status: ActionStatus | string;
  result: unknown;
  error_code: string | null;
  source: { provider: string; model: string } | null;
  expires_at?: unknown;
}

export type ActionProgress = { type: "delta"; id: string; text: string; reset: boolean } | { type: "waiting"; id: string; waiting: boolean };
