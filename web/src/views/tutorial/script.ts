// The tutorial's story: its chapters and steps, what each says, and the tasks that tick
// themselves when the user really does what they ask.
//
// Texts hold key placeholders that the guide draws as key chips: "{global:capture}" and
// "{global:switch}" (the global shortcuts as registered), "{app:Ctrl+Enter}" (a fixed key of the
// window) and "{k:prevThought}" (the user's binding of a workspace action).

/** What the observer and the change batches tell the progress store. */
export interface TutorialEvent {
  kind: string;
  [field: string]: unknown;
}

export type Block =
  | { kind: "p"; text: string }
  | { kind: "terms"; items: ReadonlyArray<readonly [term: string, meaning: string]> }
  | { kind: "types"; items: ReadonlyArray<readonly [name: string, meaning: string, prefix: string | null]> }
  | { kind: "steps"; items: readonly string[] }
  | { kind: "note"; text: string }
  | { kind: "list"; items: readonly string[] };

/** The values a step's tasks remembered, by task id. */
export type Memo = Readonly<Record<string, unknown>>;

export interface Task {
  id: string;
  label: string;
  test(e: TutorialEvent, memo: Memo): boolean;
  /** Another task of the step that must be done first. */
  after?: string;
  optional?: boolean;
  /** The value kept from the completing event, when it yields one. */
  remember?(e: TutorialEvent): unknown;
}

export interface Step {
  id: string;
  title: string;
  body: readonly Block[];
  tasks?: readonly Task[];
  why?: readonly Block[];
}

export interface Chapter {
  id: string;
  title: string;
  steps: readonly Step[];
}

// ---- completion tests ----

const kind =
  (...kinds: string[]) =>
  (e: TutorialEvent) =>
    kinds.includes(e.kind);
const inContext = (title: string) => (e: TutorialEvent) =>
  (e.kind === "now" && e.view === "working" && e.contextTitle === title) || (e.kind === "switched" && e.title === title);
const dialog = (type: string) => (e: TutorialEvent) => e.kind === "dialog" && e.type === type;
const view = (name: string) => (e: TutorialEvent) => e.kind === "now" && e.view === name;
const panelOpened = (type: string) => (e: TutorialEvent) => e.kind === "panel-opened" && e.type === type;
const panelsOf = (e: TutorialEvent): unknown[] => (Array.isArray(e.panels) ? e.panels : []);
const noPanel = (type: string) => (e: TutorialEvent) => e.kind === "now" && !panelsOf(e).includes(type);
const readerOn = (e: TutorialEvent) => e.kind === "now" && e.reader === true;
const filterOf = (e: TutorialEvent): Record<string, unknown> | null =>
  e.filter && typeof e.filter === "object" ? (e.filter as Record<string, unknown>) : null;
const filtered = (has: (f: Record<string, unknown>) => boolean) => (e: TutorialEvent) => {
  const f = filterOf(e);
  return e.kind === "filtered" && f !== null && has(f);
};
const switchedAway = (e: TutorialEvent) => e.kind === "switched" && typeof e.from === "string";
const switchedBackTo = (task: string) => (e: TutorialEvent, memo: Memo) => e.kind === "switched" && memo[task] !== undefined && e.to === memo[task];

const APP = "Build a desktop app";

// ---- the script ----

