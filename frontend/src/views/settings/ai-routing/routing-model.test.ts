import { describe, expect, it } from "vitest";
import { callLine, initialGroupForm, modelOptionsFor, optionLabel, reasoningTwinOf } from "./routing-model";
import type { AiRoutingProfile } from "../../../records/ai-providers";

const p = (id: string, model: string, extra: Partial<AiRoutingProfile> = {}): AiRoutingProfile => ({
  id,
  provider: "groq",
  model,
  endpoint: "chat",
  routing: null,
  reasoning: null,
  max_output_tokens: 8192,
  max_input_bytes: 1000,
  timeout_seconds: 60,
  ...extra,
});

describe("a group's form", () => {
  const catalog = [p("a", "m1"), p("b", "m2", { provider: "openai" })];
  it.each([
    ["uniform", { id: "g", kinds: [1, 2], routes: [{ attempt: 1, profile_id: "b", provider: "openai" }, { attempt: 1, profile_id: "b", provider: "openai" }, { attempt: 2, profile_id: "a", provider: "groq" }] }, true, "openai", "b"],
    ["mixed first routes", { id: "g", kinds: [1, 2], routes: [{ attempt: 1, profile_id: "a", provider: "groq" }, { attempt: 1, profile_id: "b", provider: "openai" }] }, false, "groq", ""],
    ["fewer first routes than kinds", { id: "g", kinds: [1, 2], routes: [{ attempt: 1, profile_id: "a", provider: "groq" }] }, false, "groq", ""],
    ["no kinds and no routes", { id: "g", kinds: [], routes: [] }, true, "groq", ""],
  ])("%s", (_, group, uniform, provider, selected) => {
    expect(initialGroupForm(group, catalog)).toMatchObject({ uniform, provider, selected });
  });
});

describe("model options and reasoning twins", () => {
  const off = p("off", "qwen", { reasoning: false });
  const on = p("on", "qwen", { reasoning: true });
  const other = p("other", "llama", { reasoning: true });
  const otherOff = p("other-off", "llama", { reasoning: false });

  it("offers each model once, in the selected profile's mode where it has it", () => {
    expect(modelOptionsFor([off, on, other, otherOff], on).map((x) => x.id)).toEqual(["on", "other"]);
    expect(modelOptionsFor([off, on, other, otherOff], off).map((x) => x.id)).toEqual(["off", "other-off"]);
    expect(modelOptionsFor([off, on, other, otherOff], undefined).map((x) => x.id)).toEqual(["off", "other"]);
  });

  it("keeps twins that differ in output limit as separate options, labelled with the limit", () => {
    const big = p("big", "qwen", { reasoning: false, max_output_tokens: 32768 });
    const options = modelOptionsFor([off, big], off);
    expect(options.map((x) => x.id)).toEqual(["off", "big"]);
    const texts = { auto: "Auto", outputLimit: (n: number) => `Output limit: ${n} tokens` };
    expect(optionLabel(big, options, texts)).toBe("chat · qwen · Output limit: 32768 tokens");
    expect(optionLabel(p("r", "x", { routing: "fast" }), [p("r", "x")], texts)).toBe("Auto (fast) · x");
  });

  it.each([
    ["the opposite mode", off, [off, on], "on"],
    ["no reasoning switch", p("n", "qwen"), [p("n", "qwen"), on], undefined],
    ["another endpoint", off, [off, p("e", "qwen", { reasoning: true, endpoint: "responses" })], undefined],
    ["another time limit", off, [off, p("t", "qwen", { reasoning: true, timeout_seconds: 90 })], undefined],
    ["another output limit", off, [off, p("o", "qwen", { reasoning: true, max_output_tokens: 1 })], undefined],
  ] as const)("finds a twin only with %s", (_, selected, profiles, twin) => {
    expect(reasoningTwinOf(profiles, selected)?.id).toBe(twin);
  });
});

describe("last capture lines", () => {
  it("shows seconds with two decimals and the cost or its upper bound", () => {
    const call = { stage: "s", provider: "p", model: "m", status: "ok", duration_ms: 1234, cost_usd: 0.5, cost_upper_bound_usd: 1 };
    expect(callLine(call)).toBe("s: p / m · ok · 1.23 s · $0.50000");
    expect(callLine({ ...call, duration_ms: null, cost_usd: null })).toBe("s: p / m · ok · — · ≤ $1.00000");
  });
});
