// The two global shortcuts with their recorder, and the editor of the workspace's own keys.

import { useCallback, useState } from "react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { isMac, showGlobalShortcut, showInAppShortcut } from "../../shared/helpers/platform";
import { toast } from "../../shared/toasts";
import type { Settings } from "../../shared/types";
import { combination, effective, SHORTCUTS, shortcuts, type ShortcutId } from "../../main/hooks";
import { takeShortcutKeys } from "../../shared/environment";
import { KeyChips, useKeyCapture } from "../../ui/Keys";
import { NOT_SAVED, recordGlobal, sameGlobal, shortcutToast } from "./logic";

type Which = "capture" | "switch";

const ROWS: ReadonlyArray<{ which: Which; label: string; hint: string }> = [
  { which: "capture", label: "Capture", hint: "Opens the command bar to capture into the context you’re working in, from any application." },
  { which: "switch", label: "Switch", hint: "Opens the same bar straight into switching or searching contexts." },
];

export function GlobalShortcuts({ settings, onSettings }: { settings: Settings | null; onSettings: (s: Settings) => void }) {
  const mac = isMac();
  const [recording, setRecording] = useState<Which | null>(null);
  const send = useCallback(
    async (which: Which, combo: string) => {
      try {
        const next = await api.settings.setShortcut(which, combo);
        onSettings(next);
        takeShortcutKeys(next);
        toast.info(shortcutToast(which, combo, showGlobalShortcut(combo, mac)));
      } catch (e) {
        toast.error(errorText(e));
      }
    },
    [mac, onSettings],
  );
  const onKey = useCallback(
    (e: KeyboardEvent) => {
      if (!recording) return;
      const r = recordGlobal(e);
      if (r.kind === "cancel") setRecording(null);
      else if (r.kind === "combo") {
        setRecording(null);
        void send(recording, r.combo);
      }
    },
    [recording, send],
  );
  useKeyCapture(recording !== null, onKey);
  return (
    <section className="qm-set-section" data-section="shortcuts" aria-labelledby="qm-set-global">
      <h2 id="qm-set-global">Global shortcuts</h2>
      {ROWS.map(({ which, label, hint }) => {
        const combo = settings ? (which === "capture" ? settings.capture_shortcut : settings.switch_shortcut) : "";
        const def = settings ? (which === "capture" ? settings.default_capture_shortcut : settings.default_switch_shortcut) : "";
        const error = settings ? (which === "capture" ? settings.capture_error : settings.switch_error) : null;
        return (
          <div className="qm-set-row" key={which} data-testid={`global-${which}`}>
            <div className="qm-set-label">
              <span>{label}</span>
              <span className="qm-muted">{hint}</span>
              {error ? <span className="qm-set-error">{error}</span> : null}
            </div>
            <div className="qm-set-value" data-testid={`global-${which}-keys`}>
              {recording === which ? (
                <span className="qm-set-recording">Press the new combination… (Esc to cancel)</span>
              ) : combo ? (
                <KeyChips text={showGlobalShortcut(combo, mac)} />
              ) : settings ? (
                <span className="qm-muted">Off</span>
              ) : null}
            </div>
            <div className="qm-set-buttons">
              <button type="button" disabled={!settings} onClick={() => setRecording(recording === which ? null : which)}>
                Change
              </button>
              {settings && def && !sameGlobal(combo, def) ? (
                <button type="button" onClick={() => void send(which, def)}>
                  Reset
                </button>
              ) : null}
              {which === "switch" && combo ? (
                <button type="button" onClick={() => void send("switch", "")}>
                  Turn off
                </button>
              ) : null}
            </div>
          </div>
        );
      })}
      <p className="qm-muted qm-set-note">
        Both work even when this window is closed.
        {mac ? "" : " Avoid Ctrl+Alt+letter: on many keyboards that is AltGr."} Inside the bar: <KeyChips text={showInAppShortcut("Ctrl+K", mac)} /> switch,{" "}
        <KeyChips text={showInAppShortcut("Ctrl+N", mac)} /> new context, <KeyChips text={showInAppShortcut("Ctrl+S", mac)} /> checkpoint.
      </p>
      {settings?.platform_note ? <p className="qm-set-warning">{settings.platform_note}</p> : null}
    </section>
  );
}

