// Each context's AI setting as last read, shared by the context headers, the AI access dialog and
// the conversion dialog.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { toast } from "../../shared/toasts";
import { errorText } from "../../shared/command-error";
import type { AiSettingView } from "./types";

interface AiAccessState {
  contexts: Record<string, AiSettingView>;
}

export const aiAccess = createStore<AiAccessState>(() => ({ contexts: {} }));

export const useAiSetting = (contextId: string) => useStore(aiAccess, (s) => s.contexts[contextId] ?? null);

export function storeAiSetting(setting: AiSettingView): void {
  aiAccess.setState((s) => ({ contexts: { ...s.contexts, [setting.context_id]: setting } }));
}

/** Reads a context's setting into the store; a failure other than a missing context is a toast. */
export async function readAiSetting(contextId: string): Promise<AiSettingView | null> {
  try {
    const s = await api.ai.setting(contextId);
    storeAiSetting(s);
    return s;
  } catch (e) {
    if ((e as { code?: string }).code !== "not_found") toast.error(errorText(e));
    return null;
  }
}
