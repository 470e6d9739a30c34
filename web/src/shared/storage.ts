// Local storage with every failure swallowed: a page whose storage is full or refused still
// works, it just does not remember.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  readonly length: number;
  key(index: number): string | null;
}

function real(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

let store: KeyValueStore | null | undefined;

function current(): KeyValueStore | null {
  return store === undefined ? real() : store;
}

/** Swaps the backing store (unit tests); null means storage is unavailable. */
export function setStorageForTests(s: KeyValueStore | null | undefined): void {
  store = s;
}

export function readKey(key: string): string | null {
  try {
    return current()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Returns whether the value was stored. */
export function writeKey(key: string, value: string): boolean {
  try {
    const s = current();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): boolean {
  try {
    const s = current();
    if (!s) return false;
    s.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

/** All keys, or null when storage cannot be read. */
export function allKeys(): string[] | null {
  try {
    const s = current();
    if (!s) return null;
    const out: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) out.push(k);
    }
    return out;
  } catch {
    return null;
  }
}

/** A plain in-memory store, for tests and for pages without storage. */
export class MemoryStore implements KeyValueStore {
  private map = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.map.set(k, v);
  }
  getItem(key: string) {
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  setItem(key: string, value: string) {
    this.map.set(key, String(value));
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
  get length() {
    return this.map.size;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  dump(): Record<string, string> {
    return Object.fromEntries(this.map);
  }
}
