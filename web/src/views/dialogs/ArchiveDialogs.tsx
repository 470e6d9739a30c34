// Deleting from the Archive: an archived context or folder, and archived Inbox tasks.

import { useState } from "react";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { toast } from "../../shared/toasts";
import { deleteArchivedText, deleteArchivedTitle, deletedArchivedTasksText, deletedArchivedText, type DeleteSubject } from "../archive";
import { Buttons, closeDialog, Frame, useDialogAction } from "../../ui/Frame";

export function DeleteArchivedDialog({ subject, contexts, folders }: { subject: DeleteSubject; contexts: number; folders: number }) {
  const [busy, setBusy] = useState(false);
  const del = async () => {
    setBusy(true);
    try {
      const r = await (subject.kind === "folder" ? api.archive.deleteFolder(subject.id) : api.archive.deleteContext(subject.id));
      toast.info(deletedArchivedText(subject, Number(r?.contexts) || 0));
      closeDialog();
    } catch (e) {
      toast.error(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Frame
      title={deleteArchivedTitle(subject.kind)}
      description={subject.label}
      testId="delete-archived-dialog"
      footer={<Buttons label="Delete permanently" danger busy={busy} onConfirm={() => void del()} />}
    >
      <p>{deleteArchivedText(subject, contexts, folders)}</p>
      <p className="qm-muted">
        Quillmere never erases anything outright: the notes, files and checkpoints are kept out of sight, and each context can be brought back from Settings → Recently deleted (it returns to the
        Archive).
      </p>
    </Frame>
  );
}

export function DeleteArchivedTasksDialog({ ids, label }: { ids: string[]; label: string }) {
  const { busy, run } = useDialogAction();
  const del = () => void run(async () => toast.info(deletedArchivedTasksText(Number(await api.capture.remove(ids)) || 0)));
  return (
    <Frame
      title={ids.length > 1 ? `Delete ${ids.length} tasks?` : "Delete this task?"}
      description={label}
      testId="delete-archived-tasks-dialog"
      footer={<Buttons label="Delete" danger busy={busy} onConfirm={del} />}
    >
      <p>{ids.length > 1 ? "Subtasks are included. They disappear from the Archive and from search." : "Subtasks are included. It disappears from the Archive and from search."}</p>
      <p className="qm-muted">Quillmere never erases anything outright: deleted tasks can be brought back from Settings → Recently deleted (they return to the Archive).</p>
    </Frame>
  );
}
