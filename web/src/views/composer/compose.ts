// What the composer holds after a send: nothing on success; on failure the sent text comes
// back, followed by whatever was typed meanwhile.

import { isThoughtMark, type Draft, type ThoughtMark } from "../../shared/helpers/marks";

export interface Sent {
  text: string;
  kind: ThoughtMark | "thought";
}

export function sendable(d: Draft): Sent | null {
  if (d.text.trim() === "") return null;
  return { text: d.text, kind: d.mark ?? "thought" };
}

export function restoreAfterFailure(sent: Sent, meanwhile: Draft): Draft {
  const text = meanwhile.text === "" ? sent.text : `${sent.text}\n${meanwhile.text}`;
  const mark = isThoughtMark(sent.kind) ? sent.kind : meanwhile.mark;
  return { text, mark };
}

/** Several sends that did not go through come back in the order they were sent, before what was typed meanwhile. */
export function restoreAllAfterFailure(sent: readonly Sent[], meanwhile: Draft): Draft {
  return sent.reduceRight((d, s) => restoreAfterFailure(s, d), meanwhile);
}
