// The workspace record: which panels exist, which one shows the context the user works in and
// which one holds the composer; how it is read back from local storage and repaired.

export const WORKSPACE_KEY = "qm.workspace";
export const WORKSPACE_BROKEN_KEY = "qm.workspace.broken";
export const COMPOSER_HIDDEN_KEY = "qm.composer-hidden";
export const CLOSED_LIMIT = 10;
export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 420;
export const SIDEBAR_DEFAULT = 272;

export type SubjectKind = "context" | "thought" | "exploration" | "proposal";
export interface Subject {
  kind: SubjectKind;
  id: string;
}

export interface PanelRecord {
  id: string;
  type: string;
  subject: Subject | null;
  state: Record<string, unknown>;
}

export interface ClosedPanel extends PanelRecord {
  closedAt: number;
}

export interface WorkspaceRecord {
  v: 2;
  instances: Record<string, PanelRecord>;
  roles: { primary: string | null; composer: string | null };
  layout: unknown;
  closed: ClosedPanel[];
  sidebar: { visible: boolean; width: number };
}

export interface PanelType {
  id: string;
  label: string;
  several: boolean;
  severalPerSubject: boolean;
  subject: SubjectKind;
  withoutSubject: boolean;
  minWidth: number;
  minHeight: number;
}

export const PANEL_TYPES: Record<string, PanelType> = {
  context: { id: "context", label: "Context", several: true, severalPerSubject: true, subject: "context", withoutSubject: true, minWidth: 360, minHeight: 260 },
  exploration: { id: "exploration", label: "Notebook", several: true, severalPerSubject: false, subject: "exploration", withoutSubject: false, minWidth: 360, minHeight: 260 },
  proposal: { id: "proposal", label: "Proposal", several: true, severalPerSubject: false, subject: "proposal", withoutSubject: false, minWidth: 360, minHeight: 260 },
};

const SUBJECT_KINDS: SubjectKind[] = ["context", "thought", "exploration", "proposal"];

export function newPanelId(uuid: () => string = () => crypto.randomUUID()): string {
  return "p_" + uuid().replace(/-/g, "").slice(0, 16);
}

export const clampWidth = (w: number) => Math.round(Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, w)));

export function seedRecord(id: string = newPanelId()): WorkspaceRecord {
  return {
    v: 2,
    instances: { [id]: { id, type: "context", subject: null, state: {} } },
    roles: { primary: id, composer: id },
    layout: null,
    closed: [],
    sidebar: { visible: true, width: SIDEBAR_DEFAULT },
  };
}

export interface LoadResult {
  record: WorkspaceRecord;
  problems: string[];
  /** The raw text to keep aside, when anything fell back or was repaired. */
  broken: string | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** Ids of the panels a dock layout holds, or null when it cannot be read. */
export function layoutPanelIds(layout: unknown): Set<string> | null {
  if (!isObject(layout) || !isObject(layout.panels)) return null;
  return new Set(Object.keys(layout.panels));
}

function readPanel(
  key: string,
  raw: unknown,
  problems: string[],
  seenOfType: Map<string, number>,
  seenSubjects: Set<string>,
): PanelRecord | null {
  if (!isObject(raw) || typeof raw.id !== "string" || raw.id === "" || raw.id !== key || typeof raw.type !== "string") {
    problems.push("a panel record was malformed and was left out");
    return null;
  }
  const type = PANEL_TYPES[raw.type];
  if (!type) {
    problems.push(`a panel of an unknown kind ("${raw.type}") was left out`);
    return null;
  }
  const s = raw.subject;
  let subject: Subject | null = null;
  if (s !== null && s !== undefined) {
    if (!isObject(s) || typeof s.id !== "string" || !SUBJECT_KINDS.includes(s.kind as SubjectKind) || s.kind !== type.subject) {
      problems.push(`a "${type.id}" panel had no usable subject and was left out`);
      return null;
    }
    subject = { kind: s.kind as SubjectKind, id: s.id };
  } else if (!type.withoutSubject) {
    problems.push(`a "${type.id}" panel had no usable subject and was left out`);
    return null;
  }
  if (!type.several && (seenOfType.get(type.id) ?? 0) > 0) {
    problems.push(`a second "${type.id}" panel was left out (only one is allowed)`);
    return null;
  }
  if (subject && !type.severalPerSubject) {
    const k = `${type.id}|${subject.kind}|${subject.id}`;
    if (seenSubjects.has(k)) {
      problems.push(`a second panel for the same ${subject.kind} was left out (one panel each)`);
      return null;
    }
    seenSubjects.add(k);
  }
  seenOfType.set(type.id, (seenOfType.get(type.id) ?? 0) + 1);
  return { id: raw.id, type: type.id, subject, state: isObject(raw.state) ? { ...raw.state } : {} };
}

/** Reads the stored record, repairing what it cannot use and listing what it changed. */
export function loadRecord(raw: string | null, makeId: () => string = () => newPanelId()): LoadResult {
  if (raw === null) return { record: seedRecord(makeId()), problems: [], broken: null };
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return { record: seedRecord(makeId()), problems: ["the saved workspace could not be read"], broken: raw };
  }
  if (!isObject(value) || typeof value.v !== "number") {
    return { record: seedRecord(makeId()), problems: ["the saved workspace could not be read"], broken: raw };
  }
  if (value.v > 2) {
    return { record: seedRecord(makeId()), problems: ["the saved workspace is from a newer version of Quillmere"], broken: raw };
  }
  const problems: string[] = [];
  let fellBack = false;
  let instancesRaw: Record<string, unknown> = {};
  if (isObject(value.instances)) instancesRaw = value.instances;
  else {
    problems.push("the saved panels could not be read");
    fellBack = true;
  }
  let roles = isObject(value.roles) ? value.roles : {};
  if (value.v === 1) {
    // Old records had "stream" panels: they become empty context panels; the first takes both roles.
    const converted: Record<string, unknown> = {};
    let first: string | null = null;
    for (const [k, p] of Object.entries(instancesRaw)) {
      if (isObject(p) && p.type === "stream") {
        converted[k] = { ...p, type: "context", subject: null };
        first ??= k;
      } else converted[k] = p;
    }
    instancesRaw = converted;
    if (first) roles = { primary: first, composer: first };
  }
  const seenOfType = new Map<string, number>();
  const seenSubjects = new Set<string>();
  const instances: Record<string, PanelRecord> = {};
  for (const [k, p] of Object.entries(instancesRaw)) {
    const panel = readPanel(k, p, problems, seenOfType, seenSubjects);
    if (panel) instances[panel.id] = panel;
  }
  const hadPanels = Object.keys(instancesRaw).length > 0;

