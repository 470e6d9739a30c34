// The replies the conversion dialog reads, as the program sends them (only the fields it uses).

import type { AiConnection } from "../../shared/ai-settings";
import type { ConversionDraft } from "../review";

export type ContextAnswer = "allowed_once" | "declined";

export type ConvConnection = AiConnection;

export interface AiSettingView {
  context_id: string;
  enabled: boolean;
  destinations: { id: string; connection_id: string; endpoint: string }[];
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

export interface SourceContext {
  context_id: string;
  title: string | null;
  archived: boolean;
  deleted: boolean;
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

export interface ConversionOptions {
  context_id: string;
  answers: { context_id: string; answer: ContextAnswer }[];
  excluded_notebooks: string[];
  notebook_id: string | null;
  extra_contexts: string[];
  branches: string[];
  input_notebooks: string[];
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
export type ConvView = ConversionDraft & {
  endpoint: string;
  stop_reason: string;
  error: string;
  hierarchical: boolean;
  progress: { done: number; planned: number; stage: string | null };
};
