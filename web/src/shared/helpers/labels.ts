// Label tables shared by several views.

export const FINISHED_LABELS = {
  completed: { label: "Completed", hint: "Done. Kept in Knowledge" },
  abandoned: { label: "Abandoned", hint: "Dropped. Kept in Knowledge" },
} as const;

export const KIND_LABELS: Record<string, string> = {
  thought: "Note",
  observation: "Note",
  question: "Question",
  decision: "Decision",
  insight: "Insight",
  action: "Action",
  fact: "Fact",
};

/** Every kind but thought and observation counts as a mark. */
export const isMarkKind = (kind: string) => kind in KIND_LABELS && kind !== "thought" && kind !== "observation";

export const CHECKPOINT_KIND_LABELS: Record<string, string> = {
  manual: "Checkpoint",
  auto: "Left here",
  complete: "Closed",
};

export const RELATION_LABELS: Record<string, { outgoing: string; incoming: string }> = {
  related: { outgoing: "Related to", incoming: "Related to" },
  derived_from: { outgoing: "Came from", incoming: "Led to" },
  answers: { outgoing: "Answers", incoming: "Answered by" },
  supersedes: { outgoing: "Supersedes", incoming: "Superseded by" },
  evolved_from: { outgoing: "Evolved from", incoming: "Evolved into" },
  cites: { outgoing: "Cites", incoming: "Cited by" },
};

export const USER_RELATIONS = ["related", "evolved_from"] as const;

export const ENTITY_LABELS: Record<string, string> = {
  context: "Context",
  entry: "Note",
  capture: "Capture",
  ref: "Reference",
  checkpoint: "Checkpoint",
  exploration: "Notebook",
  exploration_note: "Notebook note",
};

export const HIGHLIGHT_COLOURS = [
  { value: "yellow", label: "Yellow" },
  { value: "green", label: "Green" },
  { value: "blue", label: "Blue" },
  { value: "pink", label: "Pink" },
  { value: "violet", label: "Violet" },
] as const;

export const PROPOSAL_STATUS_LABELS: Record<string, string> = {
  applied: "Saved as a notebook",
  partly_applied: "Saved as a notebook in part",
};
