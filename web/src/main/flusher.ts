// Save-now routines registered by views that hold unsaved edits. Everything that takes the
// window's content away (quit, hiding, switching, archiving, deleting) runs them first.

import { errorText } from "../shared/command-error";

/** Resolves null when all was saved, a text when something could not be; may also fail. */
export type Flusher = () => Promise<string | null>;

export interface FlushResult {
  failed: number;
  message: string | null;
}

export class FlusherRegistry {
  private routines = new Set<Flusher>();

  register(f: Flusher): () => void {
    this.routines.add(f);
    return () => {
      this.routines.delete(f);
    };
  }

  async saveAll(): Promise<FlushResult> {
    const outcomes = await Promise.allSettled([...this.routines].map((f) => f()));
    let failed = 0;
    let message: string | null = null;
    for (const o of outcomes) {
      const text = o.status === "rejected" ? errorText(o.reason) : o.value;
      if (text === null || text === undefined) continue;
      failed++;
      message ??= text;
    }
    return { failed, message };
  }
}

export const flushers = new FlusherRegistry();
