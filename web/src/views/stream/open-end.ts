// Following a connection chip to its other end.
import { app } from "../../main/hooks";
import { endTarget } from "./connections";
import type { LinkEnd } from "./types";

export function openEnd(end: LinkEnd): void {
  const t = endTarget(end);
  if (t && "view" in t) app.showView(t.view);
  else if (t) void app.switchTo(t.context);
}
