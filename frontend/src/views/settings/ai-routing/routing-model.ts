// The choice rules of one group's form in the panel of the platform's routing record.
import type { AiRoutingCall, AiRoutingGroup, AiRoutingProfile, AiRoutingRoute } from "../../../records/ai-providers";

export const knownGroupIds = ["text", "images", "listen", "demo", "coding", "classifier", "reviewer", "fallback"] as const;

export function isKnownGroupId(id: string): id is (typeof knownGroupIds)[number] {
  return (knownGroupIds as readonly string[]).includes(id);
}

export interface GroupFormState {
  first: AiRoutingRoute | undefined;
  uniform: boolean;
  provider: string;
  selected: string;
}

export function initialGroupForm(group: AiRoutingGroup, catalog: readonly AiRoutingProfile[]): GroupFormState {
  const firstRoutes = (group.routes ?? []).filter((route) => route.attempt === 1);
  const first = firstRoutes[0];
  const kinds = group.kinds?.length ?? 0;
  const uniform = firstRoutes.length === kinds && firstRoutes.every((route) => route.profile_id === first?.profile_id);
  return {
    first,
    uniform,
    provider: first?.provider ?? catalog[0]?.provider ?? "",
    selected: uniform && first ? first.profile_id : "",
  };
}

export function distinct<T>(values: readonly T[]): T[] {
  return [...new Set(values)];
}

export function modelOptionsFor(profiles: readonly AiRoutingProfile[], selected: AiRoutingProfile | undefined): AiRoutingProfile[] {
  const options: AiRoutingProfile[] = [];
  for (const model of distinct(profiles.map((p) => p.model))) {
    const ofModel = profiles.filter((p) => p.model === model);
    const wanted = selected && ofModel.some((p) => p.reasoning === selected.reasoning) ? selected.reasoning : ofModel[0].reasoning;
    options.push(...ofModel.filter((p) => p.reasoning === wanted));
  }
  return options;
}

export function reasoningTwinOf(profiles: readonly AiRoutingProfile[], selected: AiRoutingProfile | undefined): AiRoutingProfile | undefined {
  if (!selected || selected.reasoning === null || selected.reasoning === undefined) return undefined;
  return profiles.find(
    (p) =>
      p.model === selected.model &&
      p.reasoning === !selected.reasoning &&
      p.endpoint === selected.endpoint &&
      p.routing === selected.routing &&
      p.max_input_bytes === selected.max_input_bytes &&
      p.timeout_seconds === selected.timeout_seconds &&
      p.max_output_tokens === selected.max_output_tokens,
  );
}

export function optionLabel(
  profile: AiRoutingProfile,
  options: readonly AiRoutingProfile[],
  texts: { auto: string; outputLimit: (count: number) => string },
): string {
  const first = profile.routing ? `${texts.auto} (${profile.routing})` : profile.endpoint;
  const shared = options.filter((p) => p.model === profile.model).length > 1;
  return [first, profile.model, shared ? texts.outputLimit(profile.max_output_tokens) : ""].filter((part) => part).join(" · ");
}

export function formatDuration(ms: number | null): string {
  return ms === null || ms === undefined ? "—" : `${(ms / 1000).toFixed(2)} s`;
}

export function formatCost(call: Pick<AiRoutingCall, "cost_usd" | "cost_upper_bound_usd">): string {
  return call.cost_usd === null || call.cost_usd === undefined
    ? `≤ $${Number(call.cost_upper_bound_usd).toFixed(5)}`
    : `$${call.cost_usd.toFixed(5)}`;
}

export function callLine(call: AiRoutingCall): string {
  return `${call.stage}: ${call.provider} / ${call.model} · ${call.status} · ${formatDuration(call.duration_ms)} · ${formatCost(call)}`;
}
