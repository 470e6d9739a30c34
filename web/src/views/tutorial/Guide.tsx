// The tutorial guide at the main window's right edge: the chapter picker, the current step with
// its tasks, and the moves through the story. Shown only in tutorial mode.

import { Fragment, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Check, ChevronLeft, PanelRightClose, PanelRightOpen, Square } from "lucide-react";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { useEnvironment, useGlobalShortcut } from "../../shared/environment";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { runAndReport } from "../../shared/toasts";
import { effective, shortcuts, type ShortcutId, useUi } from "../../main/hooks";
import { KeyChips } from "../../ui/Keys";
import { workspace } from "../working";
import { startObserver } from "./observer";
import { positionOf, progress, progressPercent, stepComplete, useProgress } from "./progress";
import { blockTexts, SCRIPT, type Block, type Task } from "./script";
import { GUIDE_DEFAULT, GUIDE_FOLDED, GUIDE_MAX, GUIDE_MIN, GUIDE_STEP, guideShown, guideWidth, readGuideWidth, storeGuideWidth } from "./width";
import { resizeHandleProps, useWindowWidth } from "../../ui/resize-handle";
import { Menu, MenuCheck } from "../../ui/Menu";
import "./guide.css";

const PLACEHOLDER = /\{(global|app|k):([^}]+)\}/g;
export const NO_SHORTCUT_HINT = " Use the buttons at the bottom of the left bar instead.";

/** How a placeholder reads: the key text, or null when it names nothing known. */
function useKeyText() {
  const capture = useGlobalShortcut("capture");
  const sw = useGlobalShortcut("switch");
  const stored = useStore(shortcuts.store, (s) => s.stored);
  const mac = isMac();
  return (space: string, name: string): string | null => {
    if (space === "global") {
      const shown = name === "capture" ? capture : name === "switch" ? sw : null;
      if (shown === null) return null;
      return shown === "" ? "Off" : shown;
    }
    if (space === "app") return showInAppShortcut(name, mac);
    try {
      return showInAppShortcut(effective(stored, name as ShortcutId), mac);
    } catch {
      return null;
    }
  };
}

/** A text with its key placeholders drawn as key chips. */
function Text({ text }: { text: string }) {
  const keyText = useKeyText();
  const out: ReactNode[] = [];
  let at = 0;
  for (const m of text.matchAll(PLACEHOLDER)) {
    if (m.index! > at) out.push(text.slice(at, m.index));
    const shown = keyText(m[1]!, m[2]!);
    out.push(shown === null ? m[0] : <KeyChips key={m.index} text={shown} />);
    at = m.index! + m[0].length;
  }
  if (at < text.length) out.push(text.slice(at));
  return <>{out}</>;
}

function Blocks({ blocks }: { blocks: readonly Block[] }) {
  return (
    <>
      {blocks.map((b, i) => {
        switch (b.kind) {
          case "p":
            return (
              <p key={i}>
                <Text text={b.text} />
              </p>
            );
          case "note":
            return (
              <p key={i} className="qm-guide-note">
                <Text text={b.text} />
              </p>
            );
          case "terms":
            return (
              <dl key={i} className="qm-guide-terms">
                {b.items.map(([t, m], j) => (
                  <Fragment key={j}>
                    <dt>
                      <Text text={t} />
                    </dt>
                    <dd>
                      <Text text={m} />
                    </dd>
                  </Fragment>
                ))}
              </dl>
            );
          case "types":
            return (
              <dl key={i} className="qm-guide-terms qm-guide-types">
                {b.items.map(([name, meaning, prefix], j) => (
                  <Fragment key={j}>
                    <dt>
                      {name}
                      {prefix !== null ? <kbd className="qm-guide-prefix">{prefix}</kbd> : null}
                    </dt>
                    <dd>{meaning}</dd>
                  </Fragment>
                ))}
              </dl>
            );
          case "steps":
            return (
              <ol key={i}>
                {b.items.map((t, j) => (
                  <li key={j}>
                    <Text text={t} />
                  </li>
                ))}
              </ol>
            );
          case "list":
            return (
              <ul key={i}>
                {b.items.map((t, j) => (
                  <li key={j}>
                    <Text text={t} />
                  </li>
                ))}
              </ul>
            );
        }
      })}
    </>
  );
}

