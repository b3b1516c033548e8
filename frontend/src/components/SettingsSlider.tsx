// The page's slider with its value read-out; the thumb stays inside the track at both ends.
import { Slider } from "@base-ui/react/slider";

export function SettingsSlider(props: {
  label: string;
  display: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
  onCommit: (value: number) => void;
}) {
  return (
    <div className="settings-slider-wrap">
      <Slider.Root
        className="settings-slider-root"
        thumbAlignment="edge"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onValueChange={(value) => props.onChange(value)}
        onValueCommitted={(value) => props.onCommit(value)}
      >
        <Slider.Control className="settings-slider-control">
          <Slider.Track className="settings-slider-track">
            <Slider.Indicator className="settings-slider-indicator" />
            <Slider.Thumb className="settings-slider-thumb" getAriaLabel={() => props.label} />
          </Slider.Track>
        </Slider.Control>
      </Slider.Root>
      <output>{props.display}</output>
    </div>
  );
}
