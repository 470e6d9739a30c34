// Settings: every preference of this device and every action on the data folder, in one
// scrolling column.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import * as RadioGroup from "@radix-ui/react-radio-group";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { ENTITY_LABELS } from "../../shared/helpers/labels";
import { isMac, showInAppShortcut, statusAreaWord } from "../../shared/helpers/platform";
import { relativeTime } from "../../shared/helpers/time";
import {
  appearanceStored,
  readFontSize,
  readTheme,
  readTypeface,
  readZoom,
  resolveTheme,
  setFontSize,
  setTheme,
  setTypeface,
  setZoom,
  THEME_CHOICES,
  TYPEFACE_CHOICES,
  type Theme,
  type Typeface,
} from "../../shared/theme";
import { runAndReport, toast } from "../../shared/toasts";
import type { DeletedItem, Settings, VaultInfo } from "../../shared/types";
import { FEATURES } from "../../shared/not-built";
import { Frame } from "../../ui/Frame";
import { AiClients } from "./AiClients";
import { AiConnections } from "./AiConnections";
import { KeyChips } from "../../ui/Keys";
import { NOT_SAVED, readWrap, setWrap, vaultFacts } from "./logic";
import { PromptSection } from "./PromptSection";
import { GlobalShortcuts, KeyEditor } from "./ShortcutSections";
import { TutorialSection } from "../tutorial";
import "./settings.css";

function Startup({ settings, onSettings }: { settings: Settings | null; onSettings: (s: Settings) => void }) {
  const available = settings?.autostart_available ?? false;
  const change = (enabled: boolean) =>
    void runAndReport(async () => {
      onSettings(await api.settings.setAutostart(enabled));
    });
  return (
    <section className="qm-set-section" data-section="startup" aria-labelledby="qm-set-startup">
      <h2 id="qm-set-startup">Startup</h2>
      <label className="qm-set-check" data-disabled={(settings !== null && !available) || undefined}>
        <input type="checkbox" checked={settings?.autostart ?? false} disabled={!settings || !available} onChange={(e) => change(e.target.checked)} />
        Launch at login, quietly in the {statusAreaWord(isMac())}
      </label>
      {settings && !available ? <p className="qm-muted">Available in the installed app, not in development builds.</p> : null}
    </section>
  );
}

function ThemePreview({ theme }: { theme: Exclude<Theme, "system"> }) {
  return (
    <span className="qm-set-preview" data-preview={theme} aria-hidden>
      <span className="qm-set-preview-rail" />
      <span className="qm-set-preview-lines">
        <span />
        <span />
        <span />
      </span>
    </span>
  );
}

/** Choices of which one holds: one tab stop, and the arrow keys move to a choice and take it. */
function Choices<T extends string>({ label, value, onChange, children }: { label: string; value: T; onChange: (v: T) => void; children: ReactNode }) {
  // The group moves the focus a moment after an arrow's keydown and takes the choice only if the
  // key is still down then; a quick press on a busy machine is up before that, and the focus would
  // move without choosing. The press is kept here until the focus has moved.
  const arrowed = useRef(false);
  return (
    <RadioGroup.Root
      className="qm-set-themes"
      aria-label={label}
      value={value}
      onValueChange={(v) => onChange(v as T)}
      loop
      onKeyDownCapture={(e) => void (arrowed.current = ARROWS.has(e.key))}
      onPointerDownCapture={() => void (arrowed.current = false)}
      onFocusCapture={(e) => {
        if (!arrowed.current) return;
        arrowed.current = false;
        const v = e.target.getAttribute("role") === "radio" ? e.target.getAttribute("value") : null;
        if (v !== null && v !== value) onChange(v as T);
      }}
    >
      {children}
    </RadioGroup.Root>
  );
}

const ARROWS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

