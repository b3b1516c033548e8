// The Settings window. For now it offers the appearance and language choices; their changes show
// live in every open window through the settings-state hook.
import { useTranslation } from "react-i18next";
import { usePresentWindow } from "../../bridge/present";
import { AppSelect } from "../../components/menus";
import { languageDisplayName, supportedLanguages } from "../../i18n/languages";
import { getSystemLanguage } from "../../i18n/translations";
import { useSettingsState } from "../../settings/useSettingsState";
import "./settings.css";

export function SettingsApp() {
  const { t } = useTranslation();
  const { settings, isLoaded, updateSettings } = useSettingsState();
  usePresentWindow(isLoaded, "auxiliary");
  const set = (field: "theme" | "language", value: string) =>
    updateSettings((current) => ({ ...current, application: { ...current.application, [field]: value } }));
  const themes = [
    { value: "system", label: t("settings.application.appearance.system") },
    { value: "light", label: t("settings.application.appearance.light") },
    { value: "dark", label: t("settings.application.appearance.dark") },
  ];
  const languages = [
    { value: "auto", label: t("settings.application.language.auto", { language: languageDisplayName(getSystemLanguage()) }) },
    ...supportedLanguages.map((language) => ({ value: language.code, label: language.name })),
  ];
  if (!isLoaded) return <main className="settings-window" aria-busy="true" aria-label={t("settings.loading")} />;
  const selectRows = [
    { key: "theme", id: "appearance", options: themes, fallback: "system" },
    { key: "language", id: "language", options: languages, fallback: "auto" },
  ] as const;
  return (
    <main className="settings-window">
      <h1>{t("settings.application.title")}</h1>
      <section className="settings-section">
        {selectRows.map((row) => (
          <div className="settings-row" key={row.key}>
            <label htmlFor={`settings-${row.id}`}>{t(`settings.application.${row.id}.title`)}</label>
            <AppSelect
              id={`settings-${row.id}`}
              ariaLabel={t(`settings.application.${row.id}.label`)}
              options={row.options}
              value={String(settings.application[row.key] ?? row.fallback)}
              onValueChange={(value) => set(row.key, value)}
            />
          </div>
        ))}
      </section>
    </main>
  );
}
