// A qm-dispatch on a data folder, driven by its JSON lines: `command` sends one and resolves
// with its value (rejects with its error); `stop` ends its input and waits for its exit.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// `launcher` runs before the program (prlimit and its options, say). Secrets are kept in memory
// unless `systemKeychain` asks for the session's Secret Service.
export function startDispatch(dispatchBin, dataDir, launcher = [], { systemKeychain = false } = {}) {
  const keychain = systemKeychain ? [] : ['--memory-keychain'];
  const [program, ...args] = [...launcher, dispatchBin, '--data-dir', dataDir, ...keychain];
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if (msg.event || !waiting.has(msg.id)) return;
    waiting.get(msg.id)(msg);
    waiting.delete(msg.id);
  });
  // `extra` holds members of the line beside the arguments (`body_base64` for raw bytes).
  function command(cmd, args = {}, extra = {}) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      waiting.set(id, (msg) => (msg.ok ? resolve(msg.value) : reject(new Error(`${cmd}: ${JSON.stringify(msg.error)}`))));
      child.stdin.write(JSON.stringify({ id, cmd, args, ...extra }) + '\n');
    });
  }
  async function stop() {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.stdin.end();
    await exited;
  }
  return { command, stop };
}
