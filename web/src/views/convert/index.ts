export { readAiSetting, storeAiSetting, useAiSetting } from "./ai-access";
export { ConvertDialog } from "./ConvertDialog";
export { statusText } from "./texts";
export type { AiSettingView } from "./types";
