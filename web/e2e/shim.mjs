// Runs the real qm-dispatch (QM_DISPATCH) and passes every line through both ways, letting the
// caller answer some commands otherwise: `reply(cmd, msg)` sees each reply to a command it was
// asked about and answers the reply to send in its place, or nothing to pass it on.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export function runShim({ watches, reply }) {
  const child = spawn(process.env.QM_DISPATCH, process.argv.slice(2), { stdio: ["pipe", "pipe", "inherit"] });
  const asked = new Map();
  createInterface({ input: process.stdin }).on("line", (line) => {
    try {
      const msg = JSON.parse(line);
      if (watches(msg.cmd)) asked.set(msg.id, msg.cmd);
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
        const instead = reply(cmd, msg);
        if (instead) line = JSON.stringify(instead);
      }
    } catch {
      // passed on as it is
    }
    process.stdout.write(line + "\n");
  });
  child.on("exit", (code) => process.exit(code ?? 1));
}