function Appearance() {
  const [theme, setThemeState] = useState<Theme>(() => readTheme());
  const [face, setFace] = useState<Typeface>(() => readTypeface());
  const [wrap, setWrapState] = useState(() => readWrap());
  const current = resolveTheme(theme);
  return (
    <section className="qm-set-section" data-section="appearance" aria-labelledby="qm-set-appearance">
      <h2 id="qm-set-appearance">Appearance</h2>
      <Choices
        label="Theme"
        value={current}
        onChange={(v: Theme) => {
          setTheme(v);
          setThemeState(v);
        }}
      >
        {THEME_CHOICES.map((c) => (
          <RadioGroup.Item key={c.value} value={c.value} className="qm-set-theme">
            <ThemePreview theme={c.value as Exclude<Theme, "system">} />
            <span>{c.label}</span>
          </RadioGroup.Item>
        ))}
      </Choices>
      <h3>Font</h3>
      <Choices
        label="Font"
        value={face}
        onChange={(v: Typeface) => {
          setTypeface(v);
          setFace(v);
        }}
      >
        {TYPEFACE_CHOICES.map((c) => (
          <RadioGroup.Item key={c.value} value={c.value} className="qm-set-theme qm-set-face" title={c.hint}>
            <span className="qm-set-aa" data-face={c.value}>
              Aa
            </span>
            <span>{c.label}</span>
          </RadioGroup.Item>
        ))}
      </Choices>
      <ul className="qm-muted qm-set-list">
        {TYPEFACE_CHOICES.map((c) => (
          <li key={c.value}>
            {c.label}: {c.hint}
          </li>
        ))}
      </ul>
      <p className="qm-muted">Each works with every theme.</p>
      <label className="qm-set-check">
        <input
          type="checkbox"
          checked={wrap}
          onChange={(e) => {
            setWrap(e.target.checked);
            setWrapState(e.target.checked);
          }}
        />
        Wrap long lines in notes
      </label>
      <p className="qm-muted">Off: each line of a note stays whole, and a long note scrolls sideways on its own. The text itself never changes.</p>
    </section>
  );
}

/** The zoom as stored; the window's own keys may change it while Settings is open. */
function useStoredValue(read: () => number): [number, (v: number) => void] {
  const [v, setV] = useState(read);
  useEffect(() => {
    const again = () => setV(read());
    window.addEventListener("keyup", again);
    return () => window.removeEventListener("keyup", again);
  }, [read]);
  return [v, setV];
}

function ZoomAndText() {
  const mac = isMac();
  const [zoom, setZoomState] = useStoredValue(readZoom);
  const [size, setSizeState] = useStoredValue(readFontSize);
  const [stored, setStored] = useState(appearanceStored);
  const zoomTo = (v: number) => {
    setZoomState(setZoom(v));
    setStored(appearanceStored());
  };
  const sizeTo = (v: number) => {
    setSizeState(setFontSize(v));
    setStored(appearanceStored());
  };
  return (
    <>
      <section className="qm-set-section" data-section="zoom" aria-labelledby="qm-set-zoom">
        <h2 id="qm-set-zoom">Application zoom</h2>
        <div className="qm-set-slider">
          <button type="button" disabled={zoom <= 50} onClick={() => zoomTo(zoom - 10)}>
            Zoom out
          </button>
          <span className="qm-set-number" data-testid="zoom-value">
            {zoom}%
          </span>
          <button type="button" disabled={zoom >= 200} onClick={() => zoomTo(zoom + 10)}>
            Zoom in
          </button>
          <button type="button" disabled={zoom === 100} onClick={() => zoomTo(100)}>
            Reset to 100%
          </button>
          <input type="range" min={50} max={200} step={10} value={zoom} aria-label="Application zoom" onChange={(e) => zoomTo(Number(e.target.value))} />
        </div>
        <p className="qm-muted">
          Scales the whole interface, icons and panels included, from 50% to 200% in steps of 10%. Keys: <KeyChips text={showInAppShortcut("Ctrl+=", mac)} /> in,{" "}
          <KeyChips text={showInAppShortcut("Ctrl+-", mac)} /> out, <KeyChips text={showInAppShortcut("Ctrl+0", mac)} /> reset. The capture bar keeps its own size.
        </p>
        {!stored.zoom ? <p className="qm-set-warning">{NOT_SAVED}</p> : null}
      </section>
      <section className="qm-set-section" data-section="font-size" aria-labelledby="qm-set-size">
        <h2 id="qm-set-size">Font size</h2>
        <div className="qm-set-slider">
          <input type="range" min={80} max={130} step={5} value={size} aria-label="Font size" onChange={(e) => sizeTo(Number(e.target.value))} />
          <span className="qm-set-number">{size}%</span>
          <button type="button" disabled={size === 100} onClick={() => sizeTo(100)}>
            Reset to 100%
          </button>
        </div>
        <p className="qm-muted">Changes the size of text only, from 80% to 130%. Icons, panels, spacing and the zoom above stay as they are. The capture bar keeps its own size.</p>
        {!stored.fontSize ? <p className="qm-set-warning">{NOT_SAVED}</p> : null}
      </section>
    </>
  );
}