  const closed: ClosedPanel[] = [];
  if (Array.isArray(value.closed)) {
    const seen = new Set<string>();
    for (const c of value.closed) {
      if (closed.length >= CLOSED_LIMIT) break;
      if (!isObject(c) || typeof c.id !== "string") continue;
      const p = readPanel(c.id, c, [], new Map(), new Set());
      if (!p || !p.subject || instances[p.id] || seen.has(p.id)) continue;
      seen.add(p.id);
      closed.push({ ...p, closedAt: typeof c.closedAt === "number" ? c.closedAt : 0 });
    }
  }

  const role = (v: unknown) => (typeof v === "string" && instances[v] ? v : null);
  const sb = isObject(value.sidebar) ? value.sidebar : {};
  const record: WorkspaceRecord = {
    v: 2,
    instances,
    roles: { primary: role(roles.primary), composer: role(roles.composer) },
    layout: value.layout ?? null,
    closed,
    sidebar: {
      visible: typeof sb.visible === "boolean" ? sb.visible : true,
      width: typeof sb.width === "number" && Number.isFinite(sb.width) ? clampWidth(sb.width) : SIDEBAR_DEFAULT,
    },
  };

  if (record.layout !== null) {
    const ids = layoutPanelIds(record.layout);
    const kept = Object.keys(instances);
    if (!ids || ids.size !== kept.length || kept.some((id) => !ids.has(id))) {
      problems.push("the saved arrangement did not match the panels, so they were arranged the default way");
      record.layout = null;
    }
  }

  if (Object.keys(instances).length === 0) {
    const seed = seedRecord(makeId());
    record.instances = seed.instances;
    record.roles = seed.roles;
    record.layout = null;
    if (hadPanels) problems.push("no saved panel could be restored, so a new one was opened");
    fellBack = true;
  }
  return { record, problems, broken: fellBack || problems.length > 0 ? raw : null };
}

export function restoredToast(problems: readonly string[]): string | null {
  if (problems.length === 0) return null;
  return `Your workspace was restored with changes: ${problems.join("; ")}.`;
}

/** Contexts of the context panels, the primary panel's first, without repeats. */
export function openContexts(ws: WorkspaceRecord, activeId: string | null): string[] {
  const out: string[] = [];
  const add = (id: string | null | undefined) => {
    if (id && !out.includes(id)) out.push(id);
  };
  const primary = ws.roles.primary ? ws.instances[ws.roles.primary] : undefined;
  if (primary) add(activeId ?? null);
  for (const p of Object.values(ws.instances)) {
    if (p.type !== "context") continue;
    add(p.id === ws.roles.primary ? activeId : p.subject?.id);
  }
  return out;
}

/** The composer role must name a context panel; the primary goes to a panel showing the active one. */
export function repairRoles(ws: WorkspaceRecord, activeId: string | null): WorkspaceRecord {
  const isContext = (id: string | null) => !!id && ws.instances[id]?.type === "context";
  let { primary, composer } = ws.roles;
  if (primary && !ws.instances[primary]) primary = null;
  if (!primary && activeId) {
    const showing = Object.values(ws.instances).find((p) => p.type === "context" && p.subject?.id === activeId);
    if (showing) primary = showing.id;
  }
  if (!isContext(composer)) {
    composer = isContext(primary) ? primary : (Object.values(ws.instances).find((p) => p.type === "context")?.id ?? null);
  }
  if (primary === ws.roles.primary && composer === ws.roles.composer) return ws;
  return { ...ws, roles: { primary, composer } };
}

export interface DraftText {
  text: string;
  mark: string | null;
}

/** Drafts when the composer moves from context A to context B. */
export function mergeDrafts(a: DraftText, b: DraftText): { a: DraftText; b: DraftText; kept: boolean } | null {
  if (a.text === "" && !a.mark) return null;
  const empty = { text: "", mark: null };
  if (b.text === "" || b.text === a.text) return { a: empty, b: { text: a.text, mark: a.mark ?? b.mark }, kept: false };
  return { a: empty, b: { text: `${a.text}\n\n${b.text}`, mark: a.mark ?? b.mark }, kept: true };
}
