// Colouring of fenced code by the fence's language, for a fixed list of languages; code without
// a known language stays plain (there is no guessing).

import { createLowlight } from "lowlight";
import bash from "highlight.js/lib/languages/bash";
import c from "highlight.js/lib/languages/c";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import diff from "highlight.js/lib/languages/diff";
import go from "highlight.js/lib/languages/go";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import markdown from "highlight.js/lib/languages/markdown";
import php from "highlight.js/lib/languages/php";
import python from "highlight.js/lib/languages/python";
import ruby from "highlight.js/lib/languages/ruby";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import swift from "highlight.js/lib/languages/swift";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";

export const lowlight = createLowlight({
  bash,
  c,
  cpp,
  csharp,
  css,
  diff,
  go,
  java,
  javascript,
  json,
  kotlin,
  markdown,
  php,
  python,
  ruby,
  rust,
  sql,
  swift,
  typescript,
  xml,
  yaml,
});

export const CODE_LANGUAGES = lowlight.listLanguages();

interface HNode {
  type: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HNode[];
  value?: string;
}

const textOf = (n: HNode): string => (n.type === "text" ? (n.value ?? "") : (n.children ?? []).map(textOf).join(""));

/** The rehype step that colours `pre > code.language-x` when x is one of the languages. */
export function rehypeCode() {
  return (tree: HNode) => {
    const walk = (n: HNode) => {
      for (const k of n.children ?? []) {
        if (k.type === "element" && k.tagName === "pre") {
          const code = k.children?.find((x) => x.type === "element" && x.tagName === "code");
          const cls = (code?.properties?.className as string[] | undefined) ?? [];
          const lang = cls.find((x) => x.startsWith("language-"))?.slice(9);
          if (code && lang && lowlight.registered(lang)) {
            code.children = lowlight.highlight(lang, textOf(code)).children as HNode[];
            code.properties = { ...code.properties, className: [...cls, "hljs"] };
          }
        } else walk(k);
      }
    };
    walk(tree);
  };
}
