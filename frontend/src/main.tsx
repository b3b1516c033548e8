import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { chooseView } from "./entry/view";

const view = chooseView(window.location.search);

function Root() {
  return (
    <main data-view={view}>
      <h1>Tolvek</h1>
      <p>Tolvek is being built.</p>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
