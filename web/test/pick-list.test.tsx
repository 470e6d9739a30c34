// @vitest-environment jsdom
import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { PickListBox, usePickList } from "../src/ui/PickList";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Row {
  id: string;
  label: string;
  done?: boolean;
}

const ROWS: Row[] = [
  { id: "a", label: "Alder" },
  { id: "b", label: "Birch", done: true },
  { id: "c", label: "Cedar" },
];

let root: Root;
let host: HTMLDivElement;
let picked: string[];

function List({ rows, empty }: { rows: Row[]; empty?: string }) {
  const [text, setText] = useState("");
  const [at, setAt] = useState(0);
  const shown = rows.filter((r) => r.label.toLowerCase().includes(text.toLowerCase()));
  const list = usePickList({ items: shown, label: "Trees", text, onText: setText, restart: true, highlighted: at, onHighlight: setAt, onPick: (r) => picked.push(r.id), isDisabled: (r) => !!r.done });
  return (
    <>
      <input placeholder="Search trees…" {...list.field({ "aria-label": "Search trees" })} />
      <PickListBox pick={list} items={shown} itemKey={(r) => r.id} render={(r) => r.label} empty={empty ? <p>{empty}</p> : null} />
    </>
  );
}

function show(rows: Row[], empty?: string) {
  act(() => root.render(<List rows={rows} empty={empty} />));
}

const field = () => host.querySelector("input")!;
const listbox = () => host.querySelector("[role=listbox]")!;
const options = () => [...host.querySelectorAll("[role=option]")];
const highlighted = () => options().find((o) => o.getAttribute("aria-selected") === "true")?.textContent;

/** Presses a key in the field; answers whether the page's default for it was prevented. */
function press(key: string, init: KeyboardEventInit = {}): boolean {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  act(() => void field().dispatchEvent(e));
  return e.defaultPrevented;
}

/** Types into the field as a person would, through the input event React listens to. */
function type(text: string) {
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setValue.call(field(), text);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(() => {
  picked = [];
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  // jsdom lays nothing out; the highlighted row is scrolled into view through this.
  Element.prototype.scrollIntoView ??= () => undefined;
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe("the pick list", () => {
  it("is a named listbox of options that the field controls as a combobox", () => {
    show(ROWS);
    const f = field();
    expect(f.getAttribute("role")).toBe("combobox");
    expect(f.getAttribute("aria-label")).toBe("Search trees");
    expect(f.getAttribute("aria-expanded")).toBe("true");
    expect(f.getAttribute("aria-controls")).toBe(listbox().id);
    expect(listbox().getAttribute("aria-label")).toBe("Trees");
    expect(listbox().hasAttribute("aria-labelledby")).toBe(false);
    expect([...listbox().children].every((c) => c.getAttribute("role") === "option")).toBe(true);
    expect(options()[1]!.getAttribute("aria-disabled")).toBe("true");
  });

  it("names the row the arrows chose, and stops at either end", () => {
    show(ROWS);
    const active = () => document.getElementById(field().getAttribute("aria-activedescendant")!)?.textContent;
    const steps: Array<[string, string]> = [
      ["ArrowUp", "Alder"],
      ["ArrowDown", "Birch"],
      ["ArrowDown", "Cedar"],
      ["ArrowDown", "Cedar"],
      ["ArrowUp", "Birch"],
    ];
    expect(active()).toBe("Alder");
    for (const [key, want] of steps) {
      expect(press(key)).toBe(true);
      expect([active(), highlighted()]).toEqual([want, want]);
    }
  });

  it("picks with Enter or a click, but not a disabled row nor while an input method composes", () => {
    show(ROWS);
    press("Enter");
    press("ArrowDown");
    press("Enter");
    press("ArrowDown");
    press("Enter", { isComposing: true });
    act(() => (options()[1] as HTMLElement).click());
    act(() => (options()[2] as HTMLElement).click());
    expect(picked).toEqual(["a", "c"]);
  });

  it("leaves Escape, Home, End and typing to the field and to what holds it", () => {
    show(ROWS);
    expect(press("Escape")).toBe(false);
    expect(press("Home")).toBe(false);
    expect(press("End")).toBe(false);
    expect(highlighted()).toBe("Alder");
    expect(field().value).toBe("");
  });

  it("puts the highlight back on the first row as the text changes", () => {
    show(ROWS);
    press("ArrowDown");
    press("ArrowDown");
    type("e");
    expect([field().value, options().map((o) => o.textContent), highlighted()]).toEqual(["e", ["Alder", "Cedar"], "Alder"]);
    press("ArrowDown");
    type("ed");
    expect([options().map((o) => o.textContent), highlighted()]).toEqual([["Cedar"], "Cedar"]);
  });

  it("says that nothing matches beside the list, never inside it", () => {
    show([], "No matching tree.");
    expect(options()).toEqual([]);
    expect(listbox().textContent).toBe("");
    expect(host.textContent).toBe("No matching tree.");
    expect(field().getAttribute("aria-activedescendant")).toBe("");
    expect(press("Enter")).toBe(true);
    expect(picked).toEqual([]);
  });
});
