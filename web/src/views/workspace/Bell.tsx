import * as Menu from "@radix-ui/react-dropdown-menu";
import { Bell as BellIcon } from "lucide-react";
import { useNotices } from "../../main/app";
import { openProposal } from "../review/review";
import { BELL_TEXTS, badge, bellMenu, bellName, bellTitle, noticeLine } from "./bell";
import "./bell.css";

/** The rail's bell: the proposals from AI apps that wait unseen. */
export function ProposalBell() {
  const notices = useNotices((s) => s.notices);
  const n = notices.length;
  const { shown, more } = bellMenu(notices);
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>
        <button type="button" className="qm-icon-btn qm-bell" aria-label={bellName(n)} title={bellTitle(n)} data-testid="proposal-bell">
          <BellIcon size={16} aria-hidden />
          {n > 0 ? <span className="qm-nav-badge">{badge(n)}</span> : null}
        </button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content className="qm-menu qm-bell-menu" side="right" align="end" sideOffset={6} collisionPadding={8} data-testid="bell-menu">
          {n === 0 ? <p className="qm-bell-none">{BELL_TEXTS.none}</p> : null}
          {shown.map((p) => (
            <Menu.Item key={p.id} className="qm-bell-item" data-testid="bell-notice" onSelect={() => openProposal(p.id, p.contexts, null)}>
              <span className="qm-bell-title">{p.title}</span>
              <span className="qm-bell-line">{noticeLine(p)}</span>
              {p.preview ? <span className="qm-bell-preview">{p.preview}</span> : null}
            </Menu.Item>
          ))}
          {more ? <p className="qm-bell-more">{more}</p> : null}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
