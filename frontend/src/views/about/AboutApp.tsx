// The About window: icon, name, version and tagline with the web site's link.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { bridge } from "../../bridge/api";
import { currentWindow } from "../../bridge/client";
import { usePresentWindow } from "../../components/usePresentWindow";
import { AboutContent, AboutFooter, useWindowTitle } from "./about-parts";
import "./about.css";

export function AboutApp() {
  const { t } = useTranslation();
  const customTitlebar = new URLSearchParams(window.location.search).get("customTitlebar") === "1";
  useWindowTitle(t("about.title"));
  // The account loads with the account screens; until they exist there is nothing to wait for.
  usePresentWindow(true, "auxiliary");
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      currentWindow(bridge())
        .close()
        .catch((error: unknown) => console.error("Could not close About", error));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <main className={["about-window", customTitlebar ? "has-custom-titlebar" : ""].filter(Boolean).join(" ")}>
      <header className="about-titlebar" data-tolvek-drag-region="">
        {t("about.title")}
      </header>
      <AboutContent>
        <AboutFooter />
      </AboutContent>
    </main>
  );
}