export function KeyEditor() {
  const [recording, setRecording] = useState<ShortcutId | null>(null);
  const [refusals, setRefusals] = useState<Partial<Record<ShortcutId, string>>>({});
  const saved = useStore(shortcuts.store, (s) => s.saved);
  const anyChanged = useStore(shortcuts.store, (s) => Object.keys(s.stored).length > 0);
  const refuse = (id: ShortcutId, reason: string | null) =>
    setRefusals((r) => {
      const next = { ...r };
      if (reason) next[id] = reason;
      else delete next[id];
      return next;
    });
  const onKey = useCallback(
    (e: KeyboardEvent) => {
      if (!recording) return;
      if (e.key === "Escape") return setRecording(null);
      const combo = combination(e, isMac());
      if (!combo) return;
      setRecording(null);
      refuse(recording, shortcuts.set(recording, combo));
    },
    [recording],
  );
  useKeyCapture(recording !== null, onKey);
  const row = (id: ShortcutId) => (
    <KeyRowWithReset
      key={id}
      id={id}
      recording={recording === id}
      refusal={refusals[id] ?? null}
      onRecord={() => {
        refuse(id, null);
        setRecording(recording === id ? null : id);
      }}
      onReset={() => refuse(id, shortcuts.reset(id))}
    />
  );
  return (
    <section className="qm-set-section" data-section="keys" aria-labelledby="qm-set-keys">
      <h2 id="qm-set-keys">Keyboard shortcuts</h2>
      <p className="qm-muted">
        Reader mode reads your thoughts with the keyboard. Turn it on with the book button beside a context’s actions; it is on or off for each panel on its own, and each context remembers the thought you
        were on.
      </p>
      <h3>Anywhere in the workspace</h3>
      <p className="qm-muted">These work whether or not Reader mode is on, and never while you are typing (Reader mode’s own key also works from a text field).</p>
      {SHORTCUTS.filter((s) => s.scope === "global").map((s) => row(s.id))}
      <h3>Only while Reader mode is on</h3>
      <p className="qm-muted">These do nothing in a panel where it is off. Esc leaves an edit (a second press gives up changes you have not saved).</p>
      {SHORTCUTS.filter((s) => s.scope === "reader").map((s) => row(s.id))}
      <p className="qm-muted qm-set-note">A key is refused if another shortcut already has it, or if the app or a text field needs it.</p>
      <div className="qm-set-actions">
        <button
          type="button"
          disabled={!anyChanged}
          onClick={() => {
            shortcuts.resetAll();
            setRefusals({});
          }}
        >
          Restore default shortcuts
        </button>
      </div>
      {!saved ? <p className="qm-set-warning">{NOT_SAVED}</p> : null}
    </section>
  );
}

function KeyRowWithReset(p: { id: ShortcutId; recording: boolean; refusal: string | null; onRecord: () => void; onReset: () => void }) {
  const def = SHORTCUTS.find((s) => s.id === p.id)!;
  const bound = useStore(shortcuts.store, (s) => effective(s.stored, p.id));
  const mac = isMac();
  return (
    <div className="qm-set-row" data-testid={`key-${p.id}`}>
      <div className="qm-set-label">
        <span>{def.label}</span>
        <span className="qm-muted">{def.hint}</span>
        {p.refusal ? <span className="qm-set-error">{p.refusal}</span> : null}
      </div>
      <div className="qm-set-value">{p.recording ? <span className="qm-set-recording">Press the new combination… (Esc to cancel)</span> : <KeyChips text={showInAppShortcut(bound, mac)} />}</div>
      <div className="qm-set-buttons">
        <button type="button" onClick={p.onRecord}>
          Change
        </button>
        {bound !== def.key ? (
          <button type="button" onClick={p.onReset}>
            Reset
          </button>
        ) : null}
      </div>
    </div>
  );
}
