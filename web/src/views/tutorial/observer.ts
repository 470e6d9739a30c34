// Turns what happens in the main window into the tutorial's events: a snapshot of the window
// whenever it changes, switches, dialogs, panels, reading moves, branches, filters, prompt
// actions, notebooks entering Knowledge, the window events of other views and change batches.

import { api } from "../../shared/api";
import { loadShortcutKeys } from "../../shared/environment";
import type { ChangeEvent } from "../../shared/types";
import { changeClient, contextList, uiStore } from "../../main/hooks";
import { promptSelection, promptSettings } from "../prompt";
import { marks } from "../stream";
import { sessions, workspace } from "../working";
import { batchEvents } from "./batch";
import { progress } from "./progress";
import type { TutorialEvent } from "./script";

/** The window as the script's "now" tests see it. */
export function snapshot(): TutorialEvent {
  const ui = uiStore.getState();
  const instances = Object.values(workspace.store.getState().ws.instances);
  const contexts = instances.filter((p) => p.type === "context");
  return {
    kind: "now",
    view: ui.view,
    contextTitle: contextList.getState().contexts.find((c) => c.id === ui.contextId)?.title ?? null,
    reader: contexts.some((p) => p.state.reader === true),
    contextPanels: contexts.length,
    panels: instances.map((p) => p.type),
    selected: promptSelection.getState().ids.length,
  };
}

/** Notebooks that are in Knowledge, by id; fetches never overlap, one asked for meanwhile runs after. */
function knowledgeWatch(send: (e: TutorialEvent) => void) {
  let known: Set<string> | null = null;
  let running = false;
  let again = false;
  let stopped = false;
  const fetchOnce = async () => {
    const list = await api.exploration.list("");
    const now = new Set(list.filter((n) => n.in_knowledge === true).map((n) => n.id));
    if (known && [...now].some((id) => !known!.has(id)) && !stopped) send({ kind: "knowledge-added" });
    known = now;
  };
  const run = async () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        try {
          await fetchOnce();
        } catch {
          // The next notebook change asks again.
        }
      } while (again && !stopped);
    } finally {
      running = false;
    }
  };
  return {
    run,
    stop: () => void (stopped = true),
  };
}

const WINDOW_EVENTS: ReadonlyArray<[string, string]> = [
  ["qm:knowledge-searched", "searched"],
  ["qm:knowledge-source", "source-followed"],
  ["qm:draft-edited", "proposal-changed"],
  ["qm:branches", "branch"],
];

/** Starts observing; answers the step that stops it. */
export function startObserver(send: (e: TutorialEvent) => void = (e) => progress.record(e)): () => void {
  const offs: Array<() => void> = [];
  let last = "";
  const sendNow = (force = false) => {
    const now = snapshot();
    const text = JSON.stringify(now);
    if (!force && text === last) return;
    last = text;
    send(now);
  };

  let ui = uiStore.getState();
  offs.push(
    uiStore.subscribe((s) => {
      const before = ui;
      ui = s;
      if (s.contextId !== before.contextId && s.contextId !== null) {
        const title = contextList.getState().contexts.find((c) => c.id === s.contextId)?.title ?? null;
        send({ kind: "switched", from: before.contextId, to: s.contextId, title });
      }
      const type = s.dialog?.type ?? null;
      if (type !== null && type !== (before.dialog?.type ?? null)) send({ kind: "dialog", type });
      sendNow();
    }),
  );
  offs.push(contextList.subscribe(() => sendNow()));
  offs.push(promptSelection.subscribe(() => sendNow()));

  let ws = workspace.store.getState();
  offs.push(
    workspace.store.subscribe((s) => {
      const before = ws;
      ws = s;
      for (const [id, p] of Object.entries(s.ws.instances)) if (!before.ws.instances[id]) send({ kind: "panel-opened", id, type: p.type });
      if (s.activeId !== before.activeId) send({ kind: "panel", from: before.activeId, to: s.activeId });
      sendNow();
    }),
  );

  offs.push(marks.onMove((panel) => send({ kind: "focus-moved", panel })));
  offs.push(sessions.onFilterChange((filter) => send({ kind: "filtered", filter })));

  let actions = new Set(promptSettings.store.getState().actions.map((a) => a.id));
  offs.push(
    promptSettings.store.subscribe((s) => {
      const ids = s.actions.map((a) => a.id);
      const fresh = ids.some((id) => !actions.has(id));
      actions = new Set(ids);
      if (fresh) send({ kind: "prompt-action-added" });
    }),
  );

  for (const [name, kind] of WINDOW_EVENTS) {
    const on = () => send({ kind });
    window.addEventListener(name, on);
    offs.push(() => window.removeEventListener(name, on));
  }
  const dropped = (e: Event) => send({ kind: "context-dropped", id: (e as CustomEvent<{ id?: unknown }>).detail?.id ?? null });
  window.addEventListener("qm:context-dropped", dropped);
  offs.push(() => window.removeEventListener("qm:context-dropped", dropped));

  const knowledge = knowledgeWatch(send);
  void knowledge.run();
  offs.push(knowledge.stop);
  const deleted = new Set<string>();
  offs.push(
    changeClient.subscribe((events: ChangeEvent[]) => {
      for (const e of batchEvents(events, deleted)) send(e);
      if (events.some((e) => e.entity === "exploration")) void knowledge.run();
    }),
  );

  // A new step sees the window as it is, with the shortcuts as registered now.
  let key = `${progress.store.getState().rec.chapter}.${progress.store.getState().rec.step}`;
  offs.push(
    progress.store.subscribe((s) => {
      const k = `${s.rec.chapter}.${s.rec.step}`;
      if (k === key) return;
      key = k;
      void loadShortcutKeys();
      sendNow(true);
    }),
  );

  void loadShortcutKeys();
  sendNow(true);
  return () => {
    for (const off of offs) off();
  };
}
