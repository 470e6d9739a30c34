// The AI clients' replies: a registered client with the contexts it may read, the configuration
// that registers the companion program with it, and its access log.

export interface ClientContext {
  context_id: string;
  context_title: string;
  ai_enabled: boolean;
  excluded: boolean;
}

export interface AiClient {
  id: string;
  name: string;
  revoked_at: number | null;
  may_propose: boolean;
  contexts: ClientContext[];
}

export interface AccessLogEntry {
  id: string;
  at: number;
  tool: string;
  subjects: string[];
  outcome: string;
}

/** Shown once, when a client is added or its configuration is asked for. */
export interface AiClientConfig {
  client: AiClient;
  command: string;
  command_found: boolean;
  json: string;
}
