// What both pages do before their first drawing.
import "./styles/shared.css";
import { applyAppearance } from "./theme";
import { tutorialRefused } from "./tutorial-guard";

/** Applies the appearance and the tutorial guard; true when the page may start. */
export function bootPage(): boolean {
  applyAppearance();
  return !tutorialRefused();
}
