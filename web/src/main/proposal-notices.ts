// The proposals from AI apps that wait unseen, and the unread count of each context, as the
// bell and the context list show them. Read shortly after the window starts and after each
// change of the Knowledge stamp, since every change to a proposal raises it.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { ContextListStore } from "./context-list-store";
import type { ProposalSummary as ProposalNotice, UnreadCount } from "../shared/conversion-types";

export type { ProposalNotice };

export interface NoticeState {
  notices: ProposalNotice[];
  /** Context id -> unread proposals that draw on it. */
  counts: Record<string, number>;
}

export type NoticeStore = StoreApi<NoticeState>;

export const createNoticeStore = (): NoticeStore => createStore<NoticeState>(() => ({ notices: [], counts: {} }));

export interface NoticeReads {
  notices(): Promise<ProposalNotice[]>;
  unreadCounts(): Promise<UnreadCount[]>;
}

export const NOTICE_DELAY_MS = 250;

/** Reads both lists together; each replaces what is held only when it differs. Failures change nothing. */
export async function refreshNotices(store: NoticeStore, reads: NoticeReads): Promise<void> {
  let replies: [ProposalNotice[], UnreadCount[]];
  try {
    replies = await Promise.all([reads.notices(), reads.unreadCounts()]);
  } catch {
    return;
  }
  const notices = Array.isArray(replies[0]) ? replies[0] : [];
  const counts: Record<string, number> = {};
  for (const r of Array.isArray(replies[1]) ? replies[1] : []) counts[r.context_id] = r.unread;
  const held = store.getState();
  const next: Partial<NoticeState> = {};
  if (JSON.stringify(held.notices) !== JSON.stringify(notices)) next.notices = notices;
  if (JSON.stringify(held.counts) !== JSON.stringify(counts)) next.counts = counts;
  if (next.notices || next.counts) store.setState(next);
}

/** Reads the notices 250 ms after now and after each move of the Knowledge stamp; answers the stop. */
export function followNotices(store: NoticeStore, list: ContextListStore, reads: NoticeReads): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const soon = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void refreshNotices(store, reads);
    }, NOTICE_DELAY_MS);
  };
  soon();
  let stamp = list.getState().stamps.knowledge;
  const off = list.subscribe((s) => {
    if (s.stamps.knowledge === stamp) return;
    stamp = s.stamps.knowledge;
    soon();
  });
  return () => {
    off();
    if (timer) clearTimeout(timer);
  };
}
