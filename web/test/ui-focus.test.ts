// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { claimFocus, focusClaimed, focusHome, giveFocusBack, installShownView, openerNow, registerFocusHome } from "../src/ui/focus";

// jsdom lays nothing out: an element counts as drawn when it is in the page and not hidden.
Element.prototype.getClientRects = function (this: Element) {
  return (this.isConnected && !this.closest("[hidden]") ? [{}] : []) as unknown as DOMRectList;
};

const el = (id: string) => document.getElementById(id) as HTMLElement;

beforeEach(() => {
  document.body.innerHTML = `
    <main id="view"><textarea id="home"></textarea><button id="opener">Open</button><input id="other"></main>
    <div role="menu"><div role="menuitem" tabindex="-1" id="item">Connect to…</div></div>`;
  installShownView(() => "working");
  registerFocusHome("working", () => el("home"));
  (document.activeElement as HTMLElement | null)?.blur();
});

describe("giving the keyboard back when a dialog closes", () => {
  it.each<[string, (opener: HTMLElement) => void, string]>([
    ["to what opened it, still there", () => undefined, "opener"],
    ["to the view's home when what opened it went away", (o) => o.remove(), "home"],
    ["to the view's home when what opened it is hidden", (o) => o.setAttribute("hidden", ""), "home"],
    ["nowhere while another dialog is open", () => document.body.insertAdjacentHTML("beforeend", `<div role="dialog"><button>Next</button></div>`), "body"],
    ["not away from what took it meanwhile", () => el("other").focus(), "other"],
  ])("%s", (_name, meanwhile, expected) => {
    const opener = el("opener");
    meanwhile(opener);
    giveFocusBack(opener);
    expect(document.activeElement === document.body ? "body" : document.activeElement?.id).toBe(expected);
  });

  it("goes to the view's home when the dialog had no opener", () => {
    giveFocusBack(null);
    expect(document.activeElement).toBe(el("home"));
  });

  it("a view without a home leaves the keyboard where it is", () => {
    installShownView(() => "archive");
    expect(focusHome()).toBe(false);
    expect(document.activeElement).toBe(document.body);
  });
});

describe("what a dialog opening now was opened from", () => {
  it("the focused control", () => {
    el("opener").focus();
    expect(openerNow()).toBe(el("opener"));
  });

  it("the menu's button, for a dialog opened from a menu item", () => {
    el("opener").focus();
    el("item").focus();
    expect(openerNow()).toBe(el("opener"));
  });

  it("what opened the first dialog, for a dialog put in another's place", () => {
    el("other").focus();
    document.body.insertAdjacentHTML("beforeend", `<div role="dialog"><button id="inside">Go on</button></div>`);
    el("inside").focus();
    expect(openerNow()).toBe(el("other"));
  });
});

describe("a focus the program claimed for what the user asked for", () => {
  it("stays where it is against the view's home and a dialog's giving back", () => {
    expect(claimFocus(el("other"))).toBe(true);
    expect(focusHome()).toBe(true);
    giveFocusBack(el("opener"));
    expect(document.activeElement).toBe(el("other"));
    expect(focusClaimed()).toBe(true);
  });

  it("is taken again when the keyboard had dropped to the page's body", () => {
    claimFocus(el("other"));
    el("other").blur();
    expect(focusClaimed()).toBe(true);
    expect(document.activeElement).toBe(el("other"));
  });

  it.each<[string, () => void]>([
    ["a key", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }))],
    ["a press", () => window.dispatchEvent(new Event("pointerdown"))],
    ["another element taking the focus", () => el("opener").focus()],
    ["the claimant going away", () => el("other").remove()],
  ])("ends with %s", (_name, end) => {
    claimFocus(el("other"));
    end();
    expect(focusClaimed()).toBe(false);
    (document.activeElement as HTMLElement | null)?.blur();
    focusHome();
    expect(document.activeElement).toBe(el("home"));
  });
});
