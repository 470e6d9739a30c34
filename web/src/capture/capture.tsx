import { createRoot } from "react-dom/client";
import { useEffect } from "react";
import { listen } from "../shared/bridge";
import { bootPage } from "../shared/boot";
import { waitForEnvironment } from "../shared/environment";
import { applyAppearance } from "../shared/theme";
import { TutorialRefused } from "../shared/TutorialRefused";

function CaptureBar() {
  useEffect(() => {
    void waitForEnvironment();
    const off = listen("qm://bar-shown", () => applyAppearance());
    off.catch(() => undefined);
    return () => void off.then((f) => f()).catch(() => undefined);
  }, []);
  return (
    <main className="flex h-full items-center px-5" data-testid="capture-bar">
      <p className="text-[var(--muted-foreground)]">Quick capture is not part of this build yet.</p>
    </main>
  );
}

const mayStart = bootPage();
createRoot(document.getElementById("root")!).render(mayStart ? <CaptureBar /> : <TutorialRefused />);
