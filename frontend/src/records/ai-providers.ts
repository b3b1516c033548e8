// Who answers: the user's own providers with their keys and models, and the platform's routing
// record of profiles, groups and the calls of the last workflow.
import type { ByokSettingsView, ProviderSettingsView } from "./contract.generated";

export type OwnKeyProvider = ProviderSettingsView;
export type OwnKeySettings = ByokSettingsView;

export interface AiRoutingProfile {
  id: string;
  provider: string;
  model: string;
  endpoint: string;
  routing: string | null;
  reasoning: boolean | null;
  max_output_tokens: number;
  max_input_bytes: number;
  timeout_seconds: number;
}

export interface AiRoutingRoute {
  attempt: number;
  profile_id: string;
  provider: string;
}

export interface AiRoutingGroup {
  id: string;
  kinds: unknown[];
  routes: AiRoutingRoute[];
}

export interface AiRoutingCall {
  stage: string;
  provider: string;
  model: string;
  status: string;
  duration_ms: number | null;
  cost_usd: number | null;
  cost_upper_bound_usd: number;
}

export interface AiRoutingSettings {
  revision: number;
  editable: boolean;
  catalog: AiRoutingProfile[];
  groups: AiRoutingGroup[];
  workflow_last?: { route: string | null; status: string; calls: AiRoutingCall[] } | null;
}
