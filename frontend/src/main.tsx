import "./styles/index.css";
import { installBridge } from "./bridge/install";
import { installEarlyDiagnostics } from "./diagnostics/early";
import { loadInterfaceFont } from "./bridge/present";
import { beginWindow } from "./entry/begin";
import { takeEarlyAnswers } from "./entry/early-answers";
import {
  drawFirstScreen,
  drawFirstScreenNow,
  loadFirstScreenImages,
  releaseFirstScreen,
  themeFromEarlyAnswers,
} from "./entry/first-screen";
import { blockBrowserShortcuts, installCloseWindowShortcut } from "./entry/keys";
import { readAhead } from "./entry/read-ahead";
import { chooseView } from "./entry/view";

installEarlyDiagnostics(window);
installBridge();
const view = chooseView(window.location.search);
// The workspace's document carries the answers that decide its first screen: drawn now when they
// do, before the page's first paint, and else once the answers read ahead are in.
const early = view === "main" ? takeEarlyAnswers(document) : new Map<string, never>();
const themed = themeFromEarlyAnswers(early);
const drawnNow = view !== "main" ? false : themed ? drawFirstScreenNow(early) : undefined;
readAhead(view);
blockBrowserShortcuts(window);
installCloseWindowShortcut(window);
void loadInterfaceFont();
const firstScreen = drawnNow === undefined ? drawFirstScreen() : Promise.resolve(drawnNow);
// The view's script (React, the translations and the view) is several times the size of all of the
// above, and evaluating it holds the page for tens of milliseconds: the workspace loads it once it
// has been presented, so that it is shown without waiting for that.
void beginWindow(view, firstScreen, themed)
  .then(() => {
    loadFirstScreenImages();
    return import("./entry/start");
  })
  .then((start) => start.startFrontEnd(view))
  .catch((error: unknown) => {
    // A drawn sign-in screen would look as if it worked.
    releaseFirstScreen();
    console.error("Could not start Tolvek's page", error);
  });
