// Shown by the main window while nobody is signed in because the platform no longer serves this
// version: it looks for the update at once, downloads it and offers the restart into it.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { websiteDomain, websiteUrl } from "../build-config";
import { AppButton } from "../components/AppButton";
import { openDownloadPage } from "./download-page";
import type { UpdateDeps } from "./controller";
import { useAppUpdates } from "./useAppUpdates";

export function UpdateRequiredScreen({ deps }: { deps?: UpdateDeps } = {}) {
  const { t } = useTranslation();
  const updates = useAppUpdates({ automaticDownload: true }, deps);
  const { check } = updates;
  useEffect(() => {
    void check(true);
    // Once, at mount; the schedule runs besides.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const status = updates.status;
  let below;
  switch (status.status) {
    case "hidden":
    case "checking":
      below = <p role="status">{t("updateRequired.checking")}</p>;
      break;
    case "available":
    case "downloading":
      below = (
        <p role="status">
          {status.status === "downloading" && status.progress !== null
            ? t("updateRequired.downloadingProgress", { version: status.version, progress: status.progress })
            : t("updateRequired.downloading", { version: status.version })}
        </p>
      );
      break;
    case "ready":
      below = (
        <AppButton variant="primary" size="lg" onClick={() => void updates.runUpdateAction()}>
          {t("updateRequired.restart")}
        </AppButton>
      );
      break;
    case "error":
      below = (
        <AppButton variant="primary" size="lg" onClick={() => void check(true)}>
          {t("updateRequired.retry")}
        </AppButton>
      );
      break;
    default:
      below = (
        <AppButton variant="primary" size="lg" onClick={() => openDownloadPage(websiteUrl)}>
          {t("updateRequired.download", { domain: websiteDomain })}
        </AppButton>
      );
  }
  return (
    <main className="sign-in-screen account-deletion-screen">
      <div className="sign-in-drag" data-tolvek-drag-region="" />
      <section className="sign-in-content" aria-labelledby="update-required-title">
        <h1 id="update-required-title">{t("updateRequired.title")}</h1>
        <p>{t("updateRequired.description")}</p>
        {below}
      </section>
    </main>
  );
}
