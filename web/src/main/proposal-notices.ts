// The proposals from AI apps that wait unseen, and the unread count of each context, as the
// bell and the context list show them. Read shortly after the window starts and after each
// change of the Knowledge stamp, since every change to a proposal raises it.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { ProposalContext } from "../shared/types";
import type { ContextListStore } from "./context-list-store";

export interface ProposalNotice {
  id: string;
  title: string;
  client: string;
  status: string;
  unread: boolean;
  archived: boolean;
  sections: number;
  preview: string;
  updates: boolean;
  origin_context_id: string | null;
  origin_context_title: string | null;
  notebook_id: string | null;
  created_at: number;
  contexts: ProposalContext[];
}

export interface NoticeState {
  notices: ProposalNotice[];
  /** Context id -> unread proposals that draw on it. */
  counts: Record<string, number>;
}

export type NoticeStore = StoreApi<NoticeState>;

export const createNoticeStore = (): NoticeStore => createStore<NoticeState>(() => ({ notices: [], counts: {} }));

export interface NoticeReads {
  notices(): Promise<unknown>;
  unreadCounts(): Promise<unknown>;
}

export const NOTICE_DELAY_MS = 250;

/** Reads both lists together; each replaces what is held only when it differs. Failures change nothing. */
export async function refreshNotices(store: NoticeStore, reads: NoticeReads): Promise<void> {
  let replies: [unknown, unknown];
  try {
    replies = await Promise.all([reads.notices(), reads.unreadCounts()]);
  } catch {
    return;
  }
  const notices = Array.isArray(replies[0]) ? (replies[0] as ProposalNotice[]) : [];
  const counts: Record<string, number> = {};
  for (const r of Array.isArray(replies[1]) ? (replies[1] as Array<{ context_id: string; unread: number }>) : []) counts[r.context_id] = r.unread;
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
