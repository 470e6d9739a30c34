// Attaching files to a context: the shell's file-open dialog, then one command for the paths,
// and screenshots pasted from the clipboard.

import { api } from "../../shared/api";
import { openFileDialog } from "../../shared/bridge";
import { attachPastedImages, clipboardPicture, emptyPaste, pastedImages, type PastedFile } from "../../shared/helpers/screenshots";
import { runAndReport, toast } from "../../shared/toasts";

/** The dialog answers null (cancelled), one path or a list of them. */
export function chosenPaths(reply: unknown): string[] {
  if (typeof reply === "string") return reply === "" ? [] : [reply];
  if (Array.isArray(reply)) return reply.filter((p): p is string => typeof p === "string" && p !== "");
  return [];
}

export const attachedText = (n: number) => (n === 1 ? "Attached 1 file. Copied into your vault." : `Attached ${n} files. Copied into your vault.`);
export const screenshotsText = (n: number) => (n === 1 ? "Screenshot added" : `${n} screenshots added`);

export async function attachFiles(contextId: string): Promise<void> {
  await runAndReport(async () => {
    const paths = chosenPaths(await openFileDialog({ multiple: true }));
    if (paths.length === 0) return;
    await api.ref.addAttachments(contextId, paths);
    toast.info(attachedText(paths.length));
  });
}

export async function attachScreenshots(contextId: string, images: readonly PastedFile[]): Promise<void> {
  await runAndReport(async () => {
    const refs = await attachPastedImages(contextId, images, { put: (b) => api.blob.put(b), attach: (c, sha, name) => api.ref.attachBlob(c, sha, name) });
    toast.info(screenshotsText(refs.length));
  });
}

/** The images of a clipboard paste, or null for an ordinary paste (it carries text, or no image). */
export function clipboardImages(data: DataTransfer | null): PastedFile[] | null {
  if (!data) return null;
  const hasText = [...data.types].includes("text/plain");
  const files: PastedFile[] = [...data.files].map((f) => ({ name: f.name, type: f.type, bytes: async () => new Uint8Array(await f.arrayBuffer()) }));
  return pastedImages(hasText, files);
}

/**
 * Takes a paste of pictures over: those the page was given at once (answers true, and the caller
 * stops the paste), else, for an empty paste, the one the shell reads from the clipboard.
 * `target` names the context when there is a picture (null: none to attach to).
 */
export function takePastedPictures(data: DataTransfer | null, target: () => string | null): boolean {
  const images = clipboardImages(data);
  if (images) {
    const contextId = target();
    if (contextId) void attachScreenshots(contextId, images);
    return true;
  }
  if (!emptyPaste(data)) return false;
  void runAndReport(async () => {
    const image = await clipboardPicture();
    if (!image) return;
    const contextId = target();
    if (contextId) await attachScreenshots(contextId, [image]);
  });
  return false;
}
