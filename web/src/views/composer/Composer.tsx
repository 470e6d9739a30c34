import { useEffect, useRef, useState } from "react";
import { EyeOff, Paperclip, SendHorizontal } from "lucide-react";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import {
  applyKeystroke,
  backspaceAtStart,
  MARK_CHIP_TITLE,
  MARK_HINT,
  MARKS,
  noteDraftKey,
  readDraft,
  writeDraft,
  type Draft,
} from "../../shared/helpers/marks";
import { toast } from "../../shared/toasts";
import { flushers, uiStore } from "../../main/hooks";
import { focusClaimed } from "../../ui/focus";
import { workspace } from "../working";
import { attachFiles, takePastedPictures } from "../files";
import { restoreAllAfterFailure, sendable } from "./compose";
import { createSendQueue, type SendQueue } from "./send-queue";
import "./composer.css";

export function Composer({ contextId, panel, reader }: { contextId: string; panel: string; reader: boolean }) {
  const [draft, setDraftState] = useState<Draft>(() => readDraft(noteDraftKey(contextId)));
  const live = useRef(draft);
  const shownContext = useRef(contextId);
  const mounted = useRef(true);
  const field = useRef<HTMLTextAreaElement>(null);
  const caretToEnd = useRef(false);

  const setDraft = (d: Draft) => {
    live.current = d;
    setDraftState(d);
    writeDraft(noteDraftKey(shownContext.current), d);
  };
  const caretAfterSend = () => {
    caretToEnd.current = true;
    setDraftState((d) => ({ ...d }));
  };

  // Every Enter's text is written in turn; a failure gives back the failed text and all that
  // still waited, each to the draft of its own context. While anything waits, the queue is one
  // of the flushers, so that a quit (or a switch) waits for those thoughts to be stored; it stays
  // one even when the composer goes away meanwhile, as the queue itself runs on.
  const queue = useRef<SendQueue | null>(null);
  const unflush = useRef<(() => void) | null>(null);
  queue.current ??= createSendQueue({
    write: async (it) => void (await api.entry.add({ context_id: it.contextId, kind: it.kind, body: it.text })),
    failed: (items, e) => {
      toast.error(errorText(e));
      for (const cid of new Set(items.map((it) => it.contextId))) {
        const mine = items.filter((it) => it.contextId === cid);
        if (mounted.current && cid === shownContext.current) setDraft(restoreAllAfterFailure(mine, live.current));
        else writeDraft(noteDraftKey(cid), restoreAllAfterFailure(mine, readDraft(noteDraftKey(cid))));
      }
      caretAfterSend();
    },
    idle: () => {
      unflush.current?.();
      unflush.current = null;
      caretAfterSend();
    },
  });

  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  // Each context has its own draft.
  useEffect(() => {
    shownContext.current = contextId;
    const d = readDraft(noteDraftKey(contextId));
    live.current = d;
    setDraftState(d);
  }, [contextId]);

  useEffect(() => {
    if (caretToEnd.current && field.current) {
      caretToEnd.current = false;
      const n = field.current.value.length;
      field.current.setSelectionRange(n, n);
    }
  });

  // Focus: on mount outside Reader mode, when the window gains focus with nothing else
  // focused, and whenever asked (a request marked auto is ignored in Reader mode). Neither the
  // mount nor an automatic request takes it from what the program has just given it to.
  useEffect(() => {
    if (!reader && !focusClaimed()) field.current?.focus();
    const onFocusWindow = () => {
      if (reader || uiStore.getState().dialog || focusClaimed()) return;
      const a = document.activeElement;
      if (!a || a === document.body) field.current?.focus();
    };
    const onAsk = (e: Event) => {
      const d = (e as CustomEvent).detail as { auto?: boolean } | null;
      if (d?.auto && (reader || focusClaimed())) return;
      field.current?.focus();
    };
    window.addEventListener("focus", onFocusWindow);
    window.addEventListener("qm:focus-composer", onAsk);
    return () => {
      window.removeEventListener("focus", onFocusWindow);
      window.removeEventListener("qm:focus-composer", onAsk);
    };
  }, [reader]);

  const send = () => {
    const sent = sendable(live.current);
    if (!sent) return;
    setDraft({ text: "", mark: null });
    window.dispatchEvent(new CustomEvent("qm:scroll-latest", { detail: { contextId, panel } }));
    const q = queue.current!;
    q.push({ ...sent, contextId });
    unflush.current ??= flushers.register(() => q.settled());
  };

  const mac = isMac();
  const placeholder = draft.mark ? MARKS[draft.mark].placeholder : "Write a thought…";
  return (
    <div className="qm-composer" data-testid="composer">
      <div className="qm-composer-row">
        {draft.mark ? (
          <button
            type="button"
            className="qm-mark-chip"
            title={MARK_CHIP_TITLE}
            onClick={() => {
              setDraft({ ...live.current, mark: null });
              field.current?.focus();
            }}
          >
            {MARKS[draft.mark].label} ×
          </button>
        ) : null}
        <textarea
          ref={field}
          rows={Math.min(8, Math.max(1, draft.text.split("\n").length))}
          aria-label="Write a thought"
          placeholder={placeholder}
          value={draft.text}
          onChange={(e) => setDraft(applyKeystroke(live.current, e.target.value))}
          onPaste={(e) => {
            const taken = takePastedPictures(e.clipboardData, () => {
              window.dispatchEvent(new CustomEvent("qm:scroll-latest", { detail: { contextId, panel } }));
              return contextId;
            });
            if (taken) e.preventDefault();
          }}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              send();
            } else if (e.key === "Backspace") {
              const t = e.currentTarget;
              const next = backspaceAtStart(live.current, t.selectionStart, t.selectionEnd - t.selectionStart);
              if (next) {
                e.preventDefault();
                setDraft(next);
              }
            }
          }}
        />
        <button
          type="button"
          className="qm-icon-btn"
          aria-label="Attach files (or paste a screenshot, or drop files on the window)"
          title="Attach files (or paste a screenshot, or drop files on the window)"
          onClick={() => void attachFiles(contextId)}
        >
          <Paperclip size={16} aria-hidden />
        </button>
        <button type="button" className="qm-icon-btn" aria-label="Add (Enter)" title="Add (Enter)" onClick={send}>
          <SendHorizontal size={16} aria-hidden />
        </button>
        <button
          type="button"
          className="qm-icon-btn"
          aria-label="Hide the composer (what you typed is kept)"
          title="Hide the composer (what you typed is kept)"
          onClick={() => workspace.setComposerHidden(true)}
        >
          <EyeOff size={16} aria-hidden />
        </button>
      </div>
      <p className="qm-hint">
        Enter adds · Shift+Enter new line · Markdown works · {MARK_HINT} · paste a screenshot · {showInAppShortcut("Ctrl+K", mac)} switch ·{" "}
        {showInAppShortcut("Ctrl+S", mac)} checkpoint
      </p>
    </div>
  );
}
