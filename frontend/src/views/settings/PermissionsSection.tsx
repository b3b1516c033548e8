// The App tab's Permissions section: the setup's two permission rows, for a user who skipped that step
// or whose check failed. Allow asks the core again (for the sound it opens the desktop's sound
// settings when recording fails); coming back to the window checks again while one is missing.
// The screen check is a capture read by OCR under the capture lock, so only the section's first
// showing in a window checks: coming back to the App tab shows the latest answer.
import { useTranslation } from "react-i18next";
import { PermissionList } from "../../onboarding/PermissionList";
import { createPermissionsMemory, usePermissions, type PermissionsMemory } from "../../onboarding/usePermissions";
import { SettingsSection } from "./blocks";

const windowPermissions = createPermissionsMemory();

export function PermissionsSection({ memory = windowPermissions }: { memory?: PermissionsMemory }) {
  const { t } = useTranslation();
  const permissions = usePermissions(true, { recheckOnFocus: true, memory });
  return (
    <SettingsSection
      className="settings-permissions"
      title={t("onboarding.permissionsLabel")}
      description={t("settings.application.permissions.description")}
    >
      <PermissionList setup={permissions} />
      {permissions.error && (
        <p className="settings-helper-text settings-permissions-error" role="alert">
          {permissions.error}
        </p>
      )}
    </SettingsSection>
  );
}
