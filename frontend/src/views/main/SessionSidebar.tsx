// The sessions sidebar: the list with selection, multi-selection, drag-and-drop order and the row
// menus, the footer with the account menu, and the width handle.
import { PanelLeft, Plus } from "lucide-react";
import { memo, useRef, useState, type CSSProperties, type DragEvent, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AppContextMenu } from "../../components/AppContextMenu";
import { PanelButton } from "./PanelToggle";
import type { MenuEntry } from "../../components/menu-entries";
import type { StoredSession } from "../../records/sessions";
import { displayTitle, reorderSessionIds, type DropPlace, type MultiSelection } from "../../workspace/session-list";
import { MarqueeTitle } from "./MarqueeTitle";
import { useResizableWidth } from "./useResizableWidth";
import { settingsDefaults } from "../../settings/model";

export const sessionDragType = "application/x-tolvek-session";

export interface SessionSidebarProps {
  shownId: string | null;
  open: boolean;
  overlay: boolean;
  width: number;
  multiSelection: MultiSelection | null;
  sessions: StoredSession[];
  footer: ReactNode;
  onToggle: () => void;
  onCreate: () => void;
  onSelect: (id: string, event: { shift: boolean; toggle: boolean }) => void;
  onRename: (id: string) => void;
  onDelete: (id: string) => void;
  onReorder: (ids: string[]) => void;
  onWidthCommit: (width: number) => void;
}

interface RowProps {
  session: StoredSession;
  active: boolean;
  selected: boolean;
  dragging: boolean;
  anyDragging: boolean;
  drop: DropPlace | null;
  draggable: boolean;
  tabIndex: number;
  handlers: RowHandlers;
}

interface RowHandlers {
  select: (id: string, event: MouseEvent) => void;
  rename: (id: string) => void;
  remove: (id: string) => void;
  dragStart: (id: string, event: DragEvent) => void;
  dragEnd: () => void;
}

const SessionRow = memo(function SessionRow({ session, active, selected, dragging, anyDragging, drop, draggable, tabIndex, handlers }: RowProps) {
  const { t } = useTranslation();
  const title = displayTitle(session.title, t("history.untitled"));
  const entries: MenuEntry[] = [
    { id: "rename", label: t("projects.contextMenu.rename"), onSelect: () => handlers.rename(session.id) },
    { id: "session-separator", type: "separator" },
    { id: "delete", label: t("projects.contextMenu.delete"), onSelect: () => handlers.remove(session.id) },
  ];
  const classes = [
    "workspace-session-row",
    active ? "is-active" : "",
    selected ? "is-selected" : "",
    drop === "before" ? "is-drop-before" : "",
    drop === "after" ? "is-drop-after" : "",
    dragging ? "is-dragging" : "",
  ].filter(Boolean);
  return (
    <AppContextMenu entries={entries}>
      <div
        className={classes.join(" ")}
        role="option"
        aria-selected={selected}
        data-session-id={session.id}
        draggable={draggable}
        onDragStart={(event) => handlers.dragStart(session.id, event)}
        onDragEnd={handlers.dragEnd}
      >
        <button
          type="button"
          className="workspace-session-select"
          aria-current={active ? "page" : undefined}
          tabIndex={tabIndex}
          onClick={(event) => handlers.select(session.id, event)}
          onDoubleClick={() => handlers.rename(session.id)}
        >
          <MarqueeTitle text={title} disabled={anyDragging} />
        </button>
      </div>
    </AppContextMenu>
  );
});

