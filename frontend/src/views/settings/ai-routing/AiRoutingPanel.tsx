// The platform's AI routing in the Debug tab: how the last capture was routed, and per group the
// first-choice profile, which the user may change when the account has routing access.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../../../bridge/invoke";
import { AppButton } from "../../../components/AppButton";
import { AppSelect } from "../../../components/AppSelect";
import { SettingsToggle } from "../../../components/SettingsToggle";
import { SettingsSection } from "../blocks";
import "./ai-routing.css";
import {
  callLine,
  distinct,
  initialGroupForm,
  isKnownGroupId,
  modelOptionsFor,
  optionLabel,
  reasoningTwinOf,
} from "./routing-model";
import type { AiRoutingGroup, AiRoutingSettings } from "../../../records/ai-providers";
import { errorText } from "../../../bridge/errors";

export function AiRoutingGroupForm(props: {
  group: AiRoutingGroup;
  settings: AiRoutingSettings;
  busy: boolean;
  onSave: (groupId: string, profileId: string) => void;
}) {
  const { t } = useTranslation();
  const { group, settings } = props;
  const initial = useMemo(() => initialGroupForm(group, settings.catalog), [group, settings.catalog]);
  const [provider, setProvider] = useState(initial.provider);
  const [selected, setSelected] = useState(initial.selected);
  const catalog = settings.catalog;
  const ofProvider = catalog.filter((p) => p.provider === provider);
  const selectedProfile = catalog.find((p) => p.id === selected);
  const options = modelOptionsFor(ofProvider, selectedProfile);
  const twin = reasoningTwinOf(ofProvider, selectedProfile);
  const disabled = props.busy || !settings.editable;
  const unchanged = initial.uniform && selected === initial.first?.profile_id;
  const title = isKnownGroupId(group.id) ? t(`settings.aiRouting.groups.${group.id}`) : group.id;
  const texts = { auto: t("settings.aiRouting.routingAuto"), outputLimit: (count: number) => t("settings.aiRouting.outputLimit", { count }) };
  return (
    <SettingsSection title={title}>
      <div className="ai-routing-group" data-group-id={group.id}>
        <AppSelect
          ariaLabel={t("settings.aiRouting.provider")}
          value={provider}
          disabled={disabled}
          options={distinct(catalog.map((p) => p.provider)).map((value) => ({ value, label: value }))}
          onValueChange={(value) => {
            setProvider(value);
            setSelected(catalog.find((p) => p.provider === value)?.id ?? "");
          }}
        />
        <AppSelect
          ariaLabel={t("settings.aiRouting.model")}
          value={selected || null}
          placeholder={t("settings.aiRouting.choose")}
          disabled={disabled}
          options={options.map((p) => ({ value: p.id, label: optionLabel(p, options, texts) }))}
          onValueChange={setSelected}
        />
        {twin && (
          <div className="ai-routing-reasoning">
            <span>{t("settings.aiRouting.reasoning")}</span>
            <SettingsToggle
              label={t("settings.aiRouting.reasoning")}
              checked={selectedProfile?.reasoning === true}
              disabled={disabled}
              onChange={() => setSelected(twin.id)}
            />
          </div>
        )}
        <AppButton variant="primary" disabled={disabled || !selected || unchanged} onClick={() => props.onSave(group.id, selected)}>
          {t("settings.aiRouting.apply")}
        </AppButton>
      </div>
    </SettingsSection>
  );
}

export function AiRoutingPanel() {
  const { t } = useTranslation();
  const [settings, setSettings] = useState<AiRoutingSettings | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = async () => {
    setBusy(true);
    setError(null);
    try {
      setSettings(await invokeCommand("ai_routing_settings"));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  const save = async (group: string, profileId: string) => {
    if (!settings) return;
    setBusy(true);
    setError(null);
    try {
      setSettings(await invokeCommand("ai_routing_save", { group, profileId, revision: settings.revision }));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };
  useEffect(() => {
    void load();
  }, []);

  const last = settings?.workflow_last;
  return (
    <div className="ai-routing-panel">
      <SettingsSection title={t("settings.tabs.byok")} description={t("settings.aiRouting.description")}>
        <div className="ai-routing-group">
          {settings && !settings.editable && <p>{t("settings.aiRouting.readOnly")}</p>}
          <AppButton disabled={busy} onClick={() => void load()}>
            {t("settings.aiRouting.refresh")}
          </AppButton>
          {error && <p role="alert">{error}</p>}
        </div>
      </SettingsSection>
      {last && (
        <details className="ai-routing-diagnostics">
          <summary>{t("settings.aiRouting.lastCapture")}</summary>
          <div className="ai-routing-group">
            <p>{`${last.route ?? "—"} · ${last.status}`}</p>
            <ul>
              {(last.calls ?? []).map((call, index) => (
                <li key={index}>{callLine(call)}</li>
              ))}
            </ul>
          </div>
        </details>
      )}
      {settings?.groups.map((group) => (
        <AiRoutingGroupForm key={`${group.id}:${settings.revision}`} group={group} settings={settings} busy={busy} onSave={(g, p) => void save(g, p)} />
      ))}
    </div>
  );
}
