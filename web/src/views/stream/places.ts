// Where readers were: reading spots per context and per panel and context, Reader mode marks,
// and the set of open branches (kept in local storage).

import { readKey, writeKey } from "../../shared/storage";
import type { Spot } from "./types";

/** A map that forgets its oldest keys beyond a limit; setting a key makes it the newest. */
export class Recent<V> {
  private map = new Map<string, V>();
  constructor(private limit: number) {}
  get(key: string): V | undefined {
    return this.map.get(key);
  }
  set(key: string, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as string);
  }
  delete(key: string): void {
    this.map.delete(key);
  }
  keys(): string[] {
    return [...this.map.keys()];
  }
  get size(): number {
    return this.map.size;
  }
}

export class SpotStore {
  private byContext = new Recent<Spot>(200);
  private byPanel = new Recent<Spot>(400);

  /** The panel's own spot for the context wins over the context's. */
  get(panel: string | null, contextId: string): Spot | null {
    return (panel ? this.byPanel.get(`${panel}|${contextId}`) : undefined) ?? this.byContext.get(contextId) ?? null;
  }
  set(panel: string | null, contextId: string, spot: Spot): void {
    this.byContext.set(contextId, spot);
    if (panel) this.byPanel.set(`${panel}|${contextId}`, spot);
  }
  forget(contextId: string): void {
    this.byContext.delete(contextId);
    for (const k of this.byPanel.keys()) if (k.endsWith(`|${contextId}`)) this.byPanel.delete(k);
  }
}

export interface ReadingMark {
  id: string;
  cursor: string | null;
}

/** A reading mark moved from one thought to another in a panel. */
export type MarkMove = (panel: string, contextId: string, from: string, to: string) => void;

export class MarkStore {
  private marks = new Recent<ReadingMark>(400);
  private listeners = new Set<() => void>();
  private moveListeners = new Set<MarkMove>();
  get(panel: string, contextId: string): ReadingMark | null {
    return this.marks.get(`${panel}|${contextId}`) ?? null;
  }
  set(panel: string, contextId: string, mark: ReadingMark | null): void {
    const key = `${panel}|${contextId}`;
    const cur = this.marks.get(key);
    if (mark === null) {
      if (!cur) return;
      this.marks.delete(key);
    } else {
      if (cur && cur.id === mark.id && cur.cursor === mark.cursor) return;
      this.marks.set(key, mark);
      if (cur && cur.id !== mark.id) for (const l of [...this.moveListeners]) l(panel, contextId, cur.id, mark.id);
    }
    for (const l of this.listeners) l();
  }
  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  onMove(l: MarkMove): () => void {
    this.moveListeners.add(l);
    return () => this.moveListeners.delete(l);
  }
}

export const BRANCHES_KEY = "qm.branches";
export const BRANCHES_LIMIT = 2000;

export class OpenBranches {
  private ids: string[] = [];
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  changes = 0;

  constructor(private sendEvent: () => void = () => window.dispatchEvent(new CustomEvent("qm:branches"))) {
    const raw = readKey(BRANCHES_KEY);
    try {
      const v: unknown = raw === null ? [] : JSON.parse(raw);
      if (Array.isArray(v)) this.ids = v.filter((x): x is string => typeof x === "string").slice(-BRANCHES_LIMIT);
    } catch {
      this.ids = [];
    }
  }
  has(id: string): boolean {
    return this.ids.includes(id);
  }
  open(ids: string | string[]): void {
    const list = Array.isArray(ids) ? ids : [ids];
    if (list.length === 0) return;
    const set = new Set(list);
    this.ids = [...this.ids.filter((x) => !set.has(x)), ...list].slice(-BRANCHES_LIMIT);
    this.changed();
  }
  close(id: string): void {
    if (!this.has(id)) return;
    this.ids = this.ids.filter((x) => x !== id);
    this.changed();
  }
  toggle(id: string): void {
    if (this.has(id)) this.close(id);
    else this.open(id);
  }
  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }
  /** Writes at once (before the page unloads). */
  saveNow(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    writeKey(BRANCHES_KEY, JSON.stringify(this.ids));
  }
  private changed(): void {
    this.changes++;
    for (const l of this.listeners) l();
    this.sendEvent();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.saveNow(), 300);
  }
}
