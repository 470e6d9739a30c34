import { useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore, type KeyboardEvent, type ClipboardEvent } from "react";
import { ArrowRight, Check, Mic, Play, Square, Trash2, X } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../shared/api";
import { listen, windowOp } from "../shared/bridge";
import { useEnvironment, waitForEnvironment } from "../shared/environment";
import { MARK_CHIP_TITLE, MARK_HINT, MARKS } from "../shared/helpers/marks";
import { isMac, showInAppShortcut } from "../shared/helpers/platform";
import { clipboardPicture, emptyPaste, pastedImages } from "../shared/helpers/screenshots";
import { relativeTime, snippetRuns } from "../shared/helpers/time";
import { applyAppearance } from "../shared/theme";
import { PickListBox, usePickList } from "../ui/PickList";
import { createCaptureBar, type CaptureBarController } from "./bar";
import { minutesSeconds } from "./lists";
import { browserMedia, VoiceRecorder } from "./recorder";
import {
  MODE_LABEL,
  PLACEHOLDER,
  TEXT,
  backTo,
  captureHint,
  heldText,
  newContextRow,
  recordButton,
  recordingText,
} from "./texts";

const MIN_HEIGHT = 120;
const mac = isMac();
const key = (k: string) => showInAppShortcut(k, mac);
const VOICE_KEY = mac ? "⌃M" : "Ctrl+M";

type BarField = HTMLTextAreaElement | HTMLInputElement;

function useBar(): { bar: CaptureBarController; recorder: VoiceRecorder; field: React.RefObject<BarField | null> } {
  const field = useRef<BarField | null>(null);
  return useMemo(() => {
    const focusField = () =>
      requestAnimationFrame(() => {
        const f = field.current;
        if (!f) return;
        f.focus();
        f.setSelectionRange(f.value.length, f.value.length);
      });
    const recorder = new VoiceRecorder(browserMedia((on) => void api.ui.setCaptureSticky(on).catch(() => undefined)));
    const bar = createCaptureBar({ api, recorder, switchKey: key("Ctrl+K"), focusField });
    recorder.subscribe(() => bar.recordingChanged());
    return { bar, recorder, field };
  }, []);
}

function Hint({ k, label, onClick, disabled }: { k: string; label: string; onClick?: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="qm-bar-hint" onClick={onClick} disabled={disabled} tabIndex={-1}>
      <kbd>{k}</kbd> {label}
    </button>
  );
}

