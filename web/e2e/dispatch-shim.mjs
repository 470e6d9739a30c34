#!/usr/bin/env node
// Runs the real qm-dispatch (QM_DISPATCH) and passes every line through, except that a
// command the program does not serve yet and that the Working view's start-up needs is
// answered with an empty reply. Once the program serves it, this shim changes nothing.
import { runShim } from "./shim.mjs";

const EMPTY_REPLIES = { folder_list: [] };

runShim({
  watches: (cmd) => cmd in EMPTY_REPLIES,
  reply: (cmd, msg) => (!msg.ok && msg.error === `Command ${cmd} not found` ? { id: msg.id, ok: true, value: EMPTY_REPLIES[cmd] } : null),
});
