export { deleteArchivedText, deleteArchivedTitle, deletedArchivedTasksText, deletedArchivedText } from "./logic";
export type { DeleteSubject } from "./logic";
export { ArchiveView } from "./ArchiveView";