function TaskRow({ task, done }: { task: Task; done: boolean }) {
  return (
    <li className="qm-guide-task" data-done={done || undefined} data-testid="tutorial-task" data-task={task.id}>
      {done ? <Check size={14} aria-label="Done" className="qm-guide-tick" /> : <Square size={14} aria-label="To do" className="qm-guide-box" />}
      <span>
        {task.label}
        {task.optional ? " (optional)" : ""}
      </span>
    </li>
  );
}

/** The registration errors of the global shortcuts that the texts mention. */
function useShortcutWarnings(blocks: readonly Block[]): string[] {
  const keys = useEnvironment((s) => s.keys);
  const text = blockTexts(blocks).join("\n");
  const out: string[] = [];
  if (keys?.captureError && text.includes("{global:capture}")) out.push(keys.captureError + NO_SHORTCUT_HINT);
  if (keys?.switchError && text.includes("{global:switch}")) out.push(keys.switchError + NO_SHORTCUT_HINT);
  return out;
}

// The guide's buttons act without taking the focus from where the user is working.
const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

function ChapterPicker() {
  const rec = useProgress((r) => r);
  const pos = positionOf(rec);
  const i = pos.placed.chapterIndex + 1;
  const n = SCRIPT.length;
  const title = pos.placed.chapter.title;
  return (
    <div className="qm-guide-picker">
      <Menu
        align="start"
        className="qm-guide-menu"
        trigger={
          <button type="button" className="qm-guide-chapter" aria-label={`Chapter ${i} of ${n}: ${title}. Go to another chapter`} data-testid="tutorial-chapter">
            <span className="qm-guide-count">
              {i}/{n}
            </span>
            <span className="qm-guide-chapter-title">{title}</span>
          </button>
        }
      >
        {SCRIPT.map((c, j) => (
          <MenuCheck key={c.id} radio checked={c.id === pos.placed.chapter.id} onSelect={() => progress.goToChapter(c.id)}>
            <span className="qm-guide-menu-check">{c.id === pos.placed.chapter.id ? <Check size={13} aria-hidden /> : null}</span>
            {j + 1}. {c.title}
          </MenuCheck>
        ))}
      </Menu>
      <div className="qm-guide-progress" role="progressbar" aria-label="Tutorial progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progressPercent(rec)}>
        <span style={{ width: `${progressPercent(rec)}%` }} />
      </div>
    </div>
  );
}

function Finished() {
  return (
    <div className="qm-guide-finished" data-testid="tutorial-finished">
      <h3>Tutorial complete</h3>
      <p>Capture freely. Switch freely. Return and develop your thoughts. Preserve what matters.</p>
      <p className="qm-muted">Revisit any chapter above, or open the tutorial again from Settings in your own workspace.</p>
      <button type="button" className="qm-primary-btn" onMouseDown={keepFocus} onClick={() => void runAndReport(() => api.environment.exitTutorial())}>
        Go to my workspace
      </button>
    </div>
  );
}

function StepView() {
  const rec = useProgress((r) => r);
  const { placed, key } = positionOf(rec);
  const { step } = placed;
  const done = rec.done[key] ?? [];
  const complete = stepComplete(rec, step, key);
  const warnings = useShortcutWarnings(step.body);
  return (
    <div data-testid="tutorial-step" data-step={key}>
      <h3 className="qm-guide-title">{step.title}</h3>
      <div className="qm-guide-body">
        <Blocks blocks={step.body} />
      </div>
      {warnings.map((w) => (
        <p key={w} className="qm-guide-warning" role="note">
          {w}
        </p>
      ))}
      {step.tasks?.length ? (
        <section className="qm-guide-tasks" aria-label="To try">
          <h4>To try</h4>
          <ul>
            {step.tasks.map((t) => (
              <TaskRow key={t.id} task={t} done={done.includes(t.id)} />
            ))}
          </ul>
        </section>
      ) : null}
      {complete && step.why ? (
        <div className="qm-guide-why" data-testid="tutorial-why">
          <Blocks blocks={step.why} />
        </div>
      ) : null}
    </div>
  );
}

