// The conversion replies: a conversion's draft view as every command that shows one answers it,
// the short list of conversions, a context's AI setting, and the preview of a conversion.

import type { AiReach } from "./ai-settings";
import type { NoteSource } from "./notebook-types";
import type { Actor } from "./types";

export type ContextAnswer = "allowed_once" | "declined";

export interface AiSettingView {
  context_id: string;
  enabled: boolean;
  /** The live grants, as far as the views read them. */
  destinations: Pick<AiGrant, "id" | "connection_id" | "endpoint">[];
}

export type DraftSource = NoteSource;

export interface DraftFinding {
  kind?: string;
  message: string;
}

export interface DraftSection {
  id: string;
  parent_id: string | null;
  depth: number;
  position: number;
  title: string;
  body: string;
  edited_title: string | null;
  edited_body: string | null;
  included: boolean;
  sources: DraftSource[];
  findings: DraftFinding[];
  /** "replace" or "create". */
  op: string;
  target_note_id: string | null;
  target_title: string | null;
  current_body: string | null;
  replaces_your_edits: boolean;
  diff_accepted: boolean;
  stale: boolean;
}

export interface DraftContext {
  context_id: string;
  title: string;
  standing: string;
}

export interface ProposalContext {
  context_id: string;
  title: string;
  role: string;
  state?: string | null;
}

export interface DraftProposal {
  client: string;
  unread: boolean;
  archived: boolean;
  contexts: ProposalContext[];
  notebook_id: string | null;
}

export interface ConversionDraft {
  id: string;
  context_id: string;
  context_title: string;
  exploration_id: string | null;
  status: string;
  title: string;
  edited_title: string | null;
  provider: string;
  connection_id?: string;
  endpoint?: string;
  requested_model: string;
  models: string[];
  stop_reason?: string | null;
  error?: string | null;
  hierarchical?: boolean;
  progress: { done: number; planned: number; stage?: string | null };
  input_tokens: number | null;
  output_tokens: number | null;
  sections: DraftSection[];
  findings: DraftFinding[];
  contexts: DraftContext[];
  updates: boolean;
  proposed_by: string | null;
  proposal: DraftProposal | null;
}

export interface ConversionSummary {
  id: string;
  context_id: string;
  context_title: string;
  title: string;
  status: string;
  exploration_id: string | null;
  updated_at: number;
  updates: boolean;
  proposed_by: string | null;
}

export interface QuestionView {
  context_id: string;
  title: string;
  folder?: string | null;
  notebooks: { id?: string; title: string; notes: number }[];
  items: number;
  estimated_tokens: number;
  answer?: ContextAnswer | null;
  chosen: boolean;
}

export interface PreviewView {
  endpoint: string;
  model: string;
  thoughts: number;
  answers: number;
  notes: number;
  references: number;
  estimated_tokens: number;
  hierarchical: boolean;
  requests: number;
  ready: boolean;
  unanswered: number;
  questions: QuestionView[];
  notebooks: { id: string; title: string; notes: number; notes_included: number; title_included: boolean; excluded_by_you: boolean }[];
  contexts: { context_id: string; title: string; standing: string }[];
  left_out: { what: string; reason: string; count: number }[];
  branches: { id: string; context_id: string; label: string; beneath: number }[];
  target: { id: string; title: string; notes: number; untouched: number; edited: number; yours: number; included: number } | null;
  changed_since?: number | null;
}

/** A conversion's draft view, with the fields the dialog reads beyond the review's. */
export type ConversionDraftView = ConversionDraft & {
  endpoint: string;
  stop_reason: string;
  error: string;
  hierarchical: boolean;
  progress: { done: number; planned: number; stage: string | null };
};

/** A proposal as the lists and the bell show it. */
export interface ProposalSummary {
  id: string;
  title: string;
  client: string;
  status: string;
  unread: boolean;
  archived: boolean;
  sections: number;
  preview: string;
  updates: boolean;
  origin_context_id: string | null;
  origin_context_title: string | null;
  notebook_id: string | null;
  created_at: number;
  contexts: ProposalContext[];
}

export interface UnreadCount {
  context_id: string;
  unread: number;
}

/** One place where a context's material may be sent. */
export interface AiGrant {
  id: string;
  context_id: string;
  connection_id: string;
  provider: string;
  endpoint: string;
  endpoint_reach: AiReach;
  reach: AiReach;
  network_confirmed: boolean;
  allowed_at: number;
  allowed_by: Actor;
  revoked_at: number | null;
  revoked_by: Actor | null;
}

// What the conversion commands are given.

export interface ConversionOptions {
  context_id: string;
  answers: { context_id: string; answer: ContextAnswer }[];
  excluded_notebooks: string[];
  notebook_id: string | null;
  extra_contexts: string[];
  branches: string[];
  input_notebooks: string[];
}

/** What `ai_conversion_draft_edit` is given: one change at a time. */
export interface DraftEdit {
  proposal_id: string;
  reset: boolean;
  included?: boolean;
  title?: string;
  body?: string;
  accept_replacement?: boolean;
}
