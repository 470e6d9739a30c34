import type { ContextAnswer, QuestionView } from "./types";
import { questionSentence } from "./texts";

/** One other context whose own setting does not allow the connection, with the two answers. */
export function QuestionCard({ q, endpoint, answer, onAnswer }: { q: QuestionView; endpoint: string; answer: ContextAnswer | null; onAnswer: (a: ContextAnswer) => void }) {
  return (
    <div className="qm-cv-question" data-testid="convert-question" data-context-id={q.context_id}>
      <p>
        <strong>{q.title}</strong>
        {q.folder ? <span className="qm-muted"> · in {q.folder}</span> : null}
      </p>
      <p>{questionSentence(q, endpoint)}</p>
      <div className="qm-cv-answers">
        <button type="button" aria-pressed={answer === "allowed_once"} className={answer === "allowed_once" ? "qm-cv-chosen" : undefined} onClick={() => onAnswer("allowed_once")}>
          Allow for this conversion
        </button>
        <button type="button" aria-pressed={answer === "declined"} className={answer === "declined" ? "qm-cv-chosen" : undefined} onClick={() => onAnswer("declined")}>
          Leave out
        </button>
      </div>
    </div>
  );
}
