import "./styles/index.css";
import { installBridge } from "./bridge/install";
import { installEarlyDiagnostics } from "./diagnostics/early";
import { loadInterfaceFont } from "./bridge/present";
import { blockBrowserShortcuts, installCloseWindowShortcut } from "./entry/keys";
import { readAhead } from "./entry/read-ahead";
import { startFrontEnd } from "./entry/start";
import { chooseView } from "./entry/view";

installEarlyDiagnostics(window);
installBridge();
const view = chooseView(window.location.search);
readAhead(view);
blockBrowserShortcuts(window);
installCloseWindowShortcut(window);
void loadInterfaceFont();
void startFrontEnd(view);
