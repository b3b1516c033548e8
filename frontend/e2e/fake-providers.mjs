// The provider commands of the fake core: the user's own provider with a key that the page never
// receives back, the provider's model list, and the platform's AI routing record with revisions.
import { CommandError } from "./fake-core-errors.mjs";

const providerIds = ["groq", "openai", "openrouter", "gemini", "alibaba"];

export function routingRecord() {
  const profile = (id, provider, model, extra = {}) => ({
    id,
    provider,
    model,
    endpoint: "chat",
    routing: null,
    reasoning: null,
    max_output_tokens: 8192,
    max_input_bytes: 200_000,
    timeout_seconds: 60,
    ...extra,
  });
  return {
    revision: 7,
    editable: true,
    catalog: [
      profile("groq-qwen", "groq", "qwen3", { reasoning: false }),
      profile("groq-qwen-think", "groq", "qwen3", { reasoning: true }),
      profile("groq-llama", "groq", "llama-4"),
      profile("openai-mini-8k", "openai", "gpt-mini", { reasoning: true }),
      profile("openai-mini-32k", "openai", "gpt-mini", { reasoning: true, max_output_tokens: 32768 }),
      profile("openrouter-auto", "openrouter", "router", { routing: "cheapest" }),
    ],
    groups: [
      { id: "text", kinds: ["text"], routes: [{ attempt: 1, profile_id: "groq-qwen", provider: "groq" }] },
      {
        id: "images",
        kinds: ["screen", "document"],
        routes: [
          { attempt: 1, profile_id: "groq-llama", provider: "groq" },
          { attempt: 1, profile_id: "openai-mini-8k", provider: "openai" },
        ],
      },
    ],
    workflow_last: {
      route: null,
      status: "ok",
      calls: [
        { stage: "answer", provider: "groq", model: "qwen3", status: "ok", duration_ms: 1234, cost_usd: 0.000125, cost_upper_bound_usd: 0.001 },
        { stage: "review", provider: "openai", model: "gpt-mini", status: "skipped", duration_ms: null, cost_usd: null, cost_upper_bound_usd: 0.0042 },
      ],
    },
  };
}

export class FakeProviderStore {
  constructor({ routing = routingRecord(), models = { groq: ["qwen3", "llama-4"] } } = {}) {
    this.routing = structuredClone(routing);
    this.models = models;
    this.active = "groq";
    // What the credential store holds; never part of an answer.
    this.keys = new Map();
    this.selected = new Map();
    this.efforts = new Map();
  }

  view() {
    return {
      activeProvider: this.active,
      providers: providerIds.map((id) => {
        const model = this.selected.get(id) ?? "";
        return {
          id,
          apiKeyConfigured: this.keys.has(id),
          apiKeyLength: this.keys.get(id)?.length ?? 0,
          cachedModels: this.keys.has(id) ? (this.models[id] ?? []) : [],
          ready: this.keys.has(id) && model !== "",
          reasoningEffort: this.efforts.get(`${id}/${model}`) ?? null,
          selectedModel: model,
          supportedReasoningEfforts: model === "qwen3" ? ["none", "default"] : [],
        };
      }),
    };
  }

  provider(value) {
    if (!providerIds.includes(value)) throw new CommandError("Unknown AI provider");
    return value;
  }

  handlers() {
    return {
      byok_settings: () => this.view(),
      byok_select_provider: ({ provider }) => {
        this.active = this.provider(provider);
        return this.view();
      },
      byok_save_api_key: ({ provider, apiKey }) => {
        const id = this.provider(provider);
        if (!String(apiKey ?? "").trim()) throw new CommandError(`Enter an API key for ${id}`);
        this.keys.set(id, String(apiKey).trim());
        return this.view();
      },
      byok_remove_api_key: ({ provider }) => {
        this.keys.delete(this.provider(provider));
        return this.view();
      },
      byok_list_models: ({ provider }) => {
        const id = this.provider(provider);
        if (!this.keys.has(id)) throw new CommandError(`Add an API key for ${id} first`);
        return this.models[id] ?? [];
      },
      byok_select_model: ({ provider, model }) => {
        this.selected.set(this.provider(provider), model);
        return this.view();
      },
      byok_select_reasoning_effort: ({ provider, model, reasoningEffort }) => {
        this.efforts.set(`${this.provider(provider)}/${model}`, reasoningEffort);
        return this.view();
      },
      ai_routing_settings: () => structuredClone(this.routing),
      ai_routing_save: ({ group, profileId, revision }) => {
        if (revision !== this.routing.revision) throw new CommandError("AI_ROUTING_REVISION_CONFLICT");
        const target = this.routing.groups.find((g) => g.id === group);
        if (!target) throw new CommandError("Unknown routing group");
        const profile = this.routing.catalog.find((p) => p.id === profileId);
        target.routes = target.kinds.map(() => ({ attempt: 1, profile_id: profileId, provider: profile.provider }));
        this.routing.revision += 1;
        return structuredClone(this.routing);
      },
    };
  }
}
