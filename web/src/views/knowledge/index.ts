export { KnowledgeView } from "./KnowledgeView";
