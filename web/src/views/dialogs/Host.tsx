import { useUi, type Dialog } from "../../main/hooks";
import { workspace } from "../working";
import type { DeleteSubject } from "../archive";
import { ConnectDialog, DeleteContextDialog, DeleteThoughtDialog, FinishDialog, HistoryDialog, MoveNoteDialog, OpenBesideDialog } from "./ContextDialogs";
import { FileViewer, type RefLike } from "../files";
import { DeleteTasksDialog, FileCaptureDialog, MoveTasksDialog } from "./CaptureDialogs";
import type { TaskView } from "../inbox";
import { SettingsDialog } from "../settings";
import { ConvertDialog } from "../convert";
import { ContextAiDialog } from "./ContextAiDialog";
import { BuildPromptDialog, CheckpointDialog } from "./PromptDialogs";
import { DeleteArchivedDialog, DeleteArchivedTasksDialog } from "./ArchiveDialogs";
import { notebookDialog } from "../notebook";
import { ArchiveFolderDialog, DeleteFolderDialog, FolderNameDialog, MoveToFolderDialog, NewContextInFolderDialog } from "./FolderDialogs";

const str = (v: unknown) => (typeof v === "string" ? v : "");
const opt = (v: unknown) => (typeof v === "string" && v ? v : null);

function render(d: Dialog) {
  switch (d.type) {
    case "finish":
      return <FinishDialog contextId={str(d.contextId)} how={d.how as "completed"} />;
    case "delete-context":
      return <DeleteContextDialog contextId={str(d.contextId)} title={str(d.title)} />;
    case "history":
      return <HistoryDialog contextId={str(d.contextId)} />;
    case "move-note":
      return <MoveNoteDialog entryId={str(d.entryId)} label={str(d.label)} fromContextId={str(d.fromContextId)} />;
    case "open-beside":
      return <OpenBesideDialog open={(id) => workspace.openBeside(id)} />;
    case "link":
      return <ConnectDialog subject={d.subject as { type: string; id: string; label: string }} />;
    case "delete-thought":
      return (
        <DeleteThoughtDialog
          panel={str(d.panel)}
          contextId={str(d.contextId)}
          entryId={str(d.entryId)}
          next={(d.next as { id: string; cursor: string | null } | null) ?? null}
          label={str(d.label)}
          below={Number(d.below) || 0}
          answersKept={Number(d.answersKept) || 0}
        />
      );
    case "folder-name":
      return <FolderNameDialog mode={d.mode as "create"} parentId={d.parentId as string | null} folderId={str(d.folderId)} name={str(d.name)} />;
    case "new-context-in-folder":
      return <NewContextInFolderDialog folderId={str(d.folderId)} folderName={str(d.folderName)} />;
    case "move-to-folder":
      return <MoveToFolderDialog subject={d.subject as { kind: "folder"; id: string; label: string }} />;
    case "delete-folder":
      return <DeleteFolderDialog folderId={str(d.folderId)} />;
    case "archive-folder":
      return <ArchiveFolderDialog folderId={str(d.folderId)} />;
    case "delete-tasks":
      return <DeleteTasksDialog ids={d.ids as string[]} count={Number(d.count) || 0} />;
    case "move-tasks":
      return <MoveTasksDialog ids={d.ids as string[]} />;
    case "view-file":
      return <FileViewer file={d.file as RefLike} />;
    case "file-capture":
      return <FileCaptureDialog capture={d.capture as TaskView} />;
    case "view-checkpoint":
      return <CheckpointDialog id={str(d.id)} />;
    case "build-prompt":
      return <BuildPromptDialog thoughts={str(d.thoughts)} />;
    case "convert":
      return <ConvertDialog contextId={opt(d.contextId)} notebookId={opt(d.notebookId)} conversionId={opt(d.conversionId)} />;
    case "context-ai":
      return <ContextAiDialog contextId={str(d.contextId)} title={str(d.title)} />;
    case "settings":
      return <SettingsDialog section={typeof d.section === "string" ? d.section : null} />;
    case "delete-archived":
      return <DeleteArchivedDialog subject={d.subject as DeleteSubject} contexts={Number(d.contexts) || 0} folders={Number(d.folders) || 0} />;
    case "delete-archived-tasks":
      return <DeleteArchivedTasksDialog ids={(d.ids as string[]) ?? []} label={str(d.label)} />;
    default:
      return notebookDialog(d);
  }
}

/** Shows the one dialog the UI store asks for; each closes itself through the store. */
export function DialogHost() {
  const d = useUi((s) => s.dialog);
  if (!d) return null;
  return <div key={JSON.stringify(d)}>{render(d)}</div>;
}
