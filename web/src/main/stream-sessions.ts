// The seam to the stream sessions of the context panels. Until those exist no context is ever
// loaded, so nothing about an open context goes stale; the panels install themselves here.

import type { ApplyContext } from "./invalidation";

export interface StreamSessions {
  /** What the invalidation rules need, taken from the primary session when it is loaded. */
  applyContext(childrenOf: (contextId: string) => string[]): ApplyContext;
  /** Whether a primary session is open. */
  isOpen(): boolean;
  dropAll(): void;
  forget(contextIds: Iterable<string>): void;
  reloadOpen(): Promise<void>;
  reloadWindow(): Promise<void>;
  fetchThreads(ids: string[]): Promise<void>;
  fetchHead(): Promise<void>;
}

export const noStreamSessions: StreamSessions = {
  applyContext: (childrenOf) => ({
    openId: null,
    hasEntry: () => false,
    linkedEntries: () => [],
    headMentions: () => false,
    childrenOf,
    filtered: false,
  }),
  isOpen: () => false,
  dropAll: () => undefined,
  forget: () => undefined,
  reloadOpen: async () => undefined,
  reloadWindow: async () => undefined,
  fetchThreads: async () => undefined,
  fetchHead: async () => undefined,
};
