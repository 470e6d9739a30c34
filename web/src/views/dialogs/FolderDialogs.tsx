import { useMemo, useState } from "react";
import { api } from "../../shared/api";
import { folderPath, moveRefusal } from "../../shared/helpers/folders";
import { toast } from "../../shared/toasts";
import type { Folder } from "../../shared/types";
import { app, useContextList, flushers, uiStore } from "../../main/hooks";
import { archiveFolderText, archivedFolderToast, folderContents, moveDestinations, notEmptyText } from "./logic";
import { Buttons, closeDialog, Field, Frame, useDialogAction } from "../../ui/Frame";
import { PickField, PickListBox, usePickList } from "../../ui/PickList";
import "./dialogs.css";

/** Expands the sidebar's path down to a folder. */
function expandTo(folders: readonly Folder[], id: string): void {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const chain: string[] = [];
  for (let f = byId.get(id); f && !chain.includes(f.id); f = f.parent_id ? byId.get(f.parent_id) : undefined) chain.push(f.id);
  uiStore.getState().openFolder(chain);
}

function NameForm(p: {
  title: string;
  description?: string;
  label: string;
  accessible: string;
  placeholder: string;
  initial: string;
  button: string;
  note?: string;
  maxLength?: number;
  submit: (name: string) => Promise<void>;
}) {
  const [name, setName] = useState(p.initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const go = async () => {
    const n = name.trim();
    if (n === "" || busy) return;
    setBusy(true);
    try {
      await p.submit(n);
      closeDialog();
    } catch (e) {
      setError((e as Error).message || "Something went wrong");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Frame
      title={p.title}
      description={p.description}
      testId="name-dialog"
      footer={
        <>
          <button type="button" onClick={closeDialog}>
            Cancel
          </button>
          <button type="button" className="qm-primary" disabled={name.trim() === "" || busy} onClick={() => void go()}>
            {p.button}
          </button>
        </>
      }
    >
      <Field label={p.label}>
        <input
          className="qm-input"
          aria-label={p.accessible}
          autoFocus
          onFocus={(e) => e.currentTarget.select()}
          maxLength={p.maxLength}
          placeholder={p.placeholder}
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void go();
            }
          }}
        />
      </Field>
      {p.note ? <p className="qm-muted">{p.note}</p> : null}
      {error ? (
        <p className="qm-form-error" role="alert">
          {error}
        </p>
      ) : null}
    </Frame>
  );
}

export function FolderNameDialog(p: { mode: "create" | "rename"; parentId?: string | null; folderId?: string; name?: string }) {
  const folders = useContextList((s) => s.folders);
  const rename = p.mode === "rename";
  const parent = !rename && p.parentId ? p.parentId : null;
  return (
    <NameForm
      title={rename ? "Rename folder" : parent ? "New subfolder" : "New folder"}
      description={parent ? `Inside ${folderPath(folders, parent)}` : undefined}
      label="Name"
      accessible="Folder name"
      placeholder="Learning, Personal, Marketing ideas…"
      initial={rename ? (p.name ?? "") : ""}
      maxLength={100}
      button={rename ? "Rename" : "Create"}
      note="Folders only group contexts so they are easier to find. Your notes stay in their contexts."
      submit={async (name) => {
        if (rename) {
          await api.folder.rename(p.folderId!, name);
          toast.info("Renamed.");
        } else {
          const f = await api.folder.create(parent ? { name, parent_id: parent } : { name });
          expandTo([...folders, f], f.id);
          toast.info(`Created “${f.name}”.`);
        }
      }}
    />
  );
}

export function NewContextInFolderDialog({ folderId, folderName }: { folderId: string; folderName: string }) {
  const folders = useContextList((s) => s.folders);
  const path = folderPath(folders, folderId) || folderName;
  return (
    <NameForm
      title="New context"
      description={`In ${path}`}
      label="Title"
      accessible="Title"
      placeholder="What are you thinking about?"
      initial=""
      button="Create"
      submit={async (title) => {
        const c = await api.context.create({ title, folder_id: folderId });
        expandTo(folders, folderId);
        closeDialog();
        await app.switchTo(c.id);
      }}
    />
  );
}

