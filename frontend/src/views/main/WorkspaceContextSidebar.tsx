// The context panel beside the note: the shown session's project context, resizable from its edge.
import { PanelRight } from "lucide-react";
import { memo, type CSSProperties } from "react";
import { useTranslation } from "react-i18next";
import { PanelButton } from "./PanelToggle";
import { ContextSidebarContent } from "../../context/ContextSidebarContent";
import type { useResizableWidth } from "./useResizableWidth";

export const WorkspaceContextSidebar = memo(function WorkspaceContextSidebar(props: {
  open: boolean;
  overlay: boolean;
  resize: ReturnType<typeof useResizableWidth>;
  projectId: string;
  hintShown: boolean;
  hintAttention: boolean;
  onDismissHint: () => void;
  onToggle: () => void;
}) {
  const { t } = useTranslation();
  const { resize } = props;
  return (
    <aside
      className={[
        "workspace-context-sidebar",
        props.open ? "is-open" : "",
        props.overlay ? "is-overlay" : "",
        resize.resizing ? "is-width-resizing" : "",
      ]
        .filter(Boolean)
        .join(" ")}
      aria-label={t("projects.context.title")}
      style={{ "--workspace-context-width": `${resize.width}px` } as CSSProperties}
      aria-hidden={props.open ? undefined : true}
      inert={!props.open}
      data-context-id={props.projectId}
    >
      <div className="workspace-context-sidebar-resizer" aria-hidden="true" {...resize.handleProps} />
      <ContextSidebarContent
        projectId={props.projectId}
        hintShown={props.hintShown}
        hintAttention={props.hintAttention}
        onDismissHint={props.onDismissHint}
        header={
          <>
            <h2>{t("projects.context.title")}</h2>
            <PanelButton
              className="workspace-context-sidebar-toggle"
              label={t("projects.context.title")}
              onToggle={props.onToggle}
              icon={<PanelRight size={16} aria-hidden="true" />}
            />
          </>
        }
      />
    </aside>
  );
});
