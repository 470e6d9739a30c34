// Holds a vault's write lock from a second SQLite connection, as another writer on a busy disk
// would: every write of the program waits for it (within its busy time-out) until released.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";

/** Takes the lock of the vault in the data folder; answers the release, which resolves once the lock is given back. */
export async function holdWrites(dataDir) {
  const child = spawn("sqlite3", [join(dataDir, "vault", "kestrow.db")], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stdin.write("PRAGMA busy_timeout = 5000;\nBEGIN IMMEDIATE;\nSELECT 'held';\n");
  for (let i = 0; i < 100 && !out.includes("held"); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(out.includes("held"), "the vault's write lock was not taken");
  return () =>
    new Promise((done) => {
      child.on("close", done);
      child.stdin.end("COMMIT;\n");
    });
}
