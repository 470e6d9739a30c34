#!/usr/bin/env node
// Runs the real qm-dispatch (QM_DISPATCH) and passes every line through, except that
// knowledge_state answers an index that is filling with the search model loaded: the state the
// screenshots show and this machine cannot reach without the model.
import { runShim } from "../e2e/shim.mjs";

const INDEXING = {
  model: { state: "ready", downloaded: 133698555, total: 133698555, error: null },
  index: { model: "bge-small-en-v1.5", ready: true, sections: 24, indexed: 9, pending: 15 },
};

runShim({ watches: (cmd) => cmd === "knowledge_state", reply: (_cmd, msg) => ({ id: msg.id, ok: true, value: INDEXING }) });