function YourData({ settings, vault }: { settings: Settings | null; vault: VaultInfo | null }) {
  const [busy, setBusy] = useState<string | null>(null);
  const act = async (what: string, run: () => Promise<unknown>) => {
    setBusy(what);
    try {
      await run();
    } catch (e) {
      toast.error(errorText(e));
    }
    setBusy(null);
  };
  return (
    <section className="qm-set-section" data-section="data" aria-labelledby="qm-set-data">
      <h2 id="qm-set-data">Your data</h2>
      {vault ? <p data-testid="vault-facts">{vaultFacts(vault)}</p> : null}
      {settings ? (
        <p className="qm-set-path" data-testid="vault-path">
          {settings.vault_path}
        </p>
      ) : null}
      <p className="qm-muted">
        Notes live in one SQLite file; screenshots and other attached files are kept beside it as ordinary files (their previews are regenerated when needed). Nothing is sent anywhere unless you turn AI
        on for a context and allow a connection to receive it.
      </p>
      <div className="qm-set-actions">
        <button type="button" disabled={busy !== null} onClick={() => void act("reveal", async () => void (await api.vault.reveal()))}>
          Show folder
        </button>
        <button
          type="button"
          disabled={busy !== null}
          title="A new folder with the database and every attached file. To also guard against a disk failure, copy it to another drive."
          onClick={() => void act("backup", async () => toast.info(`Backup, including attachments, written to ${await api.vault.backup()}`))}
        >
          {busy === "backup" ? "Backing up…" : "Back up now"}
        </button>
        <button
          type="button"
          disabled={busy !== null}
          title="Every context, note, checkpoint and capture as plain Markdown files"
          onClick={() => void act("export", async () => toast.info(`Exported to ${await api.vault.exportMarkdown()}`))}
        >
          {busy === "export" ? "Exporting…" : "Export as Markdown"}
        </button>
      </div>
    </section>
  );
}

function RecentlyDeleted({ items, onRestored }: { items: DeletedItem[] | null; onRestored: () => void }) {
  const restore = (d: DeletedItem) =>
    void runAndReport(async () => {
      await api.trash.restore(d.entity_type, d.id);
      toast.info("Restored");
      onRestored();
    });
  return (
    <section className="qm-set-section" data-section="deleted" aria-labelledby="qm-set-deleted">
      <h2 id="qm-set-deleted">Recently deleted</h2>
      {items === null ? null : items.length === 0 ? (
        <p className="qm-muted">Nothing deleted.</p>
      ) : (
        <ul className="qm-set-deleted" data-testid="deleted-list">
          {items.map((d) => (
            <li key={`${d.entity_type}:${d.id}`} data-testid="deleted-item">
              <span className="qm-set-type">{ENTITY_LABELS[d.entity_type] ?? d.entity_type}</span>
              <span className="qm-set-deleted-label">{d.label}</span>
              <span className="qm-muted">{relativeTime(d.deleted_at)}</span>
              <button type="button" onClick={() => restore(d)}>
                Restore
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function SettingsDialog({ section }: { section: string | null }) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [vault, setVault] = useState<VaultInfo | null>(null);
  const [trash, setTrash] = useState<DeletedItem[] | null>(null);
  const column = useRef<HTMLDivElement>(null);
  // Each read fails on its own and leaves its part empty.
  const read = useCallback(() => {
    api.settings.get().then(setSettings, () => undefined);
    api.vault.info().then(setVault, () => undefined);
    api.trash.list().then(setTrash, () => undefined);
  }, []);
  useEffect(read, [read]);
  useEffect(() => {
    if (!section) return;
    const el = column.current?.querySelector<HTMLElement>(`[data-section="${CSS.escape(section)}"]`);
    const box = el?.closest<HTMLElement>(".qm-dialog-body");
    if (el && box) box.scrollTop = el.offsetTop - box.offsetTop;
  }, [section]);
  return (
    <Frame title="Settings" testId="settings-dialog" wide className="qm-settings">
      <div ref={column} className="qm-set-column">
        <GlobalShortcuts settings={settings} onSettings={setSettings} />
        <Startup settings={settings} onSettings={setSettings} />
        <Appearance />
        <TutorialSection />
        <ZoomAndText />
        <KeyEditor />
        <PromptSection />
        {FEATURES.ai ? (
          <>
            <AiConnections />
            <AiClients />
          </>
        ) : null}
        <YourData settings={settings} vault={vault} />
        <RecentlyDeleted items={trash} onRestored={read} />
        <section className="qm-set-section qm-set-closing" data-section="quit">
          <span className="qm-muted">{settings ? `Quillmere ${settings.app_version}` : "Quillmere"}</span>
          <button type="button" onClick={() => void runAndReport(() => api.ui.quit())}>
            Quit Quillmere
          </button>
        </section>
      </div>
    </Frame>
  );
}
