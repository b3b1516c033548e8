// Asked once before the first Listen: what Listen captures and where the speech goes.
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../components/dialogs";

export function ListenDisclosureDialog(props: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  return (
    <ConfirmDialog
      analyticsId="listen_disclosure"
      title={t("prompter.voice.disclosureTitle")}
      description={t("prompter.voice.disclosureBodyCloud")}
      cancelLabel={t("common.cancel")}
      confirmLabel={t("prompter.voice.confirm")}
      onConfirm={props.onConfirm}
      onCancel={props.onCancel}
    />
  );
}
