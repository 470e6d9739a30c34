import { api } from "./api";
import { TUTORIAL_REFUSED_TEXT } from "./environment";
import { runAndReport } from "./toasts";

export function TutorialRefused() {
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-4 p-8 text-center">
      <p className="max-w-xl">{TUTORIAL_REFUSED_TEXT}</p>
      <button
        type="button"
        className="rounded-md border border-[var(--border)] px-4 py-2 hover:bg-[var(--muted)]"
        onClick={() => void runAndReport(() => api.environment.exitTutorial())}
      >
        Back to your workspace
      </button>
    </div>
  );
}
