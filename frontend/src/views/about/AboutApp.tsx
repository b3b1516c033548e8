// The About window.
import { useTranslation } from "react-i18next";
import { usePresentWindow } from "../../bridge/present";
import { appVersion } from "../../build-config";
import "./about.css";

export function AboutApp() {
  const { t } = useTranslation();
  usePresentWindow(true, "auxiliary");
  return (
    <main className="about-window">
      <h1>{t("about.title")}</h1>
      <p>{t("about.version", { version: appVersion })}</p>
      <p>{t("about.tagline")}</p>
    </main>
  );
}
