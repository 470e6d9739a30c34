// Screenshots of the real program's window as it stands, light and dark, for a person to look
// at: written only when QM_SHOTS names a folder.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/**
 * The theme is set on the page as it is (a reload would close open menus and toasts) and stored,
 * since the window applies the stored one again whenever it gains focus; afterwards the stored
 * theme is put back.
 */
export async function themeShots(s, name) {
  const dir = process.env.QM_SHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  const q = JSON.stringify;
  const before = await s.run(`return localStorage.getItem("qm.theme");`);
  const put = (theme) =>
    s.run(
      `const r = document.documentElement; if (${q(theme)} === null) localStorage.removeItem("qm.theme"); else localStorage.setItem("qm.theme", ${q(theme)}); r.classList.toggle("dark", ${q(theme)} === "paper-dark"); r.setAttribute("data-theme", ${q(theme)} ?? "paper-light"); return true;`,
    );
  for (const theme of ["paper-light", "paper-dark"]) {
    await put(theme);
    await new Promise((r) => setTimeout(r, 250));
    writeFileSync(join(dir, `${name}-${theme === "paper-dark" ? "dark" : "light"}.png`), Buffer.from(await s.screenshot(), "base64"));
  }
  await put(before);
}
