// The stream's single instances, shared by every panel of the Working view: the reading places,
// the marks, the open branches and the thoughts' pending edits.

import { api } from "../../shared/api";
import { toast } from "../../shared/toasts";
import { MarkStore, OpenBranches, SpotStore } from "./places";
import { createEdits } from "./edits";

export const spots = new SpotStore();
export const marks = new MarkStore();
export const branches = new OpenBranches();

export const edits = createEdits({
  update: (id, patch) => api.entry.update(id, patch),
  toastError: (t) => toast.error(t),
});