// Memoised: it is redrawn when the sessions or its own props change, not for every Listen status.
export const SessionSidebar = memo(function SessionSidebar(props: SessionSidebarProps) {
  const { t } = useTranslation();
  const [dragged, setDragged] = useState<string | null>(null);
  const [dropMark, setDropMark] = useState<{ id: string; place: DropPlace } | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const draggedRef = useRef<string | null>(null);
  const resize = useResizableWidth({
    value: props.width,
    min: 210,
    max: 320,
    defaultValue: settingsDefaults.prompter.workspaceSidebarWidth,
    edge: "right",
    onCommit: (width) => latest.current.onWidthCommit(width),
  });

  // Stable handlers that read the latest props, so that a change of one session renders one row.
  const [handlers] = useState<RowHandlers>(() => ({
    select: (id, event) => latest.current.onSelect(id, { shift: event.shiftKey, toggle: event.ctrlKey || event.metaKey }),
    rename: (id) => latest.current.onRename(id),
    remove: (id) => latest.current.onDelete(id),
    dragStart: (id, event) => {
      event.dataTransfer.setData(sessionDragType, id);
      event.dataTransfer.effectAllowed = "move";
      draggedRef.current = id;
      setDragged(id);
    },
    dragEnd: () => {
      draggedRef.current = null;
      setDragged(null);
      setDropMark(null);
    },
  }));

  const ids = props.sessions.map((session) => session.id);
  const draggedId = (event: DragEvent) => event.dataTransfer.getData(sessionDragType) || draggedRef.current;

  const placeOf = (event: DragEvent): { id: string; place: DropPlace } | null => {
    const rows = [...(listRef.current?.querySelectorAll<HTMLElement>(".workspace-session-row") ?? [])];
    if (rows.length === 0) return null;
    for (const row of rows) {
      const box = row.getBoundingClientRect();
      if (box.top + box.height / 2 > event.clientY) return { id: row.dataset.sessionId!, place: "before" };
      if (box.bottom >= event.clientY) return { id: row.dataset.sessionId!, place: "after" };
    }
    return { id: rows[rows.length - 1].dataset.sessionId!, place: "after" };
  };

  const onDragOver = (event: DragEvent) => {
    const id = draggedId(event);
    if (!id || !ids.includes(id)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    const place = placeOf(event);
    if (place?.id !== dropMark?.id || place?.place !== dropMark?.place) setDropMark(place);
  };

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    const id = draggedId(event);
    const place = placeOf(event);
    setDropMark(null);
    setDragged(null);
    draggedRef.current = null;
    if (!id || !place) return;
    const order = reorderSessionIds(ids, id, place.id, place.place);
    if (order) props.onReorder(order);
  };

  const classes = [
    "workspace-sidebar",
    props.open ? "is-open" : "",
    props.overlay ? "is-overlay" : "",
    resize.resizing ? "is-width-resizing" : "",
  ].filter(Boolean);
  const tabIndex = props.open ? 0 : -1;
  return (
    <aside
      className={classes.join(" ")}
      style={{ "--workspace-sidebar-width": `${resize.width}px` } as CSSProperties}
      aria-hidden={props.open ? undefined : true}
      inert={!props.open}
    >
      <div className="workspace-sidebar-titlebar" data-tolvek-drag-region="">
        <div className="workspace-brand">
          <span className="workspace-brand-icon" aria-hidden="true" />
          <span className="workspace-brand-name">Tolvek</span>
        </div>
        <PanelButton
          className="workspace-sidebar-panel-toggle"
          label={t("common.sessions")}
          onToggle={props.onToggle}
          icon={<PanelLeft size={16} aria-hidden="true" />}
          tabIndex={tabIndex}
        />
      </div>
      <button type="button" className="workspace-sidebar-new-session" tabIndex={tabIndex} onClick={props.onCreate}>
        <Plus size={16} aria-hidden="true" />
        <span>{t("prompter.menu.createNote")}</span>
      </button>
      <div
        ref={listRef}
        className="workspace-session-list"
        role="listbox"
        aria-multiselectable="true"
        aria-label={t("common.sessions")}
        onDragOver={onDragOver}
        onDragLeave={(event) => {
          if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDropMark(null);
        }}
        onDrop={onDrop}
      >
        <div className="workspace-tree-header" role="presentation">
          <h2>{t("common.sessions")}</h2>
        </div>
        {props.sessions.length === 0 && <p className="workspace-session-empty">{t("history.emptyTitle")}</p>}
        {props.sessions.map((session) => (
          <SessionRow
            key={session.id}
            session={session}
            active={props.shownId === session.id && !props.multiSelection}
            selected={props.multiSelection?.ids.has(session.id) ?? false}
            dragging={dragged === session.id}
            anyDragging={dragged !== null}
            drop={dropMark?.id === session.id ? dropMark.place : null}
            draggable={!props.multiSelection}
            tabIndex={tabIndex}
            handlers={handlers}
          />
        ))}
      </div>
      <footer className="workspace-sidebar-footer">{props.footer}</footer>
      <div className="workspace-sidebar-resizer" aria-hidden="true" {...resize.handleProps} />
    </aside>
  );
});
