// The launcher shown when no session is: listen, capture the screen or an area, with their shortcuts.
import { AudioLines, Fullscreen, ScanText } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { SettingsState } from "../../records/settings";
import { formatShortcut, shortcutKeyCaps } from "../../shortcuts/accelerators";

function LauncherShortcut({ accelerator, platform }: { accelerator: unknown; platform: string }) {
  const { t } = useTranslation();
  if (typeof accelerator !== "string" || !accelerator) return null;
  const space = t("settings.shortcuts.space");
  return (
    <span className="workspace-launcher-shortcut" aria-label={formatShortcut(accelerator, "", space, platform)}>
      {shortcutKeyCaps(accelerator, space, platform).map((cap, index) => (
        <kbd key={index}>{cap}</kbd>
      ))}
    </span>
  );
}

const launcherTiles = [
  { kind: "is-listen workspace-launcher-listen", icon: "is-listen", Icon: AudioLines, text: "listen", shortcut: "voiceAssistant" },
  { kind: "is-capture", icon: "is-window", Icon: Fullscreen, text: "screen", shortcut: "autopilotScreenCapture" },
  { kind: "is-select", icon: "is-selection", Icon: ScanText, text: "area", shortcut: "autopilotCapture" },
] as const;

export function WorkspaceLauncher(props: {
  settings: SettingsState;
  platform: string;
  pulse: number;
  busy: boolean;
  listenDisabled?: boolean;
  // What the Listen tile's footer shows beside its shortcut (the demo's trigger).
  listenFooter?: React.ReactNode;
  onStart: (tile: "listen" | "screen" | "area") => void;
}) {
  const { settings, platform, pulse } = props;
  const { t } = useTranslation();
  const group = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (pulse === 0 || !group.current?.animate) return;
    if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
    group.current.animate([{ opacity: 1 }, { opacity: 0.4 }, { opacity: 1 }], { duration: 320, easing: "ease-in-out" });
  }, [pulse]);
  return (
    <section className="workspace-launcher">
      <div className="workspace-launcher-copy">
        <p>{t("prompter.emptyHistory.noteText")}</p>
      </div>
      <div className="workspace-launcher-actions" ref={group}>
        {launcherTiles.map((tile) => (
          <div key={tile.kind} className={`workspace-launcher-action ${tile.kind}`}>
            <button
              type="button"
              className={tile.text === "listen" ? "workspace-launcher-listen-main" : "workspace-launcher-action-main"}
              disabled={tile.text === "listen" ? props.listenDisabled === true : props.busy}
              onClick={() => props.onStart(tile.text)}
            >
              <span className={`workspace-launcher-action-icon ${tile.icon}`}>
                <tile.Icon size={tile.text === "listen" ? 20 : 18} aria-hidden="true" />
              </span>
              <span className="workspace-launcher-action-copy">
                <strong>{t(`prompter.emptyHistory.${tile.text}Title`)}</strong>
                <span>{t(`prompter.emptyHistory.${tile.text}Description`)}</span>
              </span>
            </button>
            {tile.text === "listen" ? (
              <div className="workspace-launcher-listen-footer">
                <LauncherShortcut accelerator={settings.shortcuts[tile.shortcut]} platform={platform} />
                {props.listenFooter}
              </div>
            ) : (
              <LauncherShortcut accelerator={settings.shortcuts[tile.shortcut]} platform={platform} />
            )}
          </div>
        ))}
      </div>
    </section>
  );
}
