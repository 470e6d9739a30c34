// The replies the conversion dialog reads, as the program sends them (only the fields it uses).

import type { AiConnection } from "../../shared/ai-settings";
import type { ContextAnswer, AiSettingView, ConversionSummary, QuestionView, PreviewView, ConversionDraftView as ConvView, ConversionOptions } from "../../shared/conversion-types";

export type { ContextAnswer, AiSettingView, ConversionSummary, QuestionView, PreviewView, ConvView, ConversionOptions };

export type ConvConnection = AiConnection;

export interface SourceContext {
  context_id: string;
  title: string | null;
  archived: boolean;
  deleted: boolean;
}

