import { type ChangeEvent, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { useCombobox } from "downshift";

/** What a pick list shows and what its field and rows do. */
export interface PickListOptions<T> {
  items: readonly T[];
  /** The list's accessible name. */
  label: string;
  /** The field's text, owned by the caller. */
  text: string;
  /** What was typed; `restart` moves the highlight back to the first row as well. */
  onText?(text: string): void;
  restart?: boolean;
  highlighted: number;
  /** The pointer moved over a row; leave it out to keep the highlight where the keys put it. */
  onHighlight?(index: number): void;
  /** The arrows; by default the highlight moves one row, staying within the list. */
  onMove?(delta: number): void;
  /** Enter or a click on a row that is not disabled. */
  onPick(item: T, index: number): void;
  /** Rows shown but not chosen (they are still reached by the keys, so their reason is heard). */
  isDisabled?(item: T): boolean;
}

type FieldElement = HTMLInputElement | HTMLTextAreaElement;

export interface FieldProps {
  onChange?(e: ChangeEvent<FieldElement>): void;
  /** Keys the field handles first; call preventDefault to keep them from the list. */
  onKeyDown?(e: KeyboardEvent<FieldElement>): void;
  [attribute: string]: unknown;
}

const LIST_KEYS = new Set(["ArrowUp", "ArrowDown", "Enter", "Home", "End", "PageUp", "PageDown", "Escape"]);

const clamp = (i: number, n: number) => Math.max(0, Math.min(n - 1, i));

/**
 * A search field that drives a list of choices: the field keeps the keyboard, the arrows move a
 * highlight through the list, and the field names the highlighted row to screen readers through
 * `aria-activedescendant`. Downshift supplies the roles, ids and pointer tracking; the keys are
 * ours, because the lists stop at their ends instead of wrapping, Home and End move the caret,
 * and Escape belongs to whatever holds the field (a dialog closes, the capture bar steps back).
 */
export function usePickList<T>(o: PickListOptions<T>) {
  const n = o.items.length;
  const at = n === 0 ? -1 : clamp(o.highlighted, n);
  const isDisabled = (item: T) => o.isDisabled?.(item) ?? false;
  const pick = (i: number) => {
    const item = o.items[i];
    if (item !== undefined && !isDisabled(item)) o.onPick(item, i);
  };
  const cb = useCombobox<T>({
    items: o.items as T[],
    isOpen: true,
    inputValue: o.text,
    selectedItem: null,
    highlightedIndex: at,
    isItemDisabled: () => false,
    onStateChange: (c) => {
      if (c.type === useCombobox.stateChangeTypes.ItemMouseMove && c.highlightedIndex !== undefined && c.highlightedIndex >= 0) o.onHighlight?.(c.highlightedIndex);
    },
  });
  const keys = (e: KeyboardEvent<FieldElement>) => {
    if (!LIST_KEYS.has(e.key)) return;
    // Downshift's own handling of these keys is replaced by ours below.
    (e.nativeEvent as KeyboardEvent["nativeEvent"] & { preventDownshiftDefault?: boolean }).preventDownshiftDefault = true;
    if (e.defaultPrevented || e.nativeEvent.isComposing) return;
    if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const delta = e.key === "ArrowDown" ? 1 : -1;
      if (o.onMove) o.onMove(delta);
      else if (n > 0) o.onHighlight?.(clamp(at + delta, n));
    } else if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      pick(at);
    }
  };
  return {
    /** Props for the search field (an input, or the capture bar's field in its switch mode). */
    field({ onChange, onKeyDown, ...rest }: FieldProps) {
      return cb.getInputProps({
        ...rest,
        onChange: (e: ChangeEvent<FieldElement>) => {
          onChange?.(e);
          o.onText?.(e.target.value);
          if (o.restart) o.onHighlight?.(0);
        },
        onKeyDown: (e: KeyboardEvent<FieldElement>) => {
          onKeyDown?.(e);
          keys(e);
        },
      } as never) as Record<string, unknown>;
    },
    list(props: { className?: string; testId?: string } = {}) {
      return { ...cb.getMenuProps({ "aria-label": o.label }), className: props.className, "data-testid": props.testId };
    },
    option(i: number, props: { className?: string; style?: CSSProperties; title?: string; testId?: string } = {}) {
      const item = o.items[i] as T;
      return {
        ...cb.getItemProps({ item, index: i, onClick: () => pick(i) }),
        "aria-disabled": isDisabled(item) || undefined,
        "data-selected": i === at || undefined,
        className: props.className,
        style: props.style,
        title: props.title,
        "data-testid": props.testId,
      };
    },
  };
}

export type PickList = ReturnType<typeof usePickList>;

/** A dialog's search field over its pick list: it has the focus when the dialog opens. */
export function PickField({ pick, label, placeholder, className = "qm-input" }: { pick: PickList; label: string; placeholder: string; className?: string }) {
  return <input autoFocus className={className} placeholder={placeholder} {...pick.field({ "aria-label": label })} />;
}

/**
 * The list of a search field, with what it says when there is nothing to choose beside it
 * rather than inside it: a listbox holds options and nothing else.
 */
export function PickListBox<T>({
  pick,
  items,
  itemKey,
  render,
  optionProps,
  className,
  testId,
  empty,
}: {
  pick: PickList;
  items: readonly T[];
  itemKey(item: T, index: number): string;
  render(item: T, index: number): ReactNode;
  optionProps?(item: T, index: number): Parameters<PickList["option"]>[1];
  className?: string;
  testId?: string;
  empty?: ReactNode;
}) {
  return (
    <>
      <ul {...pick.list({ className, testId })}>
        {items.map((item, i) => (
          <li key={itemKey(item, i)} {...pick.option(i, optionProps?.(item, i))}>
            {render(item, i)}
          </li>
        ))}
      </ul>
      {empty ?? null}
    </>
  );
}
