// The error boundary of a window and the recovery screen it shows after a failed render.
import { Component, useLayoutEffect, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { usePresentWindow } from "../components/usePresentWindow";
import { AppButton } from "../components/AppButton";
import { trackEvent } from "../diagnostics/analytics";
import { releaseFirstScreen } from "./first-screen";
import type { ViewName } from "./view";

export function WindowRecoveryScreen({ window: view }: { window: ViewName }) {
  const { t } = useTranslation();
  usePresentWindow(view === "main", "workspace");
  // A sign-in screen drawn before the script loaded must not hide the failure.
  useLayoutEffect(() => {
    releaseFirstScreen();
  }, []);
  return (
    <main className="app-recovery-screen" role="alert">
      <p>{t("common.windowError")}</p>
      <AppButton variant="secondary" size="sm" onClick={() => globalThis.location.reload()}>
        {t("common.reloadWindow")}
      </AppButton>
    </main>
  );
}

interface BoundaryProps {
  window?: ViewName;
  children?: ReactNode;
}

export class WindowErrorBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(): void {
    if (this.props.window) trackEvent("window_failed", { window: this.props.window });
  }

  render(): ReactNode {
    if (this.state.failed) return <WindowRecoveryScreen window={this.props.window ?? "main"} />;
    return this.props.children;
  }
}
