// One autosaved field of a context's header: saves 600 ms after typing stops, settles when the
// field is left or the window flushes, and notices when the stored text changed elsewhere
// while the user was typing.

import { errorText } from "../../shared/command-error";

export const AUTOSAVE_DELAY_MS = 600;

export interface FieldSnapshot {
  text: string;
  dirty: boolean;
  /** The stored text that arrived from elsewhere while this field held unsaved typing. */
  theirs: string | null;
}

export interface FieldDeps {
  save(text: string, settle: boolean): Promise<unknown>;
  toastError(text: string): void;
  /** An empty title is never sent. */
  refuseEmpty?: boolean;
  setTimer?: (f: () => void, ms: number) => unknown;
  clearTimer?: (t: unknown) => void;
}

export class AutosaveField {
  private snap: FieldSnapshot;
  /** The stored text this field's typing started from. */
  private base: string;
  private timer: unknown = null;
  private saving: Promise<string | null> | null = null;
  private listeners = new Set<() => void>();

  constructor(
    stored: string,
    private deps: FieldDeps,
  ) {
    this.snap = { text: stored, dirty: false, theirs: null };
    this.base = stored;
  }

  get snapshot(): FieldSnapshot {
    return this.snap;
  }
  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  private set(patch: Partial<FieldSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** A new stored value arrived (a fresh head). */
  follow(stored: string): void {
    if (!this.snap.dirty) {
      this.base = stored;
      if (stored !== this.snap.text || this.snap.theirs !== null) this.set({ text: stored, theirs: null });
      return;
    }
    if (this.saving) return;
    if (stored !== this.base && stored !== this.snap.text) this.set({ theirs: stored });
  }

  type(text: string): void {
    this.set({ text, dirty: true });
    this.arm();
  }

  private arm(): void {
    const clear = this.deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
    const setT = this.deps.setTimer ?? ((f, ms) => setTimeout(f, ms));
    if (this.timer !== null) clear(this.timer);
    this.timer = setT(() => {
      this.timer = null;
      // While the user has not chosen between theirs and mine, only a settle saves.
      if (this.snap.theirs === null) void this.save(false);
    }, AUTOSAVE_DELAY_MS);
  }

  private cancelTimer(): void {
    const clear = this.deps.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
    if (this.timer !== null) clear(this.timer);
    this.timer = null;
  }

  /** Saves what was typed; resolves null when all is saved, else the failure's text. */
  async save(settle: boolean): Promise<string | null> {
    if (settle) this.cancelTimer();
    if (this.saving) {
      // Several callers may wait on one save; each looks again, so only one sends next.
      while (this.saving) await this.saving;
      if (!settle) return null;
    }
    if (!this.snap.dirty) return null;
    if (this.deps.refuseEmpty && this.snap.text.trim() === "") return null;
    const sent = this.snap.text;
    this.saving = (async () => {
      try {
        await this.deps.save(sent, settle);
      } catch (e) {
        const text = errorText(e);
        this.deps.toastError(text);
        return text;
      }
      return null;
    })();
    const failure = await this.saving;
    this.saving = null;
    if (failure !== null) return failure;
    this.base = sent;
    if (this.snap.text === sent) {
      this.set({ dirty: false, theirs: null });
      return null;
    }
    return settle ? this.save(true) : null;
  }

  /** Leaving the field. The title goes back to the stored text when left empty. */
  async leave(): Promise<string | null> {
    if (this.snap.theirs !== null) return null;
    if (this.deps.refuseEmpty && this.snap.text.trim() === "") {
      this.cancelTimer();
      this.set({ text: this.base, dirty: false });
      return null;
    }
    return this.save(true);
  }

  /** The flusher: saves mine whatever came from elsewhere, so nothing typed is lost. */
  flush(): Promise<string | null> {
    if (this.snap.theirs !== null) this.set({ theirs: null });
    return this.save(true);
  }

  keepMine(): Promise<string | null> {
    this.set({ theirs: null });
    return this.save(true);
  }

  useCurrent(): void {
    const theirs = this.snap.theirs;
    if (theirs === null) return;
    this.cancelTimer();
    this.base = theirs;
    this.set({ text: theirs, dirty: false, theirs: null });
  }
}
