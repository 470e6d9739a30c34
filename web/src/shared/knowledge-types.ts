// The Knowledge replies: the state of the search model and the index, and the hits of a search.

export interface KnowledgeState {
  model: { state: "missing" | "downloading" | "failed" | "ready"; downloaded: number; total: number; error: string | null };
  index: { ready: boolean; sections: number; indexed: number; pending: number };
}

export interface KnowledgeHit {
  notebook_id: string;
  note_id: string | null;
  note_title: string;
  notebook_title: string;
  updated_at: number;
  excerpt: string;
  context_ids: string[];
  thoughts_total: number;
  keyword: boolean;
  semantic: boolean;
}

export interface SearchReply {
  hits: KnowledgeHit[];
  semantic: boolean;
  pending: number;
}
