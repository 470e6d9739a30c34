export { DialogHost } from "./Host";
