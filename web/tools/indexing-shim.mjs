#!/usr/bin/env node
// Runs the real qm-dispatch (QM_DISPATCH) and passes every line through, except that
// knowledge_state answers an index that is filling with the search model loaded: the state the
// screenshots show and this machine cannot reach without the model.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const INDEXING = {
  model: { state: "ready", downloaded: 133698555, total: 133698555, error: null },
  index: { model: "bge-small-en-v1.5", ready: true, sections: 24, indexed: 9, pending: 15 },
};

const child = spawn(process.env.QM_DISPATCH, process.argv.slice(2), { stdio: ["pipe", "pipe", "inherit"] });
const asked = new Set();
createInterface({ input: process.stdin }).on("line", (line) => {
  try {
    const msg = JSON.parse(line);
    if (msg.cmd === "knowledge_state") asked.add(msg.id);
  } catch {
    // passed on as it is
  }
  child.stdin.write(line + "\n");
});
process.stdin.on("end", () => child.stdin.end());
createInterface({ input: child.stdout }).on("line", (line) => {
  try {
    const msg = JSON.parse(line);
    if (!("event" in msg) && asked.delete(msg.id)) line = JSON.stringify({ id: msg.id, ok: true, value: INDEXING });
  } catch {
    // passed on as it is
  }
  process.stdout.write(line + "\n");
});
child.on("exit", (code) => process.exit(code ?? 1));
