import { useRef, useState, type ReactNode } from "react";
import { runAndReport, toast } from "../shared/toasts";
import * as D from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { closeDialog } from "./dialog-close";
import { giveFocusBack, openerNow } from "./focus";
import "./frame.css";

export interface FrameProps {
  title: string;
  description?: ReactNode;
  hideTitle?: boolean;
  keepOnOutsideClick?: boolean;
  children?: ReactNode;
  footer?: ReactNode;
  testId?: string;
  wide?: boolean;
  className?: string;
}

export { closeDialog };

/** The frame of every dialog: title, description, a Close button, a body and a footer. */
export function Frame({ title, description, hideTitle, keepOnOutsideClick, children, footer, testId, wide, className }: FrameProps) {
  // Taken while the dialog draws for the first time, before it takes the focus. The dialogs
  // have no trigger of their own (a key, a menu or a button elsewhere opens them), so the
  // primitive would give the focus back to nothing.
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  if (opener.current === undefined) opener.current = openerNow();
  return (
    <D.Root open onOpenChange={(o) => !o && closeDialog()}>
      <D.Portal>
        <D.Overlay className="qm-dialog-overlay" />
        <D.Content
          className={[wide ? "qm-dialog qm-dialog-wide" : "qm-dialog", className].filter(Boolean).join(" ")}
          data-testid={testId ?? "dialog"}
          onPointerDownOutside={keepOnOutsideClick ? (e) => e.preventDefault() : undefined}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            giveFocusBack(opener.current ?? null);
          }}
          aria-describedby={description ? undefined : undefined}
        >
          <div className="qm-dialog-head">
            <D.Title className={hideTitle ? "sr-only" : "qm-dialog-title"}>{title}</D.Title>
            <D.Close className="qm-icon-btn" aria-label="Close" title="Close">
              <X size={14} aria-hidden />
            </D.Close>
          </div>
          {description ? <D.Description className="qm-dialog-desc">{description}</D.Description> : <D.Description className="sr-only">{title}</D.Description>}
          <div className="qm-dialog-body">{children}</div>
          {footer ? <div className="qm-dialog-foot">{footer}</div> : null}
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}

export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="qm-field">
      <span className="qm-field-label">
        {label}
        {hint ? <span className="qm-field-hint">{hint}</span> : null}
      </span>
      {children}
    </label>
  );
}

/** A dialog's action: busy while it runs, an error toast on failure, a toast and closing on success. */
export function useDialogAction() {
  const [busy, setBusy] = useState(false);
  /** `reports` says the action shows its own failure and answers whether it succeeded. */
  const run = async (action: () => Promise<unknown>, done?: string, reports = false): Promise<boolean> => {
    setBusy(true);
    const ok = reports ? ((await action()) as boolean) : await runAndReport(async () => (await action(), true));
    setBusy(false);
    if (ok) {
      if (done) toast.info(done);
      closeDialog();
    }
    return !!ok;
  };
  return { busy, run };
}

/** "Cancel" and the dialog's own button. */
export function Buttons({ label, onConfirm, busy, danger, disabled }: { label: string; onConfirm: () => void; busy?: boolean; danger?: boolean; disabled?: boolean }) {
  return (
    <>
      <button type="button" onClick={closeDialog}>
        Cancel
      </button>
      <button type="button" className={danger ? "qm-danger-btn" : "qm-primary"} disabled={busy || disabled} onClick={onConfirm}>
        {label}
      </button>
    </>
  );
}