export const SCRIPT: readonly Chapter[] = [
  {
    id: "welcome",
    title: "Welcome",
    steps: [
      {
        id: "what",
        title: "A working memory outside your head",
        body: [
          { kind: "p", text: "Put a thought down as it comes. Leave. Come back to where you were." },
          {
            kind: "terms",
            items: [
              ["Working", "What you are thinking about now."],
              ["Knowledge", "Notebooks you chose to keep and search."],
              ["Inbox", "Captures that have no home yet."],
            ],
          },
          { kind: "p", text: "In this story you are building a small desktop app. It is all demo data: your own work is not touched." },
        ],
      },
    ],
  },
  {
    id: "workspace",
    title: "Meet your workspace",
    steps: [
      {
        id: "contexts",
        title: "Look around",
        body: [{ kind: "p", text: "In the list on the left, open “Learn machine learning”. Then open “Build a desktop app”, inside the Development folder." }],
        tasks: [
          { id: "look", label: "Open “Learn machine learning” or the trip", test: (e) => e.kind === "switched" && typeof e.to === "string" && e.title !== APP },
          { id: "app", label: "Open “Build a desktop app”", after: "look", test: inContext(APP) },
        ],
        why: [{ kind: "p", text: "A context is anything you are working on, and holds its thoughts. Folders only group contexts." }],
      },
    ],
  },
  {
    id: "capture",
    title: "Capture",
    steps: [
      {
        id: "bar",
        title: "Capture without stopping",
        body: [
          { kind: "p", text: "You are working and remember another task. Capture it without leaving what you are doing." },
          { kind: "p", text: "Press {global:capture}, or the + button at the bottom left. Type “Research how to sign the installer” and press Enter." },
        ],
        tasks: [{ id: "saved", label: "Capture a thought", test: kind("added") }],
        why: [
          {
            kind: "terms",
            items: [
              ["Enter", "Into the context you are in."],
              ["{app:Ctrl+Enter}", "Into the Inbox."],
              ["Tab", "Pick another context."],
              ["Esc", "Close. An unfinished line is kept."],
            ],
          },
          { kind: "p", text: "{global:capture} works from any program. Here it saves into the demo data." },
        ],
      },
      {
        id: "types",
        title: "Kinds of thought",
        body: [
          { kind: "p", text: "A thought is a plain note unless you mark it. Type the mark first:" },
          {
            kind: "types",
            items: [
              ["Note", "Anything, as it comes.", null],
              ["Question", "Something to answer.", "? "],
              ["Action", "Something to do.", "[] "],
              ["Insight", "Something you understood.", "; "],
              ["Fact", "Something to look up later.", ": "],
            ],
          },
          { kind: "p", text: "Try one if you like: “? Which font should the list use”." },
        ],
      },
    ],
  },
  {
    id: "reader",
    title: "Read and develop",
    steps: [
      {
        id: "move",
        title: "Turn on Reader mode",
        body: [
          { kind: "p", text: "In “Build a desktop app”, click the book button at the top right, beside ⋯." },
          {
            kind: "terms",
            items: [
              ["{k:prevThought} {k:nextThought}", "Move between thoughts."],
              ["{k:toggleBranch}", "Open or close what is beneath, as on “Build the add-book form”."],
            ],
          },
        ],
        tasks: [
          { id: "app", label: "Open “Build a desktop app”", test: inContext(APP) },
          { id: "on", label: "Turn Reader mode on", test: readerOn },
          { id: "moved", label: "Move to another thought", after: "on", test: kind("focus-moved") },
          { id: "fold", label: "Open or close a branch", after: "on", test: kind("branch") },
        ],
        why: [{ kind: "p", text: "In Reader mode, keys move and act. Nothing is typed until you ask to write ({k:editThought} edits)." }],
      },
      {
        id: "develop",
        title: "Develop your thoughts",
        body: [
          {
            kind: "terms",
            items: [
              ["{k:prevType} {k:nextType}", "Change a thought’s type or state."],
              ["{k:addBelow}", "Add a thought beneath. On a question, answer it."],
            ],
          },
          { kind: "p", text: "Answer “Should books be grouped by shelf or by tag?” near the end." },
        ],
        tasks: [
          { id: "cycled", label: "Change a type or state", test: kind("edited") },
          { id: "below", label: "Add a thought beneath another", test: (e) => e.kind === "added" && e.below === true },
          { id: "answer", label: "Answer a question", test: kind("answered") },
        ],
        why: [{ kind: "p", text: "Yellow means in progress: a question being worked out, a task started. It shows what needs attention. Answered and done go quiet." }],
      },
      {
        id: "delete",
        title: "Delete, and take it back",
        body: [
          { kind: "p", text: "Move to a thought you added. Press {k:deleteThought}, then {k:undoDelete}." },
          { kind: "note", text: "It asks first if anything hangs from the thought. Undo brings back the last deletion here, once; older ones are in Settings, under Recently deleted." },
        ],
        tasks: [
          { id: "deleted", label: "Delete a thought", test: kind("deleted") },
          { id: "undone", label: "Undo it", after: "deleted", test: kind("restored") },
        ],
      },
    ],
  },
  {
    id: "switch",
    title: "Switch between tasks",
    steps: [
      {
        id: "panels",
        title: "Two contexts side by side",
        body: [
          {
            kind: "steps",
            items: [
              "Fold this guide first, with the button at its top right.",
              "Drag “Learn machine learning” from the list onto the right edge of the app’s panel, or its bottom edge, and let go.",
              "Move between the panels with {k:prevPanel} and {k:nextPanel}.",
              "Open the guide again from the strip at the right.",
            ],
          },
          { kind: "note", text: "Panels sit beside or below one another, depending on room. You can open as many contexts as you like." },
        ],
        tasks: [
          { id: "folded", label: "Fold the guide", test: kind("guide-folded") },
          { id: "dropped", label: "Drag a second context in", test: kind("context-dropped"), remember: (e) => e.id },
          {
            id: "moved",
            label: "Move to the other panel with the keys",
            after: "dropped",
            test: (e, memo) => e.kind === "panel" && memo.dropped !== undefined && e.from === memo.dropped,
          },
        ],
      },
      {
        id: "each",
        title: "Read in each panel",
        body: [
          { kind: "p", text: "Turn on Reader in the new panel too (its book button). Move with {k:prevThought} {k:nextThought}, then switch panel and move there." },
          { kind: "note", text: "If a panel is tucked into the strip at the bottom, there is not room for both with the guide open: fold it to bring the panel back." },
        ],
        tasks: [
          { id: "here", label: "Move between thoughts in one panel", test: kind("focus-moved"), remember: (e) => e.panel },
          { id: "there", label: "And in the other", after: "here", test: (e, memo) => e.kind === "focus-moved" && e.panel !== memo.here },
        ],
        why: [{ kind: "p", text: "Each panel keeps its own place." }],
      },
      {
        id: "close",
        title: "Close the extra panel",
        body: [
          {
            kind: "p",
            text: "Close “Learn machine learning” with the × on its tab, before going on. (If it is in the strip at the bottom, click it there first.) The context itself stays.",
          },
        ],
        tasks: [{ id: "closed", label: "Close the second panel", test: (e) => e.kind === "now" && e.contextPanels === 1 }],
      },
      {
        id: "return",
        title: "Leave, then come back",
        body: [
          {
            kind: "p",
            text: "In “Build a desktop app”, with Reader on, stop on a thought. Switch to “Plan a weekend trip” (click it, or {global:switch}). Then come back.",
          },
        ],
        tasks: [
          { id: "away", label: "Switch to another context", test: switchedAway, remember: (e) => e.from },
          { id: "back", label: "Switch back", after: "away", test: switchedBackTo("away") },
        ],
        why: [
          {
            kind: "p",
            text: "When you return to a context, Quillmere remembers where you were reading: the thought, the scroll position and which branches were open. Continue from where you left off.",
          },
          { kind: "p", text: "Capture while you work, switch when you need to, come back and develop it." },
        ],
      },
    ],
  },
  {
    id: "prompts",
    title: "Prompts and AI",
    steps: [
      {
        id: "build",
        title: "Turn thoughts into a prompt",
        body: [
          {
            kind: "p",
            text: "In “Build a desktop app”, open ⋯ beside the title and choose Build prompt…. Select a few thoughts, then Generate prompt, then Make a plan.",
          },
          { kind: "note", text: "This only writes text for you to copy. Nothing is sent anywhere." },
        ],
        tasks: [
          { id: "selected", label: "Select at least two thoughts", test: (e) => e.kind === "now" && typeof e.selected === "number" && e.selected >= 2 },
          { id: "generated", label: "Generate the prompt", after: "selected", test: dialog("build-prompt") },
        ],
      },
      {
        id: "own",
        title: "Keep your own prompts",
        body: [{ kind: "p", text: "Open Settings ({app:Ctrl+,}), find Build Prompt, and add an action: “Break into steps”, with “List the first three steps to build this.”" }],
        tasks: [{ id: "added", label: "Add your own action", optional: true, test: kind("prompt-action-added") }],
      },
      {
        id: "providers",
        title: "AI providers are optional",
        body: [
          { kind: "p", text: "You can connect one in Settings, under AI connections. Not needed here." },
          { kind: "note", text: "When you send a request, the selected material goes to that provider: only from contexts you turned AI on for, and after a preview." },
        ],
      },
    ],
  },
  {
    id: "filters",
    title: "Filters",
    steps: [
      {
        id: "try",
        title: "Show only what you need",
        body: [{ kind: "p", text: "In “Build a desktop app”, click Filters at the top right. Some filters may be under More. The × clears them." }],
        tasks: [
          { id: "app", label: "Open “Build a desktop app”", test: inContext(APP) },
          { id: "questions", label: "Filter questions by a state", test: filtered((f) => f.questions !== undefined) },
          { id: "completed", label: "Show completed tasks", test: filtered((f) => f.actions === "completed") },
          { id: "marked", label: "Show insights or facts", test: filtered((f) => f.insights !== undefined || f.facts !== undefined) },
          { id: "cleared", label: "Clear the filters", after: "questions", test: (e) => e.kind === "filtered" && filterOf(e) === null },
        ],
        why: [{ kind: "p", text: "Matches show wherever they sit in a branch." }],
      },
    ],
  },
  {
    id: "notebooks",
    title: "Notebooks and proposals",
    steps: [
      {
        id: "convert",
        title: "From thoughts to a notebook",
        body: [{ kind: "p", text: "In “Build a desktop app”, open ⋯ and choose Convert to notebook…. Look, then close it with Esc. Nothing is set up or sent." }],
        tasks: [{ id: "looked", label: "Open Convert to notebook", test: dialog("convert") }],
        why: [{ kind: "p", text: "A context is your thinking as it happened. A notebook is what you keep from it. Converting needs an AI connection, and you review the draft." }],
      },
      {
        id: "proposal",
        title: "Review a proposal",
        body: [
          { kind: "p", text: "“Release checklist for the app” is waiting: open it from the bell at the bottom left." },
          { kind: "p", text: "Tick Leave out on a note you do not want, then Save as notebook. Close its panel with ×." },
          { kind: "note", text: "Nothing is saved until you press Save as notebook." },
        ],
        tasks: [
          {
            id: "opened",
            label: "Open the proposal",
            test: (e) => panelOpened("proposal")(e) || (e.kind === "now" && e.view === "working" && panelsOf(e).includes("proposal")),
          },
          { id: "changed", label: "Edit a note, or leave one out", optional: true, after: "opened", test: kind("proposal-changed") },
          { id: "saved", label: "Save it as a notebook", after: "opened", test: kind("notebook-saved") },
          { id: "closed", label: "Close the proposal panel", after: "saved", test: noPanel("proposal") },
        ],
        why: [{ kind: "p", text: "Each note names the thoughts it came from." }],
      },
      {
        id: "mcp",
        title: "Connected AI apps (optional)",
        body: [
          { kind: "p", text: "That proposal shows what a connected AI app can send, through MCP." },
          {
            kind: "list",
            items: [
              "Set up separately, in Settings under AI clients (MCP).",
              "It reads only what you allow.",
              "Its proposals always wait for your review.",
              "This is not the same permission as an AI connection you send requests to.",
            ],
          },
          { kind: "note", text: "“Example assistant” is only for this demonstration. No program holds its key." },
        ],
      },
    ],
  },
  {
    id: "knowledge",
    title: "Knowledge and search",
    steps: [
      {
        id: "browse",
        title: "What you chose to keep",
        body: [{ kind: "p", text: "Open Knowledge ({app:Ctrl+3}), then “Overfitting, in my own words”. Read it, and close its panel with ×." }],
        tasks: [
          { id: "view", label: "Open Knowledge", test: view("knowledge") },
          { id: "notebook", label: "Open a notebook", after: "view", test: panelOpened("exploration") },
          { id: "closed", label: "Close the notebook panel", after: "notebook", test: noPanel("exploration") },
        ],
      },
      {
        id: "search",
        title: "Find it again",
        body: [{ kind: "p", text: "Back in Knowledge, search for “memorising”. Under a result, click the context after “from”." }],
        tasks: [
          { id: "searched", label: "Search your notebooks", test: kind("searched") },
          { id: "source", label: "Go back to where it came from", after: "searched", test: kind("source-followed") },
        ],
        why: [{ kind: "p", text: "Search matches words, and meaning too if you add the optional search model." }],
      },
    ],
  },
  {
    id: "settings",
    title: "Settings",
    steps: [
      {
        id: "tour",
        title: "Make it yours",
        body: [
          { kind: "p", text: "Open Settings ({app:Ctrl+,}) and scroll through." },
          {
            kind: "terms",
            items: [
              ["Global shortcuts", "Capture {global:capture}, Switch {global:switch}, from any program. They work in the tutorial, on the demo data only."],
              ["Keyboard shortcuts", "Change a Reader or panel key if it clashes with another app."],
              ["Appearance, zoom, font size", "How it all looks."],
              ["AI connections, AI clients", "What AI may receive or read."],
              ["Your data", "Backup and Markdown export."],
              ["Tutorial", "Come back here whenever you like."],
            ],
          },
        ],
        tasks: [{ id: "opened", label: "Open Settings", test: dialog("settings") }],
      },
    ],
  },
  {
    id: "workflow",
    title: "Your first workflow",
    steps: [
      {
        id: "exercise",
        title: "Now the whole loop",
        body: [
          { kind: "p", text: "On your own. Each line ticks when you have really done it." },
          { kind: "note", text: "Last line: “Coast weekend” is not in Knowledge yet. In “Plan a weekend trip”, open Notebooks under the title and add it." },
        ],
        tasks: [
          { id: "capture", label: "Capture a thought into a context", test: kind("added") },
          { id: "away", label: "Switch to another context", after: "capture", test: switchedAway, remember: (e) => e.from },
          { id: "back", label: "Return to where you were", after: "away", test: switchedBackTo("away") },
          { id: "reader", label: "Turn on Reader mode", after: "back", test: readerOn },
          { id: "develop", label: "Add, answer or change a thought", after: "reader", test: kind("added", "answered", "edited") },
          { id: "keep", label: "Add a notebook to Knowledge", test: kind("knowledge-added") },
        ],
      },
      {
        id: "summary",
        title: "That is Quillmere",
        body: [
          {
            kind: "list",
            items: [
              "Capture freely: a thought costs one line.",
              "Switch freely: your place is kept.",
              "Return and develop: answer, branch, act.",
              "Preserve what matters: notebooks, in Knowledge.",
            ],
          },
          { kind: "p", text: "Finish, then go to your own workspace or keep exploring here." },
        ],
      },
    ],
  },
];

/** Every step in script order, with its chapter and its key ("chapter.step"). */
export interface PlacedStep {
  chapter: Chapter;
  chapterIndex: number;
  step: Step;
  key: string;
}

export function flatSteps(script: readonly Chapter[] = SCRIPT): PlacedStep[] {
  return script.flatMap((chapter, chapterIndex) => chapter.steps.map((step) => ({ chapter, chapterIndex, step, key: `${chapter.id}.${step.id}` })));
}

/** Every text of a block list, for finding the placeholders it mentions. */
export function blockTexts(blocks: readonly Block[]): string[] {
  return blocks.flatMap((b) => {
    switch (b.kind) {
      case "p":
      case "note":
        return [b.text];
      case "terms":
        return b.items.flatMap(([t, m]) => [t, m]);
      case "types":
        return b.items.flatMap(([n, m]) => [n, m]);
      case "steps":
      case "list":
        return [...b.items];
    }
  });
}
