// Focus Mode's transparency: dragging previews the background through one custom property on the
// Focus surface; only the released value is stored.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { SettingsSlider } from "../../components/SettingsSlider";

const previewProperty = "--focus-preview-opacity";

function focusSurface(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".is-focus-mode");
}

function clearPreview() {
  focusSurface()?.style.removeProperty(previewProperty);
}

export function TransparencySlider(props: { value: number; resetRevision: number; onChange: (value: number) => void }) {
  const { t } = useTranslation();
  const [shown, setShown] = useState(props.value);
  useEffect(() => {
    setShown(props.value);
    clearPreview();
  }, [props.value, props.resetRevision]);
  useEffect(() => clearPreview, []);
  return (
    <SettingsSlider
      label={t("focusMode.transparency")}
      display={`${shown}%`}
      min={0}
      max={90}
      step={10}
      value={shown}
      onChange={(value) => {
        setShown(value);
        focusSurface()?.style.setProperty(previewProperty, String((100 - value) / 100));
      }}
      onCommit={(value) => {
        clearPreview();
        props.onChange(value);
      }}
    />
  );
}