export function CaptureBar() {
  const { bar, recorder, field } = useBar();
  const s = useStore(bar.store, (x) => x);
  const rec = useSyncExternalStore(
    (l) => recorder.subscribe(l),
    () => recorder.snapshot,
  );
  const tutorial = useEnvironment((e) => e.env?.tutorial ?? false);
  const root = useRef<HTMLElement>(null);

  // Window size follows the content.
  useLayoutEffect(() => {
    const el = root.current;
    if (!el) return;
    const report = () => void api.ui.resizeCapture(Math.max(MIN_HEIGHT, Math.ceil(el.getBoundingClientRect().height))).catch(() => undefined);
    const ro = new ResizeObserver(report);
    ro.observe(el);
    report();
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    void waitForEnvironment();
    const off = listen("qm://bar-shown", (p) => {
      applyAppearance();
      bar.shown(p as never);
      const el = root.current;
      const report = () => el && void api.ui.resizeCapture(Math.max(MIN_HEIGHT, Math.ceil(el.getBoundingClientRect().height))).catch(() => undefined);
      requestAnimationFrame(() => {
        const f = field.current;
        if (f) {
          f.focus();
          f.setSelectionRange(f.value.length, f.value.length);
        }
        report();
      });
      setTimeout(report, 150);
      setTimeout(report, 600);
    });
    off.catch(() => undefined);
    const focus = () => {
      const f = field.current;
      if (f && !bar.store.getState().pickerOpen) {
        f.focus();
        f.setSelectionRange(f.value.length, f.value.length);
      }
    };
    window.addEventListener("focus", focus);
    return () => {
      window.removeEventListener("focus", focus);
      void off.then((f) => f()).catch(() => undefined);
    };
  }, [bar, field]);

  const capture = s.mode === "capture";
  const rows = s.mode === "switch" ? bar.rows() : [];
  const picker = s.pickerOpen ? bar.picker() : [];
  const dest = bar.destination();
  const fallback = bar.defaultDestination();
  const blank = s.draft.text.trim() === "" && !rec.held;
  const switchList = usePickList({ items: rows, label: TEXT.switchList, text: s.draft.text, highlighted: s.row, onMove: (d) => bar.moveRow(d), onPick: (r) => void bar.choose(r) });
  const pickerList = usePickList({
    items: picker,
    label: TEXT.pickerList,
    text: s.pickerText,
    highlighted: s.pickerRow,
    onMove: (d) => bar.pickerMove(d),
    onPick: (r) => bar.pick(r.context.id),
  });
  const recording = rec.state !== "idle";

  const onKey = (e: KeyboardEvent<BarField>) => {
    if (e.nativeEvent.isComposing) return;
    const ctrl = mac ? e.metaKey : e.ctrlKey;
    const k = e.key.toLowerCase();
    if (ctrl && !e.altKey && !e.shiftKey && (k === "k" || k === "n" || k === "s")) {
      e.preventDefault();
      bar.setMode(k === "k" ? "switch" : k === "n" ? "new" : "checkpoint");
      return;
    }
    const voiceMod = mac ? e.ctrlKey : e.ctrlKey;
    if (voiceMod && !e.altKey && k === "m") {
      e.preventDefault();
      if (capture) recording ? recorder.stop() : recorder.start();
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      bar.escape();
      return;
    }
    if (e.key === "Backspace") {
      const t = e.currentTarget;
      const start = t.selectionStart ?? 0;
      if (bar.backspace(start, (t.selectionEnd ?? start) - start)) e.preventDefault();
      return;
    }
    if (s.mode === "switch" && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
      e.preventDefault();
      bar.moveRow(e.key === "ArrowUp" ? -1 : 1);
      return;
    }
    if (e.key === "Tab" && capture && !e.shiftKey) {
      e.preventDefault();
      bar.openPicker();
      return;
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      bar.enter(ctrl);
    }
  };

  const onPaste = (e: ClipboardEvent<BarField>) => {
    if (!capture) return;
    const dt = e.clipboardData;
    const files = Array.from(dt.files).map((f) => ({ name: f.name, type: f.type, bytes: async () => new Uint8Array(await f.arrayBuffer()) }));
    const images = pastedImages(dt.types.includes("text/plain"), files);
    if (images) {
      e.preventDefault();
      void bar.pasteImages(images);
    } else if (emptyPaste(dt)) {
      void clipboardPicture().then(
        (image) => image && bar.pasteImages([image]),
        () => undefined,
      );
    }
  };

  const placeholder = capture
    ? rec.state === "recording"
      ? PLACEHOLDER.recording
      : rec.held
        ? PLACEHOLDER.held
        : s.draft.mark
          ? MARKS[s.draft.mark].placeholder
          : captureHint(MARK_HINT)
    : PLACEHOLDER[s.mode as "switch" | "new" | "checkpoint"];

  return (
    <main ref={root} className="qm-bar" data-testid="capture-bar" data-mode={s.mode}>
      <header
        className="qm-bar-head"
        onMouseDown={(e) => {
          if (e.button === 0 && !(e.target as HTMLElement).closest("button")) void windowOp("startDragging").catch(() => undefined);
        }}
      >
        <span className="qm-bar-mode">{MODE_LABEL[s.mode]}</span>
        {capture ? (
          <>
            <ArrowRight size={12} aria-hidden />
            {dest ? (
              s.chosen ? (
                <button type="button" className="qm-bar-dest" data-testid="bar-destination" title={backTo(fallback?.title ?? TEXT.inbox)} onClick={() => bar.clearChosen()}>
                  {dest.title} <X size={11} aria-hidden />
                </button>
              ) : (
                <button type="button" className="qm-bar-dest" data-testid="bar-destination" title={TEXT.chooseOther} onClick={() => bar.openPicker()}>
                  {dest.title}
                </button>
              )
            ) : (
              <button type="button" className="qm-bar-dest" data-testid="bar-destination" title={TEXT.chooseOther} onClick={() => bar.openPicker()}>
                {TEXT.inbox} <span className="qm-muted">{TEXT.noActive}</span>
              </button>
            )}
            {s.draft.mark ? (
              <button type="button" className="qm-mark-chip" title={MARK_CHIP_TITLE} onClick={() => bar.removeMark()}>
                {MARKS[s.draft.mark].label} <X size={11} aria-hidden />
              </button>
            ) : null}
          </>
        ) : null}
        {s.mode === "checkpoint" && s.active ? <span className="qm-bar-dest-text">{s.active.title}</span> : null}
        {tutorial ? (
          <span className="qm-badge" title={TEXT.tutorialBadgeTitle}>
            {TEXT.tutorialBadge}
          </span>
        ) : null}
      </header>
      {s.mode === "switch" ? (
        // The switch mode's field names the row the arrows chose; a text area cannot take that role.
        <input
          className="qm-bar-field"
          placeholder={placeholder}
          spellCheck={false}
          autoFocus
          {...switchList.field({ ref: field, "aria-label": MODE_LABEL[s.mode], "data-testid": "bar-field", onChange: (e) => bar.typed(e.target.value), onKeyDown: onKey })}
        />
      ) : (
        <textarea
          ref={field as React.RefObject<HTMLTextAreaElement | null>}
          className="qm-bar-field"
          data-testid="bar-field"
          aria-label={MODE_LABEL[s.mode]}
          rows={capture ? 2 : 1}
          spellCheck={capture || s.mode === "checkpoint"}
          placeholder={placeholder}
          value={s.draft.text}
          onChange={(e) => bar.typed(e.target.value)}
          onKeyDown={onKey}
          onPaste={onPaste}
          autoFocus
        />
      )}
      {rec.state === "recording" ? (
        <p className="qm-bar-rec" data-testid="bar-recording">
          <span className="qm-rec-dot" aria-hidden /> {recordingText(minutesSeconds(rec.elapsed))} <span className="qm-muted">{TEXT.toFile}</span>
        </p>
      ) : rec.held ? (
        <p className="qm-bar-rec">
          <button type="button" className="qm-icon-btn" title={TEXT.playBack} aria-label={TEXT.playBack} onClick={() => void new Audio(rec.held!.url).play().catch(() => undefined)}>
            <Play size={13} aria-hidden />
          </button>
          {heldText(minutesSeconds(rec.held.ms))}
          <button type="button" className="qm-icon-btn" title={TEXT.discardRecording} aria-label={TEXT.discardRecording} onClick={() => (recorder.discard(), bar.recordingChanged())}>
            <Trash2 size={13} aria-hidden />
          </button>
        </p>
      ) : null}
      {s.notice && capture ? (
        <p className="qm-bar-notice" data-testid="bar-notice">
          <Check size={12} aria-hidden /> {s.notice.where} <span className="qm-muted">“{s.notice.snippet}”</span>
        </p>
      ) : null}
      {s.pickerOpen ? (
        <div className="qm-bar-list" data-testid="bar-picker">
          <input
            autoFocus
            className="qm-bar-picker-field"
            placeholder={PLACEHOLDER.picker}
            {...pickerList.field({
              "aria-label": PLACEHOLDER.picker,
              onChange: (e) => bar.pickerTyped(e.target.value),
              onKeyDown: (e) => {
                if (e.nativeEvent.isComposing) return;
                if (e.key === "Escape" || e.key === "Tab") {
                  e.preventDefault();
                  bar.closePicker();
                }
              },
            })}
          />
          {picker.length === 0 ? <p className="qm-bar-empty">{TEXT.noPickerMatch}</p> : null}
          <PickListBox
            pick={pickerList}
            items={picker}
            itemKey={(r) => r.context.id}
            render={(r) => (
              <>
                <span className="qm-bar-row-title">{r.context.title}</span>
                {r.tag ? <span className="qm-bar-tag">{r.tag}</span> : null}
              </>
            )}
          />
        </div>
      ) : s.mode === "switch" ? (
        <div className="qm-bar-list" data-testid="bar-switch-list">
          {rows.length === 0 ? <p className="qm-bar-empty">{s.draft.text.trim() ? TEXT.noMatch : TEXT.noOthers}</p> : null}
          <PickListBox
            pick={switchList}
            items={rows}
            itemKey={(r) => (r.kind === "context" ? `c${r.context.id}` : r.kind === "note" ? `n${r.hit.id}` : "new")}
            optionProps={() => ({ testId: "bar-row" })}
            render={(r) =>
              r.kind === "context" ? (
                <>
                  <span className="qm-bar-row-title">{r.context.title}</span>
                  {r.current ? <span className="qm-bar-tag">{TEXT.current}</span> : null}
                  {r.context.last_checkpoint_note ? <span className="qm-bar-row-note">“{r.context.last_checkpoint_note}”</span> : null}
                  <span className="qm-bar-row-time">{relativeTime(r.context.last_active_at)}</span>
                </>
              ) : r.kind === "note" ? (
                <>
                  <span className="qm-bar-row-title">
                    {snippetRuns(r.hit.snippet).map((run, j) => (run.hit ? <mark key={j}>{run.text}</mark> : <span key={j}>{run.text}</span>))}
                  </span>
                  <span className="qm-bar-row-note">in {r.contextTitle}</span>
                </>
              ) : (
                <span className="qm-bar-row-title">{newContextRow(r.title)}</span>
              )
            }
          />
        </div>
      ) : null}
      <footer className="qm-bar-foot">
        {s.status.kind === "saved" ? (
          <p className="qm-bar-status" data-testid="bar-status">
            <Check size={12} aria-hidden /> {s.status.message}
          </p>
        ) : s.status.kind === "error" ? (
          <p className="qm-bar-status qm-bar-error" data-testid="bar-error" title={s.status.message}>
            {s.status.message}
          </p>
        ) : null}
        <div className="qm-bar-hints">
          {capture ? (
            <>
              <Hint k="Enter" label={dest ? "Capture here" : "Capture to Inbox"} disabled={blank} onClick={() => bar.enter(false)} />
              <Hint k={key("Ctrl+Enter")} label="Inbox" disabled={blank} onClick={() => bar.enter(true)} />
              <Hint k="Tab" label="Other context" onClick={() => bar.openPicker()} />
              <button
                type="button"
                className="qm-rec-btn"
                data-recording={rec.state === "recording" || undefined}
                title={recordButton(rec.state === "recording", VOICE_KEY)}
                aria-label={recordButton(rec.state === "recording", VOICE_KEY)}
                onClick={() => (recording ? recorder.stop() : recorder.start())}
              >
                {rec.state === "recording" ? <Square size={12} aria-hidden /> : <Mic size={13} aria-hidden />}
              </button>
              <Hint k="Esc" label="Dismiss" onClick={() => bar.escape()} />
            </>
          ) : s.mode === "switch" ? (
            <>
              <Hint k="Enter" label="Open" disabled={rows.length === 0} onClick={() => bar.enter(false)} />
              <Hint k={key("Ctrl+Enter")} label="Create new" disabled={s.draft.text.trim() === ""} onClick={() => bar.enter(true)} />
              <Hint k="↑↓" label="Choose" />
              <Hint k="Esc" label="Back" onClick={() => bar.escape()} />
            </>
          ) : s.mode === "new" ? (
            <>
              <Hint k="Enter" label="Create and open" disabled={s.draft.text.trim() === ""} onClick={() => bar.enter(false)} />
              <Hint k="Esc" label="Back" onClick={() => bar.escape()} />
            </>
          ) : (
            <>
              <Hint k="Enter" label="Save checkpoint" onClick={() => bar.enter(false)} />
              <Hint k="Esc" label="Back" onClick={() => bar.escape()} />
            </>
          )}
        </div>
        {capture ? (
          <div className="qm-bar-hints">
            <Hint k={key("Ctrl+K")} label="Switch" onClick={() => bar.setMode("switch")} />
            <Hint k={key("Ctrl+N")} label="New context" onClick={() => bar.setMode("new")} />
            <Hint k={key("Ctrl+S")} label="Checkpoint" onClick={() => bar.setMode("checkpoint")} />
            {rec.error ? <span className="qm-bar-error">{rec.error}</span> : null}
          </div>
        ) : null}
      </footer>
    </main>
  );
}
