import { afterEach, describe, expect, it } from "vitest";
import { resizeHandleProps, type ResizeHandle } from "../../src/ui/resize-handle";

function handle(edge: ResizeHandle["edge"], keepFocus = false) {
  const set: number[] = [];
  const props = resizeHandleProps({ label: "Width", width: 300, min: 200, max: 500, standard: 320, step: 16, edge, keepFocus, set: (w) => set.push(w) });
  return { props, set };
}

const event = (o: Record<string, unknown>) => {
  const e = { defaultPrevented: false, preventDefault: () => (e.defaultPrevented = true), ...o };
  return e;
};

describe("a panel's resize handle", () => {
  it.each<[ResizeHandle["edge"], string, number]>([
    ["right", "ArrowRight", 316],
    ["right", "ArrowLeft", 284],
    // A panel on the window's right grows toward the left.
    ["left", "ArrowLeft", 316],
    ["left", "ArrowRight", 284],
    ["left", "Enter", 320],
    ["left", "Home", 200],
    ["right", "End", 500],
  ])("on its %s edge, %s asks for %d", (edge, key, want) => {
    const { props, set } = handle(edge);
    const e = event({ key });
    props.onKeyDown!(e as never);
    expect([set, e.defaultPrevented]).toEqual([[want], true]);
  });

  it("leaves other keys to the page", () => {
    const { props, set } = handle("right");
    const e = event({ key: "a" });
    props.onKeyDown!(e as never);
    expect([set, e.defaultPrevented]).toEqual([[], false]);
  });

  const saved = (globalThis as { window?: unknown }).window;
  afterEach(() => {
    (globalThis as { window?: unknown }).window = saved;
  });
  const move = (type: string, clientX: number) => window.dispatchEvent(Object.assign(new Event(type), { clientX }));

  it.each<[ResizeHandle["edge"], boolean, number[]]>([
    ["right", false, [350]],
    ["left", true, [250]],
  ])("dragged on its %s edge follows the pointer until it is let go", (edge, keepFocus, want) => {
    (globalThis as { window?: unknown }).window = new EventTarget();
    const { props, set } = handle(edge, keepFocus);
    props.onPointerDown!(event({ button: 2, clientX: 100 }) as never);
    move("pointermove", 120);
    expect(set).toEqual([]);
    const down = event({ button: 0, clientX: 100 });
    props.onPointerDown!(down as never);
    expect(down.defaultPrevented).toBe(keepFocus);
    move("pointermove", 150);
    move("pointerup", 150);
    move("pointermove", 400);
    expect(set).toEqual(want);
  });
});
