export { TitleStrip } from "./TitleStrip";
