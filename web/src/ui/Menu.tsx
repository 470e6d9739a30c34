import { useRef, useState, type CSSProperties, type KeyboardEvent, type ReactElement, type ReactNode } from "react";
import * as R from "@radix-ui/react-dropdown-menu";
import { MoreHorizontal } from "lucide-react";
import { focusClaimed } from "./focus";
import { nextTabbable } from "./tab-order";
import "./menu.css";

export interface MenuProps {
  /** The button that opens the menu; it keeps its own look and gets the menu's roles and keys. */
  trigger: ReactElement;
  children: ReactNode;
  label?: string;
  /** Which side of the trigger the menu opens on, and which of its edges it lines up with. */
  side?: "bottom" | "right";
  align?: "start" | "end";
  sideOffset?: number;
  /** How far in from the lined-up edge (4 px by default at the end). */
  alignOffset?: number;
  className?: string;
  style?: CSSProperties;
  testId?: string;
  open?: boolean;
  onOpenChange?(open: boolean): void;
  /** Close when the pointer leaves the open menu, as the side bar's row menus do. */
  closeOnLeave?: boolean;
}

/**
 * The one pop-up menu of the program. Not modal: a click elsewhere both closes it and does what it
 * was meant to, and the page keeps scrolling under it. It sits in a portal so that no panel's
 * overflow cuts it off.
 */
export function Menu({ trigger, children, label, side = "bottom", align = "end", sideOffset, alignOffset, className, style, testId, open, onOpenChange, closeOnLeave }: MenuProps) {
  const [own, setOwn] = useState(false);
  const shown = open ?? own;
  const change = (o: boolean) => {
    setOwn(o);
    onOpenChange?.(o);
  };
  const button = useRef<HTMLButtonElement>(null);
  const tabbedTo = useRef<HTMLElement | null>(null);
  // Radix keeps Tab inside a menu; here Tab leaves it for what comes after (or before) its button.
  const leave = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Tab" || !button.current) return;
    e.preventDefault();
    tabbedTo.current = nextTabbable(button.current, e.shiftKey, e.currentTarget) ?? button.current;
    change(false);
  };
  return (
    <R.Root modal={false} open={shown} onOpenChange={change}>
      <R.Trigger asChild ref={button}>
        {trigger}
      </R.Trigger>
      <R.Portal>
        <R.Content
          className={className ? `qm-menu ${className}` : "qm-menu"}
          style={style}
          aria-label={label}
          // Radix names a menu by its button; a menu given a name of its own goes by that.
          {...(label ? { "aria-labelledby": undefined } : {})}
          side={side}
          align={align}
          // Lined up at the end, a menu stands 4 px in from its button's edge, as it always has.
          alignOffset={alignOffset ?? (align === "end" && side === "bottom" ? 4 : 0)}
          sideOffset={sideOffset}
          collisionPadding={4}
          data-testid={testId}
          onPointerLeave={closeOnLeave ? (e) => e.pointerType === "mouse" && change(false) : undefined}
          onKeyDown={leave}
          // Only the user closes a menu (a press elsewhere, Escape, Tab, a choice): the composer takes
          // the focus back when the window regains it, which a press on a menu's button can set off.
          onFocusOutside={(e) => e.preventDefault()}
          onCloseAutoFocus={(e) => {
            const to = tabbedTo.current;
            tabbedTo.current = null;
            // A choice whose result took the keyboard for itself (a notebook just made has its
            // title) before the menu was done closing keeps it.
            if (!to && focusClaimed()) return void e.preventDefault();
            // A choice that opened a dialog: the dialog has put the focus in itself already, and
            // taking it back to the menu's button would leave the dialog without the keyboard.
            if (!to && document.activeElement?.closest("[role=dialog]")) e.preventDefault();
            if (!to) return;
            e.preventDefault();
            to.focus();
          }}
        >
          {children}
        </R.Content>
      </R.Portal>
    </R.Root>
  );
}

export interface ItemProps {
  children: ReactNode;
  onSelect(): void;
  disabled?: boolean;
  danger?: boolean;
  /** Act but leave the menu open, for choices whose effect shows in the menu itself. */
  keepOpen?: boolean;
  className?: string;
  style?: CSSProperties;
  testId?: string;
}

const itemClass = (danger?: boolean, className?: string) => [danger ? "qm-danger" : null, className].filter(Boolean).join(" ") || undefined;
const chosen = (act: () => void, keepOpen?: boolean) => (e: Event) => {
  if (keepOpen) e.preventDefault();
  act();
};

export function MenuItem({ children, onSelect, disabled, danger, keepOpen, className, style, testId }: ItemProps) {
  return (
    <R.Item asChild disabled={disabled} onSelect={chosen(onSelect, keepOpen)}>
      <button type="button" className={itemClass(danger, className)} style={style} disabled={disabled} data-testid={testId}>
        {children}
      </button>
    </R.Item>
  );
}

/** An item that is on or off: one of a set ("radio") or a switch of its own ("checkbox"). */
export function MenuCheck({ checked, radio, children, onSelect, disabled, keepOpen, className, testId }: ItemProps & { checked: boolean; radio?: boolean }) {
  return (
    <R.CheckboxItem asChild checked={checked} disabled={disabled} role={radio ? "menuitemradio" : "menuitemcheckbox"} onSelect={chosen(onSelect, keepOpen)}>
      <button type="button" className={itemClass(false, className)} disabled={disabled} data-testid={testId}>
        {children}
      </button>
    </R.CheckboxItem>
  );
}

/**
 * A line of text in a menu, such as what an empty menu says. A menu holds only items, so the line
 * is an item that does nothing: reached by the arrows like the others and read as unavailable.
 */
export function MenuNote({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <R.Item asChild aria-disabled onSelect={(e) => e.preventDefault()}>
      <p className={className}>{children}</p>
    </R.Item>
  );
}

export function MenuSeparator() {
  return (
    <R.Separator asChild>
      <hr />
    </R.Separator>
  );
}

export function MenuHeading({ children, className = "qm-menu-heading" }: { children: ReactNode; className?: string }) {
  return (
    <R.Label asChild>
      <p className={className}>{children}</p>
    </R.Label>
  );
}

export type MoreItem = { text: string; act: () => void; danger?: boolean; heading?: boolean; disabled?: boolean } | "sep";

/** A "⋯" button with its menu, from a list of entries. */
export function MoreMenu({ label, items, testId, icon, iconSize = 14 }: { label: string; items: Array<MoreItem | false | null>; testId?: string; icon?: ReactNode; iconSize?: number }) {
  const [open, setOpen] = useState(false);
  // data-open keeps a row's hover-only button in sight while its menu is open.
  return (
    <span className="qm-menu-anchor" data-open={open || undefined}>
    <Menu
      open={open}
      onOpenChange={setOpen}
      label={label}
      className="qm-menu-right"
      trigger={
        <button type="button" className="qm-icon-btn" aria-label={label} title={label} data-testid={testId}>
          {icon ?? <MoreHorizontal size={iconSize} aria-hidden />}
        </button>
      }
    >
      {items.filter((it): it is MoreItem => !!it).map((it, i) =>
        it === "sep" ? (
          <MenuSeparator key={i} />
        ) : it.heading ? (
          <MenuHeading key={i}>{it.text}</MenuHeading>
        ) : (
          <MenuItem key={i} onSelect={it.act} danger={it.danger} disabled={it.disabled}>
            {it.text}
          </MenuItem>
        ),
      )}
    </Menu>
    </span>
  );
}
