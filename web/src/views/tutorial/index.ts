export { useGuideShown } from "./width";
export { OfferCard, TutorialSection } from "./offer";
export { TutorialGuide } from "./Guide";
