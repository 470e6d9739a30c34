import { useEffect, useMemo, useRef, useState } from "react";
import { Check, Clock } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { windowOp } from "../../shared/bridge";
import { isWindows } from "../../shared/helpers/platform";
import { hourMinute } from "../../shared/helpers/time";
import { toast } from "../../shared/toasts";
import { Menu, MenuCheck, MenuHeading, MenuItem, MenuSeparator } from "../../ui/Menu";
import { clockFormat, compactFormat, createTimer, elapsed, MODE_NAME, MODES, recoveredNote, shortFormat, todayTotals } from "./timer";
import "./title-strip.css";

export const timer = createTimer(api.work, (t) => toast.error(t));

/** A clock that ticks every second while open, every 30 s otherwise. */
function useNow(period: number) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), period);
    return () => clearInterval(t);
  }, [period]);
  return now;
}

/** The button's elapsed time, redrawn just after each whole second while a session runs. */
function useTicking(running: boolean, elapsedAt: (t: number) => number) {
  const [, setTick] = useState(0);
  const f = useRef(elapsedAt);
  f.current = elapsedAt;
  useEffect(() => {
    if (!running) return;
    let t: ReturnType<typeof setTimeout>;
    const next = () => {
      t = setTimeout(() => {
        setTick((x) => x + 1);
        next();
      }, 1005 - (f.current(Date.now()) % 1000));
    };
    next();
    return () => clearTimeout(t);
  }, [running]);
}

function TimerMenu() {
  const { status, today, picked, busy } = useStore(timer.store, (s) => s);
  const now = useNow(1000);
  const cur = status?.current ?? null;
  const totals = today ? todayTotals(today, cur, now) : { deep: 0, shallow: 0 };
  const note = status ? recoveredNote(status, today, (t) => hourMinute(t)) : null;
  return (
    <>
      <MenuHeading>Work timer</MenuHeading>
      {MODES.map((m) => (
        <MenuCheck key={m} radio checked={picked === m} disabled={busy} keepOpen onSelect={() => void timer.choose(m)}>
          {picked === m ? <Check size={12} aria-hidden /> : <span className="qm-menu-space" />} {MODE_NAME[m]}
        </MenuCheck>
      ))}
      <MenuSeparator />
      <p className="qm-timer-line" data-testid="timer-line">
        {cur ? `${MODE_NAME[cur.mode]} · ${cur.state === "running" ? "running" : "paused"}` : "Not tracking"}
        {cur ? <span className="qm-timer-elapsed">{compactFormat(elapsed(cur, now))}</span> : null}
      </p>
      {!cur ? (
        <MenuItem disabled={busy} keepOpen onSelect={() => void timer.start()}>
          Start {MODE_NAME[picked]}
        </MenuItem>
      ) : null}
      {cur?.state === "running" ? (
        <MenuItem disabled={busy} keepOpen onSelect={() => void timer.pause()}>
          Pause
        </MenuItem>
      ) : null}
      {cur?.state === "paused" ? (
        <MenuItem disabled={busy} keepOpen onSelect={() => void timer.resume()}>
          Resume
        </MenuItem>
      ) : null}
      {cur ? (
        <MenuItem disabled={busy} keepOpen onSelect={() => void timer.stop()}>
          Stop
        </MenuItem>
      ) : null}
      <MenuSeparator />
      <MenuHeading>Today</MenuHeading>
      <p className="qm-timer-row">
        <span>Deep Work</span> <span>{shortFormat(totals.deep)}</span>
      </p>
      <p className="qm-timer-row">
        <span>Shallow Work</span> <span>{shortFormat(totals.shallow)}</span>
      </p>
      <p className="qm-timer-row qm-timer-total">
        <span>Total</span> <span>{shortFormat(totals.deep + totals.shallow)}</span>
      </p>
      {note ? <p className="qm-timer-note">{note}</p> : null}
    </>
  );
}

function TimerButton() {
  const status = useStore(timer.store, (s) => s.status);
  const cur = status?.current ?? null;
  useTicking(cur?.state === "running", (t) => (cur ? elapsed(cur, t) : 0));
  useEffect(() => {
    void timer.refresh();
    const again = () => void timer.refresh();
    const visible = () => document.visibilityState === "visible" && again();
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", visible);
    const t = setInterval(again, 60_000);
    return () => {
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", visible);
      clearInterval(t);
    };
  }, []);
  const now = Date.now();
  const label = cur ? `${MODE_NAME[cur.mode]} · ${cur.state === "running" ? "running" : "paused"} · ${shortFormat(elapsed(cur, now))}` : "Work timer";
  return (
    <div className="qm-menu-anchor qm-timer">
      <Menu
        label="Work timer"
        className="qm-menu-right qm-timer-menu"
        // 4 px from the window's edge, past the strip's padding on the button's right.
        alignOffset={-2}
        trigger={
          <button type="button" className="qm-timer-btn" title={label} aria-label={label} data-testid="timer-button">
            {cur ? (
              <>
                <span className="qm-timer-dot" data-running={cur.state === "running" || undefined} aria-hidden />
                <span className="qm-timer-clock">{clockFormat(elapsed(cur, now))}</span>
              </>
            ) : (
              <Clock size={13} aria-hidden />
            )}
          </button>
        }
      >
        <TimerMenu />
      </Menu>
    </div>
  );
}

function Caption() {
  const [max, setMax] = useState(false);
  const check = useMemo(() => () => setMax(window.outerWidth >= screen.availWidth && window.outerHeight >= screen.availHeight), []);
  useEffect(() => {
    check();
    window.addEventListener("resize", check);
    return () => window.removeEventListener("resize", check);
  }, [check]);
  const op = (name: string) => () => void windowOp(name).catch(() => undefined);
  return (
    <>
      <div className="qm-drag" onMouseDown={(e) => e.button === 0 && op("startDragging")()} />
      <button type="button" className="qm-caption-btn" aria-label="Minimize" title="Minimize" onClick={op("minimize")}>
        –
      </button>
      <button type="button" className="qm-caption-btn" aria-label={max ? "Restore" : "Maximize"} title={max ? "Restore" : "Maximize"} onClick={op("toggleMaximize")}>
        {max ? "❐" : "□"}
      </button>
      <button type="button" className="qm-caption-btn qm-caption-close" aria-label="Close" title="Close" onClick={op("close")}>
        ×
      </button>
    </>
  );
}

/** The strip along the top edge with the work timer (and, where there is no system caption, the window's buttons). */
export function TitleStrip() {
  const caption = isWindows();
  return (
    <div className="qm-title-strip" data-testid="title-strip">
      {caption ? <Caption /> : null}
      <TimerButton />
    </div>
  );
}
