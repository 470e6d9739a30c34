// What the review surfaces send: each user decision is one command, written at once; a failure
// is an error toast and the shown draft stays as it was (the callers keep it when null comes back).

import { errorText } from "../../shared/command-error";
import type { ConversionDraftView } from "../../shared/conversion-types";
import { draftEditOf, titleChange, shownTitle, type ArrangeTarget, type ConversionDraft, type SectionAction } from "./draft";

export interface ReviewCalls {
  edit(edit: ReturnType<typeof draftEditOf>): Promise<ConversionDraftView>;
  rename(id: string, title: string | null): Promise<ConversionDraftView>;
  approve(id: string): Promise<string>;
  get(id: string): Promise<ConversionDraftView>;
  discard(id: string): Promise<unknown>;
  archive(id: string, archived: boolean): Promise<ConversionDraftView>;
  move(sectionId: string, parent: string | null, index: number): Promise<ConversionDraftView>;
  remove(id: string): Promise<unknown>;
}

export interface ReviewDeps {
  calls: ReviewCalls;
  toastError(text: string): void;
  toastInfo(text: string): void;
  sendWindowEvent(name: string, detail: unknown): void;
  openNotebook(id: string): void;
}

export const DRAFT_EDITED_EVENT = "qm:draft-edited";

export const APPROVED_TEXTS = {
  created: "The notebook was created.",
  updated: "The notebook was updated.",
  partly: "The notebook was updated, except sections whose notes changed meanwhile.",
  saved: "Saved as a notebook. It is under the Notebooks of its contexts: add it to Knowledge, or archive it, from there.",
  deleted: "Proposal deleted. Notebooks already made, and your contexts, are untouched.",
};

export function createReview(deps: ReviewDeps) {
  const { calls } = deps;
  async function attempt<T>(run: () => Promise<T>): Promise<T | null> {
    try {
      return await run();
    } catch (e) {
      deps.toastError(errorText(e));
      return null;
    }
  }

  return {
    /** One change to one section; the reply is the whole draft again. */
    async editSection(draft: ConversionDraft, sectionId: string, action: SectionAction): Promise<ConversionDraftView | null> {
      const next = await attempt(() => calls.edit(draftEditOf(sectionId, action)));
      if (next) deps.sendWindowEvent(DRAFT_EDITED_EVENT, { conversionId: draft.id, sectionId });
      return next;
    },

    /** Leaving the title field: undefined when nothing was sent. */
    async rename(draft: ConversionDraft, field: string): Promise<ConversionDraftView | null | undefined> {
      const title = titleChange(shownTitle(draft), field);
      if (title === undefined) return undefined;
      return attempt(() => calls.rename(draft.id, title));
    },

    /** Approving from the conversion dialog: true when the dialog may close. */
    async approveDraft(draft: ConversionDraft): Promise<boolean> {
      const notebook = await attempt(() => calls.approve(draft.id));
      if (notebook === null) return false;
      let text = APPROVED_TEXTS.created;
      if (draft.updates) {
        const after = await calls.get(draft.id).catch(() => null);
        text = after?.status === "partly_applied" ? APPROVED_TEXTS.partly : APPROVED_TEXTS.updated;
      }
      deps.toastInfo(text);
      deps.openNotebook(notebook);
      return true;
    },

    async discardDraft(draft: ConversionDraft): Promise<boolean> {
      return (await attempt(async () => (await calls.discard(draft.id), true))) === true;
    },

    async archive(draft: ConversionDraft, archived: boolean): Promise<ConversionDraftView | null> {
      return attempt(() => calls.archive(draft.id, archived));
    },

    /** Saving a proposal from its panel: the reloaded draft, shown in place. */
    async saveProposal(draft: ConversionDraft): Promise<ConversionDraftView | null> {
      const notebook = await attempt(() => calls.approve(draft.id));
      if (notebook === null) return null;
      const after = await attempt(() => calls.get(draft.id));
      deps.toastInfo(draft.updates ? APPROVED_TEXTS.updated : APPROVED_TEXTS.saved);
      return after;
    },

    async move(sectionId: string, to: ArrangeTarget): Promise<ConversionDraftView | null> {
      return attempt(() => calls.move(sectionId, to.parent, to.index));
    },

    async deleteProposal(draft: ConversionDraft): Promise<boolean> {
      const ok = (await attempt(async () => (await calls.remove(draft.id), true))) === true;
      if (ok) deps.toastInfo(APPROVED_TEXTS.deleted);
      return ok;
    },
  };
}

export type Review = ReturnType<typeof createReview>;
