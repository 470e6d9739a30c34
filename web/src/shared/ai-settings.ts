// The AI settings as the program answers them (`ai_settings_get` and every command that changes
// them) and the sentences that say where a connection's requests go, which Settings and the
// conversion dialog both show.

import type { Id } from "./types";

export type AiReach = "this_computer" | "local_network" | "remote";

export interface AiSavedKey {
  /** The address the key was entered for. */
  endpoint: string;
  unencrypted_network: boolean;
}

export interface AiConnection {
  id: Id;
  kind: string;
  name: string;
  /** What the user typed; empty for a provider whose address is fixed. */
  address: string;
  /** Where the requests go, once known (empty otherwise). */
  endpoint: string;
  reach: AiReach | null;
  /** Why the address cannot be used, or null. */
  problem: string | null;
  model: string;
  context_tokens: number | null;
  max_output: number | null;
  key: AiSavedKey | null;
  key_error: string | null;
}

export interface AiProvider {
  kind: string;
  name: string;
  address: string;
  editable_address: boolean;
  needs_key: boolean;
  /** Tokens assumed when a model's size is not given. */
  assumed_context: number;
}

export interface AiSettings {
  connections: AiConnection[];
  providers: AiProvider[];
  input_cap: number;
  output_cap: number;
}

export interface AiModel {
  id: string;
  name: string;
  context_tokens: number | null;
  max_output: number | null;
}

/** The endpoint without its scheme and without its path. */
export function endpointHost(endpoint: string): string {
  const scheme = endpoint.indexOf("://");
  const rest = scheme >= 0 ? endpoint.slice(scheme + 3) : endpoint;
  const slash = rest.indexOf("/");
  return slash >= 0 ? rest.slice(0, slash) : rest;
}

export function reachSentence(reach: AiReach, endpoint: string): string {
  switch (reach) {
    case "this_computer":
      return "A program on this computer. It may pass your text on.";
    case "local_network":
      return "Another device on your network.";
    case "remote":
      return `A remote service: ${endpointHost(endpoint)}.`;
  }
}

/** Whether requests to this endpoint cross the local network without encryption. */
export function unencryptedOnNetwork(reach: AiReach | null, endpoint: string): boolean {
  return reach === "local_network" && endpoint.toLowerCase().startsWith("http://");
}
