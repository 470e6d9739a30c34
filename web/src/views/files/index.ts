export { attachFiles, takePastedPictures } from "./attach";
export { FileRow, FileViewer } from "./FileRow";
export type { RefLike } from "./files";
export { FilesLinks } from "./FilesLinks";
export { DropOverlay, useFileDrops } from "./DropOverlay";
