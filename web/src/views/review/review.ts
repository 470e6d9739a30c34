// The review's one instance, wired to the program, the toasts and the workspace; and opening a
// proposal beside the context it belongs to.

import { api } from "../../shared/api";
import { contextToOpen } from "../../shared/helpers/proposals";
import { toast } from "../../shared/toasts";
import { uiStore } from "../../main/hooks";
import { workspace } from "../working";
import { openContext, openNotebook } from "../notebook";
import { createReview } from "./actions";
import type { ProposalContext } from "./draft";

export const review = createReview({
  calls: {
    edit: (edit) => api.conversion.editSection(edit),
    rename: (id, title) => api.conversion.rename(id, title),
    approve: (id) => api.conversion.approve(id),
    get: (id) => api.conversion.get(id),
    discard: (id) => api.conversion.discard(id),
    archive: (id, archived) => api.proposals.archive(id, archived),
    move: (sectionId, parent, index) => api.proposals.move(sectionId, parent, index),
    remove: (id) => api.proposals.remove(id),
  },
  toastError: (t) => toast.error(t),
  toastInfo: (t) => toast.info(t),
  sendWindowEvent: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
  openNotebook: (id) => openNotebook(id),
});

const isThere = (c: { state?: string | null; title?: string | null }) => !c.state && c.title !== "";

/** Opens a proposal's panel in the Working view, beside the given context's panel. */
export function openProposalBeside(id: string, contextId: string | null): void {
  uiStore.setState({ view: "working" });
  if (contextId) openContext(contextId);
  workspace.openPanel("proposal", { kind: "proposal", id });
}

/**
 * Opens a proposal for review beside the context it belongs to: the one given when the proposal
 * draws on it, else where it started, else the first still there (none when all are gone).
 */
export function openProposal(id: string, contexts: readonly ProposalContext[], here: string | null): void {
  const live = new Set(contexts.filter(isThere).map((c) => c.context_id));
  const origin = contexts.find((c) => c.role === "origin")?.context_id ?? null;
  openProposalBeside(
    id,
    contextToOpen(
      contexts.map((c) => c.context_id),
      here,
      origin,
      (c) => live.has(c),
    ),
  );
}
