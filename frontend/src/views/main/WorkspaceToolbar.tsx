// The workspace's toolbar: the sessions panel toggle, the shown session's title (renamed on a double
// click or Enter), the Focus Mode controls, its actions menu and the context panel toggle. In Focus
// Mode only the title and the Focus Mode controls stay.
import { Ellipsis, PanelLeft, PanelRight } from "lucide-react";
import { memo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AppMenu } from "../../components/AppMenu";
import { AppTooltip } from "../../components/AppTooltip";
import { PanelToggle } from "./PanelToggle";

// Memoised: the workspace redraws for every Listen status, the toolbar only when what it shows changed.
export const WorkspaceToolbar = memo(function WorkspaceToolbar(props: {
  // The shown session, renamed and deleted from here.
  sessionId: string | null;
  title: string;
  sidebarDocked: boolean;
  contextDocked: boolean;
  // The session actions and the context toggle; hidden while the launcher shows the docked context panel.
  showGlobalGroup: boolean;
  focusMode: boolean;
  focusControls: ReactNode;
  onToggleSidebar: () => void;
  onToggleContext: () => void;
  onCreate: () => void;
  onRename: (id: string) => void;
  onDelete: (ids: string[]) => void;
  // The update button, before the session actions.
  update?: ReactNode;
}) {
  const { t } = useTranslation();
  const { sessionId, title, sidebarDocked, contextDocked, focusMode } = props;
  const showGlobalGroup = props.showGlobalGroup && !focusMode;
  const renameLabel = t("projects.contextMenu.rename");
  return (
    <header className={["workspace-toolbar", sidebarDocked ? "has-sidebar-open" : ""].filter(Boolean).join(" ")} data-tolvek-drag-region="">
      <div className="workspace-toolbar-context" data-tolvek-drag-region="">
        {!focusMode && (
        <PanelToggle
          edge="leading"
          className="workspace-sidebar-toggle"
          label={t("common.sessions")}
          collapsed={sidebarDocked}
          onToggle={props.onToggleSidebar}
          icon={<PanelLeft size={16} aria-hidden="true" />}
        />
        )}
        {sessionId !== null && !focusMode ? (
          <AppTooltip label={renameLabel}>
            <h1
              className="workspace-toolbar-title is-renamable"
              role="button"
              tabIndex={0}
              aria-label={`${title}. ${renameLabel}`}
              onDoubleClick={() => props.onRename(sessionId)}
              onKeyDown={(event) => {
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  props.onRename(sessionId);
                }
              }}
            >
              {title}
            </h1>
          </AppTooltip>
        ) : (
          <h1 className={["workspace-toolbar-title", focusMode ? "" : "is-centered"].filter(Boolean).join(" ")}>{title}</h1>
        )}
      </div>
      {props.focusControls}
      {props.update}
      {showGlobalGroup && (
        <div className="workspace-toolbar-global">
          {sessionId !== null && (
            <AppMenu
              align="end"
              entries={[
                { id: "new-session", label: t("prompter.menu.createNote"), onSelect: props.onCreate },
                { id: "session-actions-separator", type: "separator" },
                { id: "rename-session", label: renameLabel, onSelect: () => props.onRename(sessionId) },
                { id: "delete-session", label: t("projects.contextMenu.delete"), onSelect: () => props.onDelete([sessionId]) },
              ]}
              trigger={
                <button type="button" className="workspace-round-control workspace-session-actions" aria-label={t("prompter.chrome.moreActions")}>
                  <Ellipsis size={16} aria-hidden="true" />
                </button>
              }
            />
          )}
          <PanelToggle
            edge="trailing"
            className="workspace-context-toggle"
            label={t("projects.context.title")}
            collapsed={contextDocked}
            onToggle={props.onToggleContext}
            icon={<PanelRight size={16} aria-hidden="true" />}
          />
        </div>
      )}
    </header>
  );
});
