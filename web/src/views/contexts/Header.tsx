import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { BookOpenText, MoreHorizontal } from "lucide-react";
import { api } from "../../shared/api";
import { useEnvironment } from "../../shared/environment";
import { CHECKPOINT_KIND_LABELS, FINISHED_LABELS } from "../../shared/helpers/labels";
import { folderPath } from "../../shared/helpers/folders";
import { countNoun, fullDateTime, relativeTime } from "../../shared/helpers/time";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { applyAppearance, WRAP_KEY } from "../../shared/theme";
import { readKey, writeKey } from "../../shared/storage";
import { toast } from "../../shared/toasts";
import { app, useContextList, flushers, uiStore, useShortcut } from "../../main/hooks";
import { AutosaveField } from "./autosave";
import { attachFiles, FilesLinks } from "../files";
import type { ContextHead } from "../stream";
import { FEATURES } from "../../shared/not-built";
import { readAiSetting, useAiSetting } from "../convert";
import { startPromptSelection } from "../prompt";
import { notebooks } from "../notebook";
import { ContextNotebooks, ContextProposals } from "./ContextLists";
import { ContextConnections } from "./Connections";
import { Menu, MenuItem, MenuSeparator } from "../../ui/Menu";
import "./header.css";


const wrapOn = () => readKey(WRAP_KEY) !== "off";

type FieldName = "title" | "next_action" | "current_state";

function useAutosave(contextId: string, field: FieldName, stored: string): AutosaveField {
  const f = useMemo(
    () =>
      new AutosaveField(stored, {
        refuseEmpty: field === "title",
        toastError: (t) => toast.error(t),
        save: (text, settle) => api.context.autosave(contextId, { [field]: text }, settle),
      }),
    // A new field for each context; the stored value follows below.
    [contextId, field],
  );
  useEffect(() => f.follow(stored), [f, stored]);
  useEffect(() => {
    const off = flushers.register(() => f.flush());
    return () => {
      off();
      void f.flush();
    };
  }, [f]);
  return f;
}

function useField(f: AutosaveField) {
  return useSyncExternalStore(
    (l) => f.subscribe(l),
    () => f.snapshot,
  );
}

function ConflictBar({ f, label }: { f: AutosaveField; label: string }) {
  const s = useField(f);
  if (s.theirs === null) return null;
  return (
    <div className="qm-conflict" role="alert">
      <span>
        {label} changed elsewhere while you were typing: “{s.theirs}”.
      </span>
      <button type="button" onClick={() => void f.keepMine()}>
        Keep mine
      </button>
      <button type="button" onClick={() => f.useCurrent()}>
        Use the current version
      </button>
    </div>
  );
}

function TitleField({ f }: { f: AutosaveField }) {
  const s = useField(f);
  return (
    <input
      className="qm-title-field"
      aria-label="Title"
      data-testid="header-title"
      title={s.text}
      value={s.text}
      onChange={(e) => f.type(e.target.value)}
      onBlur={() => void f.leave()}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          (e.target as HTMLInputElement).blur();
        }
      }}
    />
  );
}

function LineField({ f, label, placeholder, show, testId }: { f: AutosaveField; label: string; placeholder: string; show: boolean; testId: string }) {
  const s = useField(f);
  const [focused, setFocused] = useState(false);
  if (!show && !focused && s.text === "") return null;
  return (
    <label className="qm-line-field">
      <span>{label}</span>
      <input
        value={s.text}
        placeholder={placeholder}
        data-testid={testId}
        onFocus={() => setFocused(true)}
        onChange={(e) => f.type(e.target.value.replace(/\r?\n/g, " "))}
        onBlur={() => {
          setFocused(false);
          void f.leave();
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            (e.target as HTMLInputElement).blur();
          }
        }}
      />
    </label>
  );
}

