// The account button at the foot of the sessions sidebar and its menu: Settings, pin, quit.
import { Pin, PinOff, Power, Settings as SettingsIcon } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { AccountAvatar } from "../../account/AccountAvatar";
import type { AccountRecord } from "../../records/account";
import { AppMenu } from "../../components/AppMenu";
import type { MenuEntry } from "../../components/menu-entries";

// `onSettingsNear` is told when the pointer or the focus reaches the button, before its menu offers
// Settings: the core then makes the window ahead while the user moves on to the entry. Once per
// approach: the pointer entering, pressing and the focus the press gives are one, until both the
// pointer and the focus have left the button.
function useApproach(onNear: () => void) {
  const state = useRef({ hovered: false, focused: false, told: false });
  const reach = (how: "hovered" | "focused" | "pressed") => {
    const s = state.current;
    if (how !== "pressed") s[how] = true;
    if (s.told) return;
    s.told = true;
    onNear();
  };
  const leave = (how: "hovered" | "focused") => {
    const s = state.current;
    s[how] = false;
    if (!s.hovered && !s.focused) s.told = false;
  };
  return {
    onPointerEnter: () => reach("hovered"),
    onPointerDown: () => reach("pressed"),
    onFocus: () => reach("focused"),
    onPointerLeave: () => leave("hovered"),
    onBlur: () => leave("focused"),
  };
}

export function AccountMenu(props: { email: string | null; account: AccountRecord | null; open: boolean; pinned: boolean; onSettings: () => void; onSettingsNear: () => void; onPin: () => void; onQuit: () => void }) {
  const { t } = useTranslation();
  const approach = useApproach(props.onSettingsNear);
  const name = props.email || t("account.title");
  const entries: MenuEntry[] = [
    { id: "settings", label: t("prompter.menu.settings"), icon: <SettingsIcon size={14} aria-hidden="true" />, onSelect: props.onSettings },
    { id: "workspace-separator-1", type: "separator" },
    {
      id: "pin-tolvek",
      label: props.pinned ? t("prompter.menu.unpin") : t("prompter.menu.pinTolvek"),
      icon: props.pinned ? <PinOff size={14} aria-hidden="true" /> : <Pin size={14} aria-hidden="true" />,
      onSelect: props.onPin,
    },
    { id: "account-separator", type: "separator" },
    { id: "quit", label: t("prompter.menu.quit"), icon: <Power size={14} aria-hidden="true" />, onSelect: props.onQuit },
  ];
  return (
    <AppMenu
      side="top"
      align="start"
      matchTriggerWidth
      entries={entries}
      trigger={
        <button
          type="button"
          className="workspace-account-trigger"
          aria-label={name}
          tabIndex={props.open ? 0 : -1}
          {...approach}
        >
          {props.account ? (
            <AccountAvatar key={props.account.profile.user_id} profile={props.account.profile} size={24} />
          ) : (
            <span className="account-avatar" aria-hidden="true">
              {name.charAt(0).toUpperCase()}
            </span>
          )}
          <span className="workspace-account-email">{name}</span>
        </button>
      }
    />
  );
}