function Footer() {
  const rec = useProgress((r) => r);
  const [asking, setAsking] = useState(false);
  const pos = positionOf(rec);
  const last = pos.index === pos.total - 1;
  const complete = stepComplete(rec, pos.placed.step, pos.key);
  const forward = complete ? (last ? "Finish" : "Next") : last ? "Skip and finish" : "Skip step";
  if (asking) {
    return (
      <footer className="qm-guide-footer qm-guide-ask" role="alertdialog" aria-label="Start over?">
        <p>Start over? The demo data and your tutorial progress are made new. Your own workspace is not touched.</p>
        <div className="qm-guide-buttons">
          <button type="button" onMouseDown={keepFocus} onClick={() => setAsking(false)}>
            Keep going
          </button>
          <button
            type="button"
            className="qm-danger-btn"
            onMouseDown={keepFocus}
            onClick={() => {
              setAsking(false);
              void runAndReport(() => api.environment.resetTutorial());
            }}
          >
            Start over
          </button>
        </div>
      </footer>
    );
  }
  return (
    <footer className="qm-guide-footer">
      <div className="qm-guide-buttons">
        <button type="button" disabled={pos.index === 0 && !rec.finished} onMouseDown={keepFocus} onClick={() => progress.previous()}>
          <ChevronLeft size={14} aria-hidden /> Previous
        </button>
        {rec.finished ? null : (
          <button type="button" className={complete ? "qm-primary-btn" : undefined} data-testid="tutorial-forward" onMouseDown={keepFocus} onClick={() => progress.next()}>
            {forward}
          </button>
        )}
      </div>
      <div className="qm-guide-buttons">
        <button
          type="button"
          title="Back to your own workspace. Your place in the tutorial is kept."
          onMouseDown={keepFocus}
          onClick={() => void runAndReport(() => api.environment.exitTutorial())}
        >
          Exit tutorial
        </button>
        <button type="button" onMouseDown={keepFocus} onClick={() => setAsking(true)}>
          Start over
        </button>
      </div>
    </footer>
  );
}

function Unfolded({ stored, setStored }: { stored: number; setStored: (w: number) => void }) {
  const rec = useProgress((r) => r);
  const scroller = useRef<HTMLDivElement>(null);
  const key = `${rec.chapter}.${rec.step}.${rec.finished}`;
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [key]);
  const handle = resizeHandleProps({
    label: "Width of the tutorial guide",
    width: stored,
    min: GUIDE_MIN,
    max: GUIDE_MAX,
    standard: GUIDE_DEFAULT,
    step: GUIDE_STEP,
    edge: "left",
    keepFocus: true,
    set: (w) => setStored(storeGuideWidth(w)),
  });
  return (
    <>
      <div className="qm-guide-resize" {...handle} />
      <header className="qm-guide-header">
        <h2>Tutorial</h2>
        <span className="qm-badge" title="Everything here is example data in a database of its own. Your own workspace is not touched.">
          demo data
        </span>
        <button type="button" className="qm-icon-btn" aria-label="Fold the guide away" title="Fold the guide away" onMouseDown={keepFocus} onClick={() => progress.fold(true)}>
          <PanelRightClose size={15} aria-hidden />
        </button>
      </header>
      <ChapterPicker />
      <div className="qm-guide-scroll" ref={scroller}>
        {rec.finished ? <Finished /> : <StepView />}
      </div>
      <Footer />
    </>
  );
}

function Folded() {
  const chapter = useProgress((r) => positionOf(r).placed.chapterIndex + 1);
  return (
    <button
      type="button"
      className="qm-guide-unfold"
      aria-label="Show the tutorial guide"
      title="Show the tutorial guide (demo data)"
      onMouseDown={keepFocus}
      onClick={() => progress.fold(false)}
      data-testid="tutorial-unfold"
    >
      <PanelRightOpen size={15} aria-hidden />
      <span className="qm-guide-vertical">
        Tutorial · demo data · {chapter}/{SCRIPT.length}
      </span>
    </button>
  );
}

/** The guide, once the environment says the window runs the tutorial. */
export function TutorialGuide() {
  const tutorial = useEnvironment((s) => s.env?.tutorial === true);
  if (!tutorial) return null;
  return <Guide />;
}

function Guide() {
  const collapsed = useProgress((r) => r.collapsed);
  const [stored, setStored] = useState(() => readGuideWidth());
  const windowWidth = useWindowWidth();
  const view = useUi((s) => s.view);
  const listVisible = useStore(workspace.store, (s) => s.ws.sidebar.visible);
  const width = collapsed ? GUIDE_FOLDED : guideWidth(stored, windowWidth, view === "working" && listVisible);
  useEffect(() => startObserver(), []);
  useEffect(() => {
    guideShown.setState({ width });
  }, [width]);
  useEffect(() => () => guideShown.setState({ width: 0 }), []);
  return (
    <aside className="qm-guide" data-folded={collapsed || undefined} style={{ width }} aria-label="Tutorial guide" data-testid="tutorial-guide">
      {collapsed ? <Folded /> : <Unfolded stored={stored} setStored={setStored} />}
    </aside>
  );
}
