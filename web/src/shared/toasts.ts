// Transient messages. The list itself lives in the main window's UI store; this module only
// keeps the rule of how a toast is added and when it goes. The capture bar installs no sink, so
// its toasts go nowhere.

import { errorText } from "./command-error";

export type ToastKind = "info" | "error";
export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export const TOAST_LIFETIME_MS: Record<ToastKind, number> = { error: 6000, info: 2600 };
/** How many earlier toasts stay when a new one comes: at most four are shown. */
const KEEP = 3;

export interface ToastSink {
  get(): Toast[];
  set(list: Toast[]): void;
}

let sink: ToastSink | null = null;
let nextId = 1;

export function installToastSink(s: ToastSink | null): void {
  sink = s;
}

/** The list after adding one toast: the last three already shown, then the new one. */
export function withToast(list: readonly Toast[], toast: Toast): Toast[] {
  return [...list.slice(-KEEP), toast];
}

function add(kind: ToastKind, text: string): number {
  const id = nextId++;
  if (!sink) return id;
  const s = sink;
  s.set(withToast(s.get(), { id, kind, text }));
  setTimeout(() => s.set(s.get().filter((t) => t.id !== id)), TOAST_LIFETIME_MS[kind]);
  return id;
}

export const toast = {
  info: (text: string) => add("info", text),
  error: (text: string) => add("error", text),
};

/**
 * Awaits an action; when it fails the failure is shown as an error toast and nothing is
 * returned. For actions whose failure needs no handling beyond being seen.
 */
export async function runAndReport<T>(action: () => Promise<T>): Promise<T | undefined> {
  try {
    return await action();
  } catch (e) {
    toast.error(errorText(e));
    return undefined;
  }
}

export function resetToastsForTests(): void {
  nextId = 1;
  sink = null;
}
