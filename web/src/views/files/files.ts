// A context's references as the window shows them: which are pictures, at what size, how their
// byte counts read, and the window's one cache of thumbnails.

export interface RefLike {
  id: string;
  kind: string;
  title: string;
  locator: string;
  mime: string | null;
  size: number | null;
  width?: number | null;
  height?: number | null;
  thumb_w?: number | null;
  thumb_h?: number | null;
  rev?: number;
  updated_at?: number;
}

/** Pictures get a thumbnail; SVG is drawn by no one here, so it stays a plain file. */
export const isImage = (mime: string | null | undefined) => !!mime && mime.startsWith("image/") && mime !== "image/svg+xml";

const BOX_W = 360;
const BOX_H = 260;

/** A thumbnail's size on screen: its own (320 × 200 when unknown), scaled down to fit 360 × 260, never up. */
export function pictureSize(w: number | null | undefined, h: number | null | undefined): { width: number; height: number } {
  const known = typeof w === "number" && typeof h === "number" && w > 0 && h > 0;
  const [tw, th] = known ? [w, h] : [320, 200];
  const scale = Math.min(1, BOX_W / tw, BOX_H / th);
  return { width: Math.round(tw * scale), height: Math.round(th * scale) };
}

export function sizeText(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** "{width}×{height} · {size}", each part only when known. */
export function dimensionsText(r: Pick<RefLike, "width" | "height" | "size">): string {
  const parts: string[] = [];
  if (typeof r.width === "number" && typeof r.height === "number" && r.width > 0 && r.height > 0) parts.push(`${r.width}×${r.height}`);
  const s = sizeText(r.size);
  if (s) parts.push(s);
  return parts.join(" · ");
}

// --- The thumbnail cache ---

export interface ThumbnailIo {
  /** The JPEG's bytes; empty when the file has no thumbnail. */
  load(id: string): Promise<Uint8Array>;
  toUrl(bytes: Uint8Array): string;
  release(url: string): void;
}

interface Entry {
  /** The image address, once loaded; null when there is none. */
  url: Promise<string | null>;
  settled: string | null | undefined;
  holders: Set<object>;
  idleSince: number;
}

export const IDLE_KEPT = 48;

/**
 * One per window. Rows hold the thumbnails they show; thumbnails no row holds stay for a while
 * in case the row comes back (scrolling up again), at most 48 of them, the longest idle going
 * first with their image addresses released.
 */
export class ThumbnailCache {
  private entries = new Map<string, Entry>();
  private clock = 0;
  constructor(private io: ThumbnailIo) {}

  /** The image address for a row that shows it (null: there is none); the row holds it until release. */
  acquire(id: string, holder: object): Promise<string | null> {
    let e = this.entries.get(id);
    if (!e) {
      const entry: Entry = { url: Promise.resolve(null), settled: undefined, holders: new Set(), idleSince: 0 };
      entry.url = this.io.load(id).then(
        (bytes) => (bytes.length > 0 ? this.io.toUrl(bytes) : null),
        () => null,
      );
      entry.url.then((u) => {
        entry.settled = u;
        // Dropped while loading: nobody can release it later.
        if (this.entries.get(id) !== entry && u) this.io.release(u);
      });
      this.entries.set(id, entry);
      e = entry;
    }
    e.holders.add(holder);
    return e.url;
  }

  release(id: string, holder: object): void {
    const e = this.entries.get(id);
    if (!e || !e.holders.delete(holder) || e.holders.size > 0) return;
    e.idleSince = ++this.clock;
    this.trim();
  }

  /** Forgets one reference's thumbnail (the file was removed or replaced). */
  forget(id: string): void {
    const e = this.entries.get(id);
    if (!e) return;
    this.entries.delete(id);
    if (e.settled) this.io.release(e.settled);
  }

  get idleCount(): number {
    let n = 0;
    for (const e of this.entries.values()) if (e.holders.size === 0) n++;
    return n;
  }

  get size(): number {
    return this.entries.size;
  }

  private trim(): void {
    const idle = [...this.entries.entries()].filter(([, e]) => e.holders.size === 0).sort((a, b) => a[1].idleSince - b[1].idleSince);
    for (let i = 0; i < idle.length - IDLE_KEPT; i++) this.forget(idle[i]![0]);
  }
}
