export { FilterBar } from "./FilterBar";
export { filtersOn, shownChips } from "./chips";
