// The offer of the tutorial on a fresh vault, and the Tutorial section of Settings.

import { useState } from "react";
import { api } from "../../shared/api";
import { useEnvironment } from "../../shared/environment";
import { isMac } from "../../shared/helpers/platform";
import { allKeys, readKey, writeKey } from "../../shared/storage";
import { runAndReport } from "../../shared/toasts";
import { uiStore } from "../../main/hooks";
import { progress } from "./progress";
import { SCRIPT } from "./script";

export const OFFER_KEY = "qm.tutorial.offer";

/** Not answered yet: the key is absent from storage that can be read. */
export function offerUnanswered(): boolean {
  if (allKeys() === null) return false;
  return readKey(OFFER_KEY) === null;
}

export function OfferCard() {
  const env = useEnvironment((s) => s.env);
  const [open, setOpen] = useState(offerUnanswered);
  if (!open || !env || env.tutorial || !env.tutorial_supported || !env.fresh) return null;
  const answer = (value: "started" | "skipped") => {
    writeKey(OFFER_KEY, value);
    setOpen(false);
  };
  return (
    <div className="qm-offer" data-testid="tutorial-offer">
      <h3>New here? Take the tutorial</h3>
      <p>A short story you take part in, with example data in a database of its own. Leave it whenever you like; it stays available in Settings.</p>
      <div className="qm-choices">
        <button
          type="button"
          className="qm-primary-btn"
          onClick={() => {
            answer("started");
            void runAndReport(() => api.environment.enterTutorial(false));
          }}
        >
          Start tutorial
        </button>
        <button type="button" onClick={() => answer("skipped")}>
          Skip
        </button>
      </div>
    </div>
  );
}

const START_OVER_QUESTION = "Start over? Everything in the tutorial, anything you added there included, is deleted and made new. Your own workspace is not touched.";

function Ask({ onYes, onNo }: { onYes: () => void; onNo: () => void }) {
  return (
    <div className="qm-set-ask" role="alertdialog" aria-label="Start over?">
      <p>{START_OVER_QUESTION}</p>
      <div className="qm-set-actions">
        <button type="button" onClick={onNo}>
          Keep it
        </button>
        <button type="button" className="qm-danger-btn" onClick={onYes}>
          Start over
        </button>
      </div>
    </div>
  );
}

export function TutorialSection() {
  const env = useEnvironment((s) => s.env);
  const [asking, setAsking] = useState(false);
  if (!env) return null;
  let body;
  if (env.tutorial) {
    body = (
      <>
        <p className="qm-muted">You are in the tutorial. Starting over makes its example data new; your own workspace is not touched. Closing the window also takes you back to it.</p>
        <div className="qm-set-actions">
          <button
            type="button"
            onClick={() => {
              progress.fold(false);
              progress.goToChapter(SCRIPT[0]!.id);
              uiStore.getState().closeDialog();
            }}
          >
            Read from the first chapter
          </button>
          <button type="button" onClick={() => setAsking(true)}>
            Start over with fresh example data
          </button>
          <button type="button" onClick={() => void runAndReport(() => api.environment.exitTutorial())}>
            Back to my workspace
          </button>
        </div>
        {asking ? (
          <Ask
            onNo={() => setAsking(false)}
            onYes={() => {
              setAsking(false);
              void runAndReport(() => api.environment.resetTutorial());
            }}
          />
        ) : null}
      </>
    );
  } else if (env.tutorial_supported) {
    body = (
      <>
        <p className="qm-muted">A guided story with example data in a database of its own. The app closes and reopens in the tutorial; your own workspace is not touched.</p>
        <div className="qm-set-actions">
          <button
            type="button"
            onClick={() => {
              writeKey(OFFER_KEY, "started");
              void runAndReport(() => api.environment.enterTutorial(false));
            }}
          >
            Open the tutorial
          </button>
          <button type="button" title="From the first chapter, with the example data made new" onClick={() => setAsking(true)}>
            Start it from the beginning
          </button>
        </div>
        {asking ? (
          <Ask
            onNo={() => setAsking(false)}
            onYes={() => {
              setAsking(false);
              writeKey(OFFER_KEY, "started");
              void runAndReport(() => api.environment.enterTutorial(true));
            }}
          />
        ) : null}
      </>
    );
  } else {
    body = <p className="qm-muted">{isMac() ? "The tutorial needs macOS 14 or later." : "The tutorial is not available on this system."}</p>;
  }
  return (
    <section className="qm-set-section" data-section="tutorial" aria-labelledby="qm-set-tutorial">
      <h2 id="qm-set-tutorial">Tutorial</h2>
      {body}
    </section>
  );
}
