// A one-line field that sends its text on Enter and empties itself; when sending fails and the
// field is still empty, the text comes back so nothing typed is lost.

import type { InputHTMLAttributes } from "react";

interface Props extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> {
  text: string;
  setText(text: string | ((now: string) => string)): void;
  send(text: string): Promise<boolean>;
  onEscape?(): void;
}

export function SendField({ text, setText, send, onEscape, ...input }: Props) {
  return (
    <input
      {...input}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape" && onEscape) return onEscape();
        if (e.key !== "Enter" || e.nativeEvent.isComposing || text.trim() === "") return;
        e.preventDefault();
        const sent = text;
        setText("");
        void send(sent).then((ok) => ok || setText((now) => (now === "" ? sent : now)));
      }}
    />
  );
}
