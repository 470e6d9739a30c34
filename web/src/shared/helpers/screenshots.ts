// Screenshots pasted from the clipboard into a composer or the capture bar become attachments.

import { readClipboardImage } from "../bridge";

const EXTENSIONS: Record<string, string> = {
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/gif": "gif",
  "image/webp": "webp",
  "image/bmp": "bmp",
};

const pad = (n: number) => String(n).padStart(2, "0");

/** The name an attachment gets: its own, unless that is missing or a generic "image.xyz". */
export function screenshotName(fileName: string | undefined, type: string, at: Date): string {
  if (fileName && !/^image\.[a-z]+$/i.test(fileName)) return fileName;
  const date = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
  const time = `${pad(at.getHours())}.${pad(at.getMinutes())}.${pad(at.getSeconds())}`;
  return `Screenshot ${date} ${time}.${EXTENSIONS[type] ?? "png"}`;
}

export interface PastedFile {
  name?: string;
  type: string;
  bytes(): Promise<Uint8Array>;
}

export interface PasteApi {
  put(bytes: Uint8Array): Promise<{ sha256: string }>;
  attach(contextId: string, sha256: string, name: string): Promise<unknown>;
}

/** The images of a paste, or null when it is an ordinary paste (it carries text, or no image). */
export function pastedImages(hasPlainText: boolean, files: readonly PastedFile[]): PastedFile[] | null {
  if (hasPlainText) return null;
  const images = files.filter((f) => f.type.startsWith("image/"));
  return images.length > 0 ? images : null;
}

/** A paste that carries nothing at all: WebKitGTK gives a page no image data, so the shell is asked. */
export const emptyPaste = (data: DataTransfer | null) => !data || (data.types.length === 0 && data.files.length === 0);

/** The picture the shell reads from the clipboard, named like a pasted screenshot; null without one. */
export async function clipboardPicture(): Promise<PastedFile | null> {
  const image = await readClipboardImage();
  return image ? { name: "image.png", type: image.type, bytes: async () => image.bytes } : null;
}

export async function attachPastedImages(
  contextId: string,
  images: readonly PastedFile[],
  io: PasteApi,
  now: () => Date = () => new Date(),
): Promise<unknown[]> {
  const refs: unknown[] = [];
  for (const img of images) {
    const { sha256 } = await io.put(await img.bytes());
    refs.push(await io.attach(contextId, sha256, screenshotName(img.name, img.type, now())));
  }
  return refs;
}
