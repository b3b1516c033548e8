// The regenerate button of a Listen answer. Whether answers can be made again changes with every
// question heard and every answer filed; the buttons alone read it (from their section), so that
// the answers and their tooltips are not redrawn each time.
import { createContext, useContext, type ComponentProps } from "react";
import { RegenerateButton } from "../components/RegenerateButton";

export const RegenerationBusyContext = createContext(false);

function ButtonUnlessBusy(props: ComponentProps<"button">) {
  const busy = useContext(RegenerationBusyContext);
  return <button {...props} disabled={busy} />;
}

export function ListenRegenerateButton(props: { regenerating: boolean; onClick: () => void }) {
  return <RegenerateButton regenerating={props.regenerating} onClick={props.onClick} Button={ButtonUnlessBusy} />;
}
