export { PromptBar, PromptChipOr, promptSelection, startPromptSelection } from "./Selection";
export { promptText } from "./builder";
export type { PromptChoice } from "./builder";
export { DEFAULT_INSTRUCTION, isOffered, promptSettings, usePromptSettings } from "./store";
export type { PromptAction } from "./store";
