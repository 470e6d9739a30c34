export { goTo, sessions, workspace } from "./working";
