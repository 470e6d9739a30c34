#!/usr/bin/env node
// Runs the real qm-dispatch (QM_DISPATCH) and passes every line through, except that a
// command the program does not serve yet and that the Working view's start-up needs is
// answered with an empty reply. Once the program serves it, this shim changes nothing.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const EMPTY_REPLIES = { folder_list: [] };

const child = spawn(process.env.QM_DISPATCH, process.argv.slice(2), { stdio: ["pipe", "pipe", "inherit"] });
const asked = new Map();
createInterface({ input: process.stdin }).on("line", (line) => {
  try {
    const msg = JSON.parse(line);
    if (msg.cmd in EMPTY_REPLIES) asked.set(msg.id, msg.cmd);
  } catch {
    // passed on as it is
  }
  child.stdin.write(line + "\n");
});
process.stdin.on("end", () => child.stdin.end());
createInterface({ input: child.stdout }).on("line", (line) => {
  try {
    const msg = JSON.parse(line);
    const cmd = asked.get(msg.id);
    if (cmd !== undefined && !("event" in msg)) {
      asked.delete(msg.id);
      if (!msg.ok && msg.error === `Command ${cmd} not found`) line = JSON.stringify({ id: msg.id, ok: true, value: EMPTY_REPLIES[cmd] });
    }
  } catch {
    // passed on as it is
  }
  process.stdout.write(line + "\n");
});
child.on("exit", (code) => process.exit(code ?? 1));
