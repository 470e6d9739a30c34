import { useUi } from "./ui-store";

export function Toasts() {
  const toasts = useUi((s) => s.toasts);
  return (
    <div className="qm-toasts">
      {toasts.map((t) => (
        <div key={t.id} className="qm-toast" data-kind={t.kind} role={t.kind === "error" ? "alert" : "status"}>
          {t.text}
        </div>
      ))}
    </div>
  );
}
