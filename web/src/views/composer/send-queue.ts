// The composer's writes, one at a time and in the order their Enters were pressed. The field
// empties at each Enter, so a person types on while earlier thoughts are still being stored:
// every Enter's text waits its turn here instead of being ignored.

import { errorText } from "../../shared/command-error";
import type { Sent } from "./compose";

export interface Queued extends Sent {
  contextId: string;
}

export interface SendQueueDeps {
  write(item: Queued): Promise<void>;
  /**
   * A write failed: `failed` is the item that failed followed by those still waiting, which are
   * not tried (their order must hold); they go back to the person together.
   */
  failed(items: Queued[], error: unknown): void;
  /** Called when the queue has run dry. */
  idle?(): void;
}

export interface SendQueue {
  push(item: Queued): void;
  /** Items waiting or being written. */
  readonly size: number;
  /**
   * Resolves once the queue has run dry: null when every item was written, else the text of the
   * failure that handed them back. At once (null) when nothing waits.
   */
  settled(): Promise<string | null>;
}

export function createSendQueue(deps: SendQueueDeps): SendQueue {
  const waiting: Queued[] = [];
  let running = false;
  let waiters: Array<(failure: string | null) => void> = [];

  const run = async () => {
    running = true;
    let failure: string | null = null;
    while (waiting.length > 0) {
      const item = waiting[0]!;
      try {
        await deps.write(item);
        waiting.shift();
      } catch (e) {
        const back = waiting.splice(0, waiting.length);
        failure ??= errorText(e);
        deps.failed(back, e);
      }
    }
    running = false;
    const done = waiters;
    waiters = [];
    for (const w of done) w(failure);
    deps.idle?.();
  };

  return {
    push(item) {
      waiting.push(item);
      if (!running) void run();
    },
    get size() {
      return waiting.length;
    },
    settled() {
      if (!running) return Promise.resolve(null);
      return new Promise((resolve) => waiters.push(resolve));
    },
  };
}
