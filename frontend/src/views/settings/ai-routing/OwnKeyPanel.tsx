// The user's own provider in the Debug tab: which provider answers own-key captures, its API key
// (entered, replaced or removed, never shown back), its model and reasoning effort.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CommandParams } from "../../../bridge/commands";
import { invokeCommand } from "../../../bridge/invoke";
import { AppButton } from "../../../components/AppButton";
import { AppSelect } from "../../../components/AppSelect";
import { SettingsRow, SettingsSection } from "../blocks";
import type { OwnKeySettings } from "../../../records/ai-providers";
import { errorText } from "../../../bridge/errors";

// The commands of this panel that answer the provider settings.
type OwnKeyCommand = "byok_settings" | "byok_select_provider" | "byok_remove_api_key" | "byok_select_model" | "byok_select_reasoning_effort";

export const providerNames: Readonly<Record<string, string>> = {
  groq: "Groq",
  openai: "OpenAI",
  openrouter: "OpenRouter",
  gemini: "Google AI",
  alibaba: "Alibaba Cloud",
};

export function OwnKeyPanel() {
  const { t } = useTranslation();
  const [view, setView] = useState<OwnKeySettings | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [key, setKey] = useState("");
  const [models, setModels] = useState<string[] | null>(null);

  const run = async <T,>(work: () => Promise<T>, take: (value: T) => void) => {
    setBusy(true);
    setError(null);
    try {
      take(await work());
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  const call = <C extends OwnKeyCommand>(command: C, ...params: CommandParams<C>) =>
    run(() => invokeCommand<OwnKeyCommand>(command, ...(params as CommandParams<OwnKeyCommand>)), setView);

  useEffect(() => {
    void call("byok_settings");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loads once when the panel opens; `call` only sets this panel's state
  }, []);

  const active = view?.providers.find((p) => p.id === view.activeProvider);
  const provider = view?.activeProvider ?? "";
  const name = providerNames[provider] ?? provider;
  const modelList = models ?? active?.cachedModels ?? [];
  const modelOptions = [...new Set([...(active?.selectedModel ? [active.selectedModel] : []), ...modelList])];
  return (
    <SettingsSection title={t("settings.ownKey.title")} description={t("settings.ownKey.description")} className="own-key-panel">
      {view && active && (
        <>
          <SettingsRow title={t("settings.ownKey.provider")}>
            <AppSelect
              ariaLabel={t("settings.ownKey.provider")}
              value={provider}
              disabled={busy}
              options={view.providers.map((p) => ({ value: p.id, label: providerNames[p.id] ?? p.id }))}
              onValueChange={(value) => {
                setModels(null);
                setKey("");
                const chosen = view.providers.find((p) => p.id === value);
                if (chosen) void call("byok_select_provider", { provider: chosen.id });
              }}
            />
          </SettingsRow>
          <SettingsRow
            title={t("settings.ownKey.apiKey")}
            description={active.apiKeyConfigured ? t("settings.ownKey.apiKeyStored", { provider: name }) : undefined}
          >
            <form
              className="own-key-entry"
              onSubmit={(event) => {
                event.preventDefault();
                if (!key.trim()) return;
                void run(
                  () => invokeCommand("byok_save_api_key", { provider: active.id, apiKey: key }),
                  (next) => {
                    setKey("");
                    setView(next);
                  },
                );
              }}
            >
              <input
                className="app-dialog-input own-key-input"
                type="password"
                autoComplete="off"
                spellCheck={false}
                aria-label={t("settings.ownKey.apiKey")}
                placeholder={t("settings.ownKey.apiKeyPlaceholder")}
                value={key}
                disabled={busy}
                onChange={(event) => setKey(event.target.value)}
              />
              <AppButton type="submit" variant="primary" disabled={busy || !key.trim()}>
                {t("settings.ownKey.saveKey")}
              </AppButton>
              {active.apiKeyConfigured && (
                <AppButton disabled={busy} onClick={() => void call("byok_remove_api_key", { provider: active.id })}>
                  {t("settings.ownKey.removeKey")}
                </AppButton>
              )}
            </form>
          </SettingsRow>
          <SettingsRow title={t("settings.ownKey.model")}>
            <div className="own-key-models">
              <AppSelect
                ariaLabel={t("settings.ownKey.model")}
                value={active.selectedModel || null}
                placeholder={t("settings.ownKey.chooseModel")}
                disabled={busy || modelOptions.length === 0}
                options={modelOptions.map((value) => ({ value, label: value }))}
                onValueChange={(model) => void call("byok_select_model", { provider: active.id, model })}
              />
              <AppButton
                disabled={busy || !active.apiKeyConfigured}
                onClick={() => void run(() => invokeCommand("byok_list_models", { provider: active.id }), setModels)}
              >
                {t("settings.ownKey.loadModels")}
              </AppButton>
            </div>
          </SettingsRow>
          {active.selectedModel && active.supportedReasoningEfforts.length > 0 && (
            <SettingsRow title={t("settings.ownKey.reasoningEffort")}>
              <AppSelect
                ariaLabel={t("settings.ownKey.reasoningEffort")}
                value={active.reasoningEffort ?? null}
                disabled={busy}
                options={active.supportedReasoningEfforts.map((value) => ({ value, label: value }))}
                onValueChange={(reasoningEffort) =>
                  void call("byok_select_reasoning_effort", { provider: active.id, model: active.selectedModel, reasoningEffort })
                }
              />
            </SettingsRow>
          )}
        </>
      )}
      {error && (
        <p className="own-key-error" role="alert">
          {error}
        </p>
      )}
    </SettingsSection>
  );
}
