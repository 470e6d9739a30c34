// Every method of the command table fails with a CommandError and with nothing else, so views
// can test `code` where they must and show `message` everywhere else.

export class CommandError extends Error {
  readonly code: string;
  constructor(code: string, message: string) {
    super(message);
    this.name = "CommandError";
    this.code = code;
  }
}

function field(v: unknown, key: string): string | undefined {
  if (v === null || typeof v !== "object") return undefined;
  const x = (v as Record<string, unknown>)[key];
  if (typeof x === "string" && x !== "") return x;
  return undefined;
}

/** Turns whatever the bridge rejected with into a command error. */
export function toCommandError(rejection: unknown): CommandError {
  if (rejection instanceof CommandError) return rejection;
  if (typeof rejection === "string") return new CommandError("shell", rejection);
  return new CommandError(field(rejection, "code") ?? "unknown", field(rejection, "message") ?? "Something went wrong");
}

/** The text a toast shows for any failure. */
export function errorText(failure: unknown): string {
  if (failure !== null && typeof failure === "object") {
    const m = (failure as { message?: unknown }).message;
    if (typeof m === "string") return m;
  }
  return String(failure);
}
