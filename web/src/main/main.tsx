import { createRoot } from "react-dom/client";
import { bootPage } from "../shared/boot";
import { TutorialRefused } from "../shared/TutorialRefused";
import { applyFontSize, applyZoom, readFontSize, readZoom } from "../shared/theme";
import { App } from "./App";
import "./main.css";

const mayStart = bootPage();
const zoom = readZoom();
if (zoom !== 100) applyZoom(zoom);
applyFontSize(readFontSize());

createRoot(document.getElementById("root")!).render(mayStart ? <App /> : <TutorialRefused />);
