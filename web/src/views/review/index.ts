export { openProposal, openProposalBeside } from "./review";
export type { ConversionDraft, ProposalContext } from "./draft";
export { DraftReview } from "./DraftReview";
export { ProposalPanel } from "./ProposalPanel";
