// Tells the core whether the workspace's menu shows the signed-in items.
import { invokeCommand } from "../../bridge/invoke";

export function setMenuAuthenticated(authenticated: boolean): void {
  invokeCommand("set_workspace_menu_authenticated", { authenticated }).catch((error: unknown) =>
    console.error("Could not update account menu", error),
  );
}
