// The home view's sentence about the global shortcuts, which names only the ones that are set:
// the switch shortcut can be turned off, and a key left blank would read as a broken sentence.

export function fromAnywhereText(capture: string, sw: string): string | null {
  if (!capture) return sw ? `From any application, ${sw} switches.` : null;
  const captures = `From any application, ${capture} captures a thought into the context you’re in`;
  return sw ? `${captures}, and ${sw} switches.` : `${captures}.`;
}
