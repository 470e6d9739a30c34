import { Bell as BellIcon } from "lucide-react";
import { useNotices } from "../../main/hooks";
import { Menu, MenuItem, MenuNote } from "../../ui/Menu";
import { openProposal } from "../review";
import { BELL_TEXTS, badge, bellMenu, bellName, bellTitle, noticeLine } from "./bell";
import "./bell.css";

/** The rail's bell: the proposals from AI apps that wait unseen. */
export function ProposalBell() {
  const notices = useNotices((s) => s.notices);
  const n = notices.length;
  const { shown, more } = bellMenu(notices);
  return (
    <Menu
      className="qm-bell-menu"
      side="right"
      sideOffset={6}
      testId="bell-menu"
      trigger={
        <button type="button" className="qm-icon-btn qm-bell" aria-label={bellName(n)} title={bellTitle(n)} data-testid="proposal-bell">
          <BellIcon size={16} aria-hidden />
          {n > 0 ? <span className="qm-nav-badge">{badge(n)}</span> : null}
        </button>
      }
    >
      {n === 0 ? <MenuNote className="qm-bell-none">{BELL_TEXTS.none}</MenuNote> : null}
      {shown.map((p) => (
        <MenuItem key={p.id} className="qm-bell-item" testId="bell-notice" onSelect={() => openProposal(p.id, p.contexts, null)}>
          <span className="qm-bell-title">{p.title}</span>
          <span className="qm-bell-line">{noticeLine(p)}</span>
          {p.preview ? <span className="qm-bell-preview">{p.preview}</span> : null}
        </MenuItem>
      ))}
      {more ? <MenuNote className="qm-bell-more">{more}</MenuNote> : null}
    </Menu>
  );
}
