import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setShellForTests } from "../../src/shared/bridge";
import { installToastSink, resetToastsForTests, type Toast } from "../../src/shared/toasts";
import { attachFiles, attachScreenshots, chosenPaths, clipboardImages } from "../../src/views/files/attach";

let calls: Array<[string, unknown]>;
let dialogReply: unknown;
let toasts: Toast[];

beforeEach(() => {
  calls = [];
  toasts = [];
  resetToastsForTests();
  installToastSink({ get: () => toasts, set: (t) => (toasts = t) });
  setShellForTests({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "blob_put") return { sha256: `sha${calls.length}`, size: 3 };
      return { id: "r" };
    },
    listen: async () => () => undefined,
    emit: async () => undefined,
    dialog: {
      open: async (options) => {
        calls.push(["dialog", options]);
        return dialogReply;
      },
    },
  });
});
afterEach(() => {
  setShellForTests(null);
  installToastSink(null);
});

describe("attaching files through the file-open dialog", () => {
  it.each<[string, unknown, string[]]>([
    ["cancelled", null, []],
    ["one path", "/tmp/a.pdf", ["/tmp/a.pdf"]],
    ["several", ["/tmp/a", "", 3, "/tmp/b"], ["/tmp/a", "/tmp/b"]],
  ])("reads the dialog's answer: %s", (_n, reply, paths) => expect(chosenPaths(reply)).toEqual(paths));

  it.each<[string, unknown, Array<[string, unknown]>, string[]]>([
    ["cancelling calls nothing", null, [], []],
    ["one file", ["/x/a.png"], [["ref_add_attachments", { context_id: "c1", paths: ["/x/a.png"] }]], ["Attached 1 file. Copied into your vault."]],
    [
      "two files",
      ["/x/a", "/x/b"],
      [["ref_add_attachments", { context_id: "c1", paths: ["/x/a", "/x/b"] }]],
      ["Attached 2 files. Copied into your vault."],
    ],
  ])("%s", async (_n, reply, commands, texts) => {
    dialogReply = reply;
    await attachFiles("c1");
    expect(calls[0]).toEqual(["dialog", { multiple: true }]);
    expect(calls.slice(1)).toEqual(commands);
    expect(toasts.map((t) => t.text)).toEqual(texts);
  });
});

describe("pasted screenshots", () => {
  const file = (name: string, type: string) => new File([new Uint8Array([1, 2, 3])], name, { type });
  const clipboard = (types: string[], files: File[]) => ({ types, files }) as unknown as DataTransfer;

  it.each<[string, DataTransfer | null, number | null]>([
    ["no clipboard", null, null],
    ["text with an image is an ordinary paste", clipboard(["text/plain", "Files"], [file("a.png", "image/png")]), null],
    ["files that are not images", clipboard(["Files"], [file("a.txt", "text/plain")]), null],
    ["images only are taken", clipboard(["Files"], [file("a.png", "image/png"), file("b.txt", "text/plain"), file("c.jpg", "image/jpeg")]), 2],
  ])("%s", (_n, data, n) => {
    const images = clipboardImages(data);
    expect(images === null ? null : images.length).toBe(n);
  });

  it.each<[number, string]>([
    [1, "Screenshot added"],
    [2, "2 screenshots added"],
  ])("stores and attaches each of %i images in order and says so", async (n, text) => {
    const images = clipboardImages(clipboard(["Files"], Array.from({ length: n }, (_, i) => file(`shot${i}.png`, "image/png"))))!;
    await attachScreenshots("c1", images);
    const expected: Array<[string, unknown]> = [];
    for (let i = 0; i < n; i++) {
      expected.push(["blob_put", new Uint8Array([1, 2, 3])]);
      expected.push(["ref_attach_blob", { context_id: "c1", sha256: `sha${2 * i + 1}`, name: `shot${i}.png` }]);
    }
    expect(calls).toEqual(expected);
    expect(toasts.map((t) => t.text)).toEqual([text]);
  });
});
