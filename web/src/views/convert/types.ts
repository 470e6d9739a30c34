// The replies the conversion dialog reads, as the program sends them (only the fields it uses).

import type { AiConnection } from "../../shared/ai-settings";
import type { ContextAnswer, AiSettingView, ConversionSummary, QuestionView, PreviewView, ConversionDraftView as ConvView } from "../../shared/conversion-types";

export type { ContextAnswer, AiSettingView, ConversionSummary, QuestionView, PreviewView, ConvView };

export type ConvConnection = AiConnection;

export interface SourceContext {
  context_id: string;
  title: string | null;
  archived: boolean;
  deleted: boolean;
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
