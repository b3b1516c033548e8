// The About block shared by the About window and the Settings window's About tab, with the small
// helpers both use: the window title, the app icon and the opener of outside links.
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { bridge } from "../../bridge/api";
import { currentWindow } from "../../bridge/client";
import { getPlatform } from "../../bridge/platform";
import { supportEmail, websiteDomain, websiteUrl, rightsNotice } from "../../build-config";

export function openExternalUrl(url: string): Promise<void> {
  return bridge()
    .invoke("plugin:opener|open_url", { url })
    .then(() => undefined);
}

export function useWindowTitle(title: string): void {
  useEffect(() => {
    document.title = title;
    currentWindow(bridge())
      .setTitle(title)
      .catch((error: unknown) => console.error("Could not localize the window title", error));
  }, [title]);
}

export function AppIcon({ className }: { className?: string }) {
  return (
    <span className={["app-icon", className].filter(Boolean).join(" ")} aria-hidden="true">
      <span className="app-icon-light" />
      <span className="app-icon-dark" />
    </span>
  );
}

export function appVersionText(): Promise<string> {
  return bridge().invoke<string>("plugin:app|version");
}

function insideProgram(): boolean {
  return typeof window !== "undefined" && window.__TOLVEK_IPC__ !== undefined;
}

// Linux is named like the other two systems, so that a report says where it came from.
const platformNames: Record<string, string> = { windows: "Windows", macos: "macOS", linux: "Linux" };

export async function buildBugReportLink(
  version: () => Promise<string> = appVersionText,
  platform: () => Promise<string> = getPlatform,
  inside: () => boolean = insideProgram,
): Promise<string> {
  const known = await version().catch(() => "");
  const system = inside() ? (platformNames[await platform().catch(() => "")] ?? "") : "";
  const details = [known ? `v${known}` : "", system].filter(Boolean).join(", ");
  const subject = `Tolvek bug report${details ? ` (${details})` : ""}`;
  return `mailto:${supportEmail}?subject=${encodeURIComponent(subject)}`;
}

export function AboutContent({ children }: { children?: ReactNode }) {
  const { t } = useTranslation();
  const [version, setVersion] = useState("");
  useEffect(() => {
    let live = true;
    appVersionText().then(
      (value) => live && typeof value === "string" && setVersion(value),
      (error: unknown) => console.error("Could not read the Tolvek version", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <section className="about-content">
      <div className="about-icon-slot">
        <AppIcon />
      </div>
      <div className="about-name">
        <h1>Tolvek</h1>
      </div>
      <p className="about-version">{t("about.version", { version: version || "…" })}</p>
      <p className="about-tagline">{t("about.tagline")}</p>
      {children}
    </section>
  );
}

function ExternalLink({ href, build, children }: { href: string; build?: () => Promise<string>; children: ReactNode }) {
  return (
    <a
      className="about-website"
      href={href}
      onClick={(event) => {
        event.preventDefault();
        (build ? build() : Promise.resolve(href))
          .then(openExternalUrl)
          .catch((error: unknown) => console.error("Could not open the link", error));
      }}
    >
      {children}
    </a>
  );
}

export function AboutFooter({ showSupport = false }: { showSupport?: boolean }) {
  const { t } = useTranslation();
  return (
    <footer className="about-footer">
      <div className="about-footer-links">
        <ExternalLink href={websiteUrl}>{websiteDomain}</ExternalLink>
        {showSupport && <ExternalLink href={`mailto:${supportEmail}`}>{t("about.support")}</ExternalLink>}
        {showSupport && (
          <ExternalLink href={`mailto:${supportEmail}`} build={() => buildBugReportLink()}>
            {t("about.reportBug")}
          </ExternalLink>
        )}
      </div>
      <small>{rightsNotice}</small>
    </footer>
  );
}
