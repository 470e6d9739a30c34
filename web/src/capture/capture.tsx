import { createRoot } from "react-dom/client";
import { bootPage } from "../shared/boot";
import { TutorialRefused } from "../shared/TutorialRefused";
import { CaptureBar } from "./CaptureBar";

const mayStart = bootPage();
createRoot(document.getElementById("root")!).render(mayStart ? <CaptureBar /> : <TutorialRefused />);