export function MoveToFolderDialog({ subject }: { subject: { kind: "folder" | "context"; id: string; label: string } }) {
  const { folders, contexts } = useContextList((s) => s);
  const [query, setQuery] = useState("");
  const [at, setAt] = useState(0);
  const folderId = contexts.find((c) => c.id === subject.id)?.folder_id ?? null;
  const dests = useMemo(() => {
    const move = subject.kind === "folder" ? ({ kind: "folder", id: subject.id } as const) : ({ kind: "context", id: subject.id, folderId } as const);
    return moveDestinations(folders, query).map((d) => ({ ...d, refusal: moveRefusal(folders, move, d.id) }));
  }, [folders, query, subject.kind, subject.id, folderId]);
  const list = usePickList({
    items: dests,
    label: "Folders",
    text: query,
    onText: setQuery,
    restart: true,
    highlighted: at,
    onHighlight: setAt,
    isDisabled: (d) => d.refusal !== null,
    onPick: async (d) => {
      if (await app.moveTo(subject, d.id)) closeDialog();
    },
  });
  return (
    <Frame title={subject.kind === "folder" ? "Move folder" : "Move to folder"} description={subject.label} testId="move-folder-dialog">
      <PickField pick={list} label="Search folders" placeholder="Search folders…" />
      <PickListBox
        pick={list}
        items={dests}
        className="qm-picker-list"
        itemKey={(d) => d.id ?? "top"}
        optionProps={(d) => ({ className: "qm-dest", style: { paddingLeft: 12 + 18 * d.level }, title: d.refusal ?? undefined, testId: "move-destination" })}
        render={(d) => (
          <>
            <span>{d.label}</span>
            {d.refusal === "It is already here" ? <span className="qm-chip">current</span> : d.refusal ? <span className="qm-muted"> {d.refusal}</span> : null}
          </>
        )}
        empty={folders.length === 0 ? <p className="qm-muted">No folders yet. Create one with the folder button above the list.</p> : null}
      />
    </Frame>
  );
}

export function DeleteFolderDialog({ folderId }: { folderId: string }) {
  const { folders, contexts } = useContextList((s) => s);
  const { busy, run } = useDialogAction();
  const folder = folders.find((f) => f.id === folderId);
  if (!folder) return null;
  const n = folderContents(folders, contexts, folderId);
  const path = folderPath(folders, folderId);
  if (n.folders === 0 && n.contexts === 0) {
    const remove = () => void run(() => api.folder.remove(folderId), `Deleted the empty folder “${folder.name}”.`);
    return (
      <Frame title="Delete this folder?" description={path} footer={<Buttons label="Delete folder" danger busy={busy} onConfirm={remove} />}>
        <p>It is empty, so deleting it removes only the folder. Nothing else is affected.</p>
      </Frame>
    );
  }
  return (
    <Frame
      title="This folder is not empty"
      description={path}
      footer={
        <>
          <button type="button" onClick={closeDialog}>
            Cancel
          </button>
          <button type="button" onClick={() => uiStore.getState().openDialog({ type: "archive-folder", folderId })}>
            Archive folder instead…
          </button>
        </>
      }
    >
      <p>{notEmptyText(n)}</p>
    </Frame>
  );
}

export function ArchiveFolderDialog({ folderId }: { folderId: string }) {
  const { folders, contexts } = useContextList((s) => s);
  const { busy, run } = useDialogAction();
  const folder = folders.find((f) => f.id === folderId);
  if (!folder) return null;
  const n = folderContents(folders, contexts, folderId);
  const archive = () =>
    void run(async () => {
      await flushers.saveAll();
      const r = await api.folder.archive(folderId);
      await app.dropActiveIfGone();
      toast.info(archivedFolderToast(folder.name, r?.contexts ?? 0));
    });
  return (
    <Frame title="Archive this folder?" description={folderPath(folders, folderId)} footer={<Buttons label="Archive" busy={busy} onConfirm={archive} />}>
      <p>{archiveFolderText(n)}</p>
    </Frame>
  );
}