function ResumeCard({ head }: { head: ContextHead }) {
  const [hidden, setHidden] = useState(false);
  const r = head.resume;
  const planned = head.context.next_action || r?.planned || "";
  if (!r || hidden) return null;
  if (!r.checkpoint.note && !planned && r.new_notes === 0) return null;
  const kind = CHECKPOINT_KIND_LABELS[r.checkpoint.kind] ?? r.checkpoint.kind;
  return (
    <div className="qm-resume">
      <p title={fullDateTime(r.checkpoint.created_at)}>
        Where you left off · {kind} · {relativeTime(r.checkpoint.created_at)}
      </p>
      {r.checkpoint.note ? <p>“{r.checkpoint.note}”</p> : null}
      <p>
        {planned ? `You planned: ${planned} · ` : ""}
        {r.new_notes > 0 ? `${countNoun(r.new_notes, "note")} since` : "nothing new since"}
      </p>
      <button type="button" onClick={() => setHidden(true)}>
        Hide
      </button>
    </div>
  );
}

export interface HeaderProps {
  head: ContextHead;
  details: boolean;
  reader: boolean;
  onToggleDetails(): void;
  onToggleReader(): void;
  /** The Filters button, when the filter bar has anything to show. */
  filters?: ReactNode;
  /** The stream shows only the thoughts linked to notebooks. */
  notebooksFilter?: boolean;
  onToggleNotebooksFilter?(): void;
}

