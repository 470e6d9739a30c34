import { readKey, writeKey } from "./storage";
import { OWN_WORKSPACE_MARKER, isTutorialWindow } from "./environment";

/**
 * The tutorial must not run on the user's own storage: refuse when the marker of the user's
 * workspace is there; outside the tutorial, set it. A storage failure never refuses.
 */
export function tutorialRefused(tutorial: boolean = isTutorialWindow()): boolean {
  if (tutorial) return readKey(OWN_WORKSPACE_MARKER) !== null;
  writeKey(OWN_WORKSPACE_MARKER, "1");
  return false;
}
