// The capture bar's voice recorder: one recording at a time, held until it is sent or
// discarded. The bar stays up while recording (sticky), and a recording stops by itself at
// ten minutes.

import { couldNotRecord, TEXT } from "./texts";

export const MAX_RECORDING_MS = 600_000;
export const FORMATS = ["audio/webm;codecs=opus", "audio/webm", "audio/ogg;codecs=opus"];

export interface HeldRecording {
  data: Blob;
  ms: number;
  type: string;
  url: string;
}

export type RecorderState = "idle" | "starting" | "recording";

export interface RecorderSnapshot {
  state: RecorderState;
  elapsed: number;
  held: HeldRecording | null;
  error: string | null;
}

/** What the recorder needs of the browser; the page passes the real ones. */
export interface MediaPort {
  available(): boolean;
  getMicrophone(): Promise<MediaStream>;
  supported(type: string): boolean;
  makeRecorder(stream: MediaStream, type: string | null): MediaRecorder;
  objectUrl(b: Blob): string;
  revoke(url: string): void;
  now(): number;
  setSticky(on: boolean): void;
}

export function browserMedia(setSticky: (on: boolean) => void): MediaPort {
  return {
    available: () =>
      typeof navigator !== "undefined" && !!navigator.mediaDevices?.getUserMedia && typeof MediaRecorder !== "undefined",
    getMicrophone: () => navigator.mediaDevices.getUserMedia({ audio: true }),
    supported: (t) => MediaRecorder.isTypeSupported(t),
    makeRecorder: (s, t) => (t ? new MediaRecorder(s, { mimeType: t }) : new MediaRecorder(s)),
    objectUrl: (b) => URL.createObjectURL(b),
    revoke: (u) => URL.revokeObjectURL(u),
    now: () => Date.now(),
    setSticky,
  };
}

/** The text of a failure to start, by the error's name. */
export function startFailure(e: unknown): string {
  const name = (e as { name?: string } | null)?.name ?? "";
  if (name === "NotAllowedError" || name === "SecurityError") return TEXT.micBlocked;
  if (name === "NotFoundError" || name === "OverconstrainedError") return TEXT.noMic;
  const message = (e as { message?: string } | null)?.message ?? String(e);
  return couldNotRecord(message);
}

export class VoiceRecorder {
  private snap: RecorderSnapshot = { state: "idle", elapsed: 0, held: null, error: null };
  private listeners = new Set<() => void>();
  private recorder: MediaRecorder | null = null;
  private stream: MediaStream | null = null;
  private chunks: Blob[] = [];
  private startedAt = 0;
  private cancelled = false;
  private ticker: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly media: MediaPort) {}

  get snapshot(): RecorderSnapshot {
    return this.snap;
  }

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private set(p: Partial<RecorderSnapshot>): void {
    this.snap = { ...this.snap, ...p };
    for (const l of this.listeners) l();
  }

  get held(): HeldRecording | null {
    return this.snap.held;
  }

  get busy(): boolean {
    return this.snap.state !== "idle";
  }

  start(): void {
    void this.begin();
  }

  private async begin(): Promise<void> {
    if (this.snap.state !== "idle") return;
    if (!this.media.available()) {
      this.set({ error: TEXT.noRecorder });
      return;
    }
    this.discard();
    this.set({ state: "starting", error: null, elapsed: 0 });
    this.media.setSticky(true);
    try {
      this.stream = await this.media.getMicrophone();
      const type = FORMATS.find((t) => this.media.supported(t)) ?? null;
      const rec = this.media.makeRecorder(this.stream, type);
      this.recorder = rec;
      this.chunks = [];
      this.cancelled = false;
      rec.ondataavailable = (e) => {
        if (e.data && e.data.size > 0) this.chunks.push(e.data);
      };
      rec.onstop = () => this.finished(rec);
      rec.start(250);
      this.startedAt = this.media.now();
      this.set({ state: "recording" });
      this.ticker = setInterval(() => {
        const elapsed = this.media.now() - this.startedAt;
        this.set({ elapsed });
        if (elapsed > MAX_RECORDING_MS) this.stop();
      }, 200);
    } catch (e) {
      this.release();
      this.media.setSticky(false);
      this.set({ state: "idle", error: startFailure(e) });
    }
  }

  stop(): void {
    if (this.recorder && this.recorder.state !== "inactive") this.recorder.stop();
  }

  /** Stops and throws away a running recording; discards a held one. */
  cancel(): void {
    if (this.recorder && this.recorder.state !== "inactive") {
      this.cancelled = true;
      this.recorder.stop();
    }
    this.discard();
  }

  discard(): void {
    const held = this.snap.held;
    if (held) {
      this.media.revoke(held.url);
      this.set({ held: null });
    }
  }

  /** Takes the held recording away for sending. */
  take(): HeldRecording | null {
    const held = this.snap.held;
    if (held) this.set({ held: null });
    return held;
  }

  clearError(): void {
    if (this.snap.error) this.set({ error: null });
  }

  private release(): void {
    if (this.ticker) clearInterval(this.ticker);
    this.ticker = null;
    for (const t of this.stream?.getTracks() ?? []) t.stop();
    this.stream = null;
  }

  private finished(rec: MediaRecorder): void {
    const ms = this.media.now() - this.startedAt;
    this.release();
    this.recorder = null;
    let held: HeldRecording | null = null;
    if (!this.cancelled && this.chunks.length > 0) {
      const type = rec.mimeType || "audio/webm";
      const data = new Blob(this.chunks, { type });
      held = { data, ms, type, url: this.media.objectUrl(data) };
    }
    this.chunks = [];
    this.media.setSticky(false);
    this.set({ state: "idle", elapsed: 0, held });
  }
}