export function Header({ head, details, reader, onToggleDetails, onToggleReader, filters, notebooksFilter = false, onToggleNotebooksFilter }: HeaderProps) {
  const ctx = head.context;
  const folders = useContextList((s) => s.folders);
  const tutorial = useEnvironment((s) => s.env?.tutorial ?? false);
  const title = useAutosave(ctx.id, "title", ctx.title);
  const next = useAutosave(ctx.id, "next_action", ctx.next_action ?? "");
  const state = useAutosave(ctx.id, "current_state", ctx.current_state ?? "");
  const aiOn = !!useAiSetting(ctx.id)?.enabled;
  const readerKey = useShortcut("readerToggle");
  const [wrap, setWrap] = useState(wrapOn);

  useEffect(() => {
    if (FEATURES.ai) void readAiSetting(ctx.id);
  }, [ctx.id]);

  const path = ctx.folder_id ? folderPath(folders, ctx.folder_id) : "";
  const finished = ctx.finished ? FINISHED_LABELS[ctx.finished] : null;
  const open = (dialog: Record<string, unknown> & { type: string }) => {
    uiStore.getState().openDialog(dialog);
  };
  const extras = head.children.length + head.links.length + head.references.filter((r) => r.kind !== "attachment").length;

  return (
    <header className="qm-ctx-header">
      {path || head.parent ? (
        <p className="qm-identity">
          {path ? <span title={`Folder: ${path}`}>{path}</span> : null}
          {path && head.parent ? <span> · </span> : null}
          {head.parent ? (
            <button type="button" className="qm-link" title={`Part of ${head.parent.title}`} onClick={() => void app.switchTo(head.parent!.id)}>
              {head.parent.title}
            </button>
          ) : null}
          <span> /</span>
        </p>
      ) : null}
      <div className="qm-title-row">
        <TitleField f={title} />
        {finished ? <span className="qm-badge qm-finished-badge">● {finished.label}</span> : null}
        {filters}
        <button
          type="button"
          className="qm-icon-btn"
          aria-pressed={reader}
          title={
            reader
              ? `Reader mode is on (${showInAppShortcut(readerKey, isMac())}). Up and Down move between thoughts`
              : `Read with the keyboard (${showInAppShortcut(readerKey, isMac())})`
          }
          aria-label="Reader mode"
          onClick={(e) => {
            onToggleReader();
            if (!reader) (e.currentTarget as HTMLButtonElement).blur();
          }}
        >
          <BookOpenText size={16} aria-hidden />
        </button>
        <div className="qm-menu-anchor">
          <Menu
            className="qm-menu-right"
            closeOnLeave
            trigger={
              <button type="button" className="qm-icon-btn" aria-label="Context actions" title="Context actions">
                <MoreHorizontal size={16} aria-hidden />
              </button>
            }
          >
            <MenuItem
              onSelect={() => {
                startPromptSelection(ctx.id);
              }}
            >
              Build prompt…
            </MenuItem>
            {FEATURES.ai ? (
              <>
                <MenuItem onSelect={() => open({ type: "convert", contextId: ctx.id })}>
                  Convert to notebook…
                </MenuItem>
                <MenuItem onSelect={() => open({ type: "context-ai", contextId: ctx.id, title: ctx.title })}>
                  {aiOn ? "AI is on for this context…" : "Turn AI on for this context…"}
                </MenuItem>
              </>
            ) : null}
            <MenuSeparator />
            {FEATURES.notebooks ? (
              <>
            <MenuItem
              onSelect={() => {
                void notebooks.create(null);
              }}
            >
              New notebook
            </MenuItem>
            <MenuItem onSelect={() => open({ type: "notebook-picker" })}>
              Open a notebook…
            </MenuItem>
              </>
            ) : null}
            <MenuItem onSelect={() => void attachFiles(ctx.id)}>
              Attach files…
            </MenuItem>
            <MenuItem onSelect={() => onToggleDetails()}>
              {details ? "Hide details" : "Show details"}
              {extras > 0 ? <span className="qm-count">{extras}</span> : null}
            </MenuItem>
            <MenuItem onSelect={() => open({ type: "history", contextId: ctx.id })}>
              Edit history
            </MenuItem>
            <MenuItem onSelect={() => open({ type: "link", subject: { type: "context", id: ctx.id, label: ctx.title } })}>
              Connect to…
            </MenuItem>
            <MenuItem
              onSelect={() => {
                writeKey(WRAP_KEY, wrap ? "off" : "on");
                applyAppearance();
                setWrap(wrapOn());
              }}
            >
              {wrap ? "Do not wrap long lines" : "Wrap long lines"}
            </MenuItem>
            <MenuItem onSelect={() => open({ type: "move-to-folder", subject: { kind: "context", id: ctx.id, label: ctx.title } })}>
              Move to folder…
            </MenuItem>
            <MenuSeparator />
            {ctx.finished ? (
              <MenuItem onSelect={() => open({ type: "finish", contextId: ctx.id, how: "reopen" })}>
                Reopen…
              </MenuItem>
            ) : (
              <>
                <MenuItem onSelect={() => open({ type: "finish", contextId: ctx.id, how: "completed" })}>
                  Complete…
                </MenuItem>
                <MenuItem onSelect={() => open({ type: "finish", contextId: ctx.id, how: "abandoned" })}>
                  Abandon…
                </MenuItem>
              </>
            )}
            <MenuItem onSelect={() => void app.archiveContext(ctx.id, ctx.title)}>
              Archive
            </MenuItem>
            <MenuItem danger onSelect={() => open({ type: "delete-context", contextId: ctx.id, title: ctx.title })}>
              Delete context…
            </MenuItem>
          </Menu>
        </div>
      </div>
      <ConflictBar f={title} label="The title" />
      <div className="qm-meta-row">
        <ContextNotebooks contextId={ctx.id} linked={head.filter_counts.notebooks} filterOn={notebooksFilter} onToggleFilter={() => onToggleNotebooksFilter?.()} />
        <ContextProposals contextId={ctx.id} />
      </div>
      {tutorial ? null : (
        <>
          <LineField f={next} label="Next" placeholder="optional · what you'll do next" show={details} testId="header-next" />
          <ConflictBar f={next} label="Next" />
          <LineField f={state} label="State" placeholder="optional · where things stand" show={details} testId="header-state" />
          <ConflictBar f={state} label="State" />
        </>
      )}
      <ResumeCard key={ctx.id} head={head} />
      {details ? (
        <div className="qm-details">
          {head.children.length ? (
            <div className="qm-chips">
              {head.children.map((c) => (
                <button key={c.id} type="button" className="qm-chip" onClick={() => void app.switchTo(c.id)}>
                  {c.finished ? "● " : ""}
                  {c.title}
                </button>
              ))}
            </div>
          ) : null}
          <ContextConnections contextId={ctx.id} links={head.links} />
          <FilesLinks refs={head.references.filter((r) => r.kind !== "attachment")} />
          <p className="qm-muted">Last worked on {relativeTime(ctx.last_active_at)}</p>
        </div>
      ) : null}
    </header>
  );
}
