// The toolbar's Focus Mode controls: the leading control (the Stealth toggle), the settings
// popover while Focus Mode is on, and the Focus toggle.
import { Popover } from "@base-ui/react/popover";
import { Maximize2, Minimize2, RotateCcw, SlidersHorizontal } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AppTooltip } from "../../components/AppTooltip";
import { SettingsToggle } from "../../components/SettingsToggle";
import type { FocusModeSettings } from "../../records/settings";
import { defaultFocusAppearance } from "../../settings/model";
import { formatShortcut } from "../../shortcuts/accelerators";
import { TransparencySlider } from "./TransparencySlider";

function FocusModePopover(props: {
  settings: FocusModeSettings;
  blurAvailable: boolean;
  pinned: boolean;
  onPinToggle: () => void;
  onChange: (patch: Partial<FocusModeSettings>) => void;
}) {
  const { t } = useTranslation();
  const [resetRevision, setResetRevision] = useState(0);
  const reset = () => {
    setResetRevision((value) => value + 1);
    props.onChange({ ...defaultFocusAppearance });
    if (props.pinned) props.onPinToggle();
  };
  return (
    <Popover.Root>
      <AppTooltip label={t("focusMode.settings")}>
        <Popover.Trigger
          render={
            <button type="button" className="workspace-round-control workspace-focus-settings" aria-label={t("focusMode.settings")}>
              <SlidersHorizontal size={16} aria-hidden="true" />
            </button>
          }
        />
      </AppTooltip>
      <Popover.Portal>
        <Popover.Positioner className="app-menu-positioner" side="bottom" align="end" sideOffset={8} collisionPadding={8}>
          <Popover.Popup className="app-menu-popup focus-popover">
            <div className="focus-popover-header">
              <span className="focus-popover-title">{t("focusMode.title")}</span>
              <AppTooltip label={t("focusMode.reset")}>
                <button type="button" className="workspace-round-control focus-popover-reset" aria-label={t("focusMode.reset")} onClick={reset}>
                  <RotateCcw size={14} aria-hidden="true" />
                </button>
              </AppTooltip>
            </div>
            <div className="focus-transparency-group">
              <span className="focus-transparency-label">{t("focusMode.transparency")}</span>
              <TransparencySlider
                value={Number(props.settings.transparency)}
                resetRevision={resetRevision}
                onChange={(transparency) => props.onChange({ transparency })}
              />
            </div>
            <div className="app-menu-separator" role="separator" />
            {props.blurAvailable && (
              <div className="focus-popover-row">
                <span>{t("focusMode.blur")}</span>
                <SettingsToggle checked={props.settings.blur === true} label={t("focusMode.blur")} onChange={(blur) => props.onChange({ blur })} />
              </div>
            )}
            <div className="focus-popover-row">
              <span>{t("focusMode.darkMode")}</span>
              <SettingsToggle
                checked={props.settings.darkMode === true}
                label={t("focusMode.darkMode")}
                onChange={(darkMode) => props.onChange({ darkMode })}
              />
            </div>
            <div className="focus-popover-row">
              <span>{t("prompter.menu.pinTolvek")}</span>
              <SettingsToggle checked={props.pinned} label={t("prompter.menu.pinTolvek")} onChange={() => props.onPinToggle()} />
            </div>
          </Popover.Popup>
        </Popover.Positioner>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function FocusModeControls(props: {
  leading: ReactNode;
  active: boolean;
  busy: boolean;
  onToggle: () => void;
  onPinToggle: () => void;
  pinned: boolean;
  settings: FocusModeSettings;
  blurAvailable: boolean;
  accelerator: string | null;
  platform: string;
  onChange: (patch: Partial<FocusModeSettings>) => void;
}) {
  const { t } = useTranslation();
  const label = props.active ? t("focusMode.exit") : t("focusMode.enter");
  const shortcut = props.accelerator ? formatShortcut(props.accelerator, "", t("settings.shortcuts.space"), props.platform) : "";
  const tooltip = shortcut ? `${label} (${shortcut})` : label;
  return (
    <div className="workspace-focus-controls">
      {props.leading}
      {props.active && (
        <FocusModePopover
          settings={props.settings}
          blurAvailable={props.blurAvailable}
          pinned={props.pinned}
          onPinToggle={props.onPinToggle}
          onChange={props.onChange}
        />
      )}
      <AppTooltip label={tooltip}>
        <button
          type="button"
          className="workspace-round-control workspace-focus-toggle"
          aria-label={label}
          aria-pressed={props.active}
          disabled={props.busy}
          onClick={props.onToggle}
        >
          {props.active ? <Maximize2 size={16} aria-hidden="true" /> : <Minimize2 size={16} aria-hidden="true" />}
        </button>
      </AppTooltip>
    </div>
  );
}
