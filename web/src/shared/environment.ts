// The environment store both windows share: how the program runs (tutorial or not) and the two
// global shortcuts as registered.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { api } from "./api";
import { defaultGlobalShortcuts, isMac, showGlobalShortcut } from "./helpers/platform";
import type { AppEnvironment, Settings } from "./types";

export interface ShortcutKeys {
  capture: string | null;
  switch: string | null;
  captureError: string | null;
  switchError: string | null;
}

export interface EnvironmentState {
  env: AppEnvironment | null;
  keys: ShortcutKeys | null;
}

export const environmentStore = createStore<EnvironmentState>(() => ({ env: null, keys: null }));
export const useEnvironment = <T>(pick: (s: EnvironmentState) => T) => useStore(environmentStore, pick);

export const ENVIRONMENT_ATTEMPTS = 60;
export const RETRY_MS = 200;

export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

let waiting: Promise<AppEnvironment | null> | null = null;

/** At most one attempt per window; gives up silently after 60 failures. */
export function waitForEnvironment(get: () => Promise<AppEnvironment> = api.environment.get): Promise<AppEnvironment | null> {
  if (waiting) return waiting;
  waiting = (async () => {
    for (let i = 0; i < ENVIRONMENT_ATTEMPTS; i++) {
      try {
        const env = await get();
        environmentStore.setState({ env });
        return env;
      } catch {
        if (i + 1 < ENVIRONMENT_ATTEMPTS) await sleep(RETRY_MS);
      }
    }
    return null;
  })();
  return waiting;
}

/** Every place that names a global shortcut reads it from here, so the settings' answer goes here whole. */
export function takeShortcutKeys(s: Pick<Settings, "capture_shortcut" | "switch_shortcut" | "capture_error" | "switch_error">): void {
  environmentStore.setState({
    keys: { capture: s.capture_shortcut, switch: s.switch_shortcut, captureError: s.capture_error, switchError: s.switch_error },
  });
}

export async function loadShortcutKeys(): Promise<void> {
  try {
    takeShortcutKeys(await api.settings.get());
  } catch {
    // The keys are shown where known; a failure leaves what was there.
  }
}

export type GlobalShortcut = "capture" | "switch";

/** A global shortcut as the user reads it: the registered one once known, the default before; "" when there is none. */
export function shownGlobalShortcut(keys: ShortcutKeys | null, which: GlobalShortcut, mac: boolean): string {
  const combo = keys?.[which] ?? defaultGlobalShortcuts(mac)[which];
  return combo === "" ? "" : showGlobalShortcut(combo, mac);
}

export const useGlobalShortcut = (which: GlobalShortcut) => useEnvironment((s) => shownGlobalShortcut(s.keys, which, isMac()));

export function resetEnvironmentForTests(): void {
  waiting = null;
  environmentStore.setState({ env: null, keys: null });
}

// ---- tutorial guard ----

export const OWN_WORKSPACE_MARKER = "qm-own-workspace";
export const TUTORIAL_REFUSED_TEXT =
  "The tutorial did not start: it could not be given storage of its own, and it would have changed your workspace's layout and drafts. Nothing was changed.";

export const isTutorialWindow = () => (globalThis as { __QM_TUTORIAL__?: unknown }).__QM_TUTORIAL__ === true;
