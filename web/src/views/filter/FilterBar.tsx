import { useLayoutEffect, useRef, useState, type ReactElement, type ReactNode } from "react";
import { Check, ChevronDown, CircleHelp, FileText, Lightbulb, ListChecks, Pin, Sparkle } from "lucide-react";
import { OPTION_LABELS, type StreamFilter } from "../stream";
import { Menu, MenuCheck, MenuHeading, MenuItem, MenuSeparator } from "../../ui/Menu";
import {
  chipText,
  fitChips,
  isMenuChip,
  MENU_HEADING,
  MENU_TOOLTIP,
  optionCount,
  optionsOf,
  shownChips,
  TOGGLE_LABEL,
  withPart,
  type Chip,
  type Counts,
  type MenuChip,
} from "./chips";
import "./filter.css";

const ICONS: Record<Chip, typeof Pin> = { questions: CircleHelp, actions: ListChecks, files: FileText, insights: Lightbulb, facts: Pin, stray: Sparkle };
const KIND_FILTER = (f: StreamFilter) => !!(f.questions || f.actions || f.insights || f.facts || f.stray);

interface Props {
  filter: StreamFilter;
  counts: Counts;
  onChange(f: StreamFilter): void;
}

/** A chip's menu. Its items leave the closing to the bar, which knows which choices end the choosing. */
function Popup({ trigger, open, onOpenChange, children }: { trigger: ReactElement; open: boolean; onOpenChange(open: boolean): void; children: ReactNode }) {
  return (
    <span className="qm-menu-anchor" data-open={open || undefined}>
      <Menu align="start" open={open} onOpenChange={onOpenChange} closeOnLeave trigger={trigger}>
        {children}
      </Menu>
    </span>
  );
}

function OptionMenu({ chip, filter, counts, onChange, keepOpen }: Props & { chip: MenuChip; keepOpen(): void }) {
  const c = filter.levels === "top" ? counts.top : counts.all;
  const on = filter[chip] as string | undefined;
  return (
    <>
      <MenuHeading>{MENU_HEADING[chip]}</MenuHeading>
      {optionsOf(chip).map((o) => {
        const n = optionCount(chip, o, c, counts.files);
        return (
          <MenuCheck key={o} radio checked={on === o} disabled={n === 0 && on !== o} keepOpen onSelect={() => onChange(withPart(filter, chip, o))}>
            {on === o ? <Check size={12} aria-hidden /> : <span className="qm-menu-space" />} {(OPTION_LABELS[chip] as Record<string, string>)[o]} <span className="qm-count">{n}</span>
          </MenuCheck>
        );
      })}
      {KIND_FILTER(filter) ? <LevelItems filter={filter} onChange={onChange} keepOpen={keepOpen} /> : null}
      <MenuSeparator />
      <MenuItem disabled={!on} keepOpen onSelect={() => onChange(withPart(filter, chip, null))}>
        Clear filter
      </MenuItem>
    </>
  );
}

function LevelItems({ filter, onChange, keepOpen }: { filter: StreamFilter; onChange(f: StreamFilter): void; keepOpen(): void }) {
  const level = filter.levels === "top" ? "top" : "all";
  return (
    <>
      <MenuHeading>Look at</MenuHeading>
      {(["all", "top"] as const).map((l) => (
        <MenuCheck
          key={l}
          radio
          checked={level === l}
          keepOpen
          onSelect={() => {
            keepOpen();
            onChange({ ...filter, levels: l === "top" ? "top" : undefined });
          }}
        >
          {level === l ? <Check size={12} aria-hidden /> : <span className="qm-menu-space" />} {OPTION_LABELS.levels[l]}
        </MenuCheck>
      ))}
    </>
  );
}

function ChipButton({ chip, filter, counts, onChange, open, setOpen }: Props & { chip: Chip; open: string | null; setOpen(s: string | null): void }) {
  const Icon = ICONS[chip];
  const t = chipText(chip, filter, counts);
  const on = !!filter[chip];
  if (!isMenuChip(chip)) {
    return (
      <button type="button" className="qm-filter-chip" aria-pressed={on} data-chip={chip} onClick={() => onChange(withPart(filter, chip, on ? null : true))}>
        <Icon size={12} aria-hidden /> {t.text}
      </button>
    );
  }
  const button = (
    <button type="button" className="qm-filter-chip" aria-pressed={on} title={MENU_TOOLTIP[chip]} data-chip={chip}>
      <Icon size={12} aria-hidden /> {t.text}
      {t.count !== null ? <span className="qm-count">{t.count}</span> : null}
      <ChevronDown size={11} aria-hidden />
    </button>
  );
  return (
    <Popup trigger={button} open={open === chip} onOpenChange={(o) => setOpen(o ? chip : null)}>
      <OptionMenu chip={chip} filter={filter} counts={counts} onChange={(f) => (onChange(f), setOpen(null))} keepOpen={() => setOpen(chip)} />
    </Popup>
  );
}

/** The filter bar under a context's header. */
export function FilterBar({ filter, counts, onChange }: Props) {
  const bar = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState<string | null>(null);
  const chips = shownChips(filter, counts);
  const anyOn = chips.some((c) => filter[c]);
  const kind = KIND_FILTER(filter);
  const [fit, setFit] = useState(chips.length);
  const texts = chips.map((c) => chipText(c, filter, counts).text).join("|");
  useLayoutEffect(() => {
    const b = bar.current;
    const p = probe.current;
    if (!b || !p) return;
    const measure = () => {
      const els = [...p.querySelectorAll<HTMLElement>("[data-probe]")];
      const w = (name: string) => els.find((e) => e.dataset.probe === name)?.offsetWidth ?? 0;
      setFit(fitChips(b.clientWidth, chips.map((c) => w(c)), w("more"), anyOn ? w("clear") : null, kind ? w("levels") : null));
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(b);
    return () => ro.disconnect();
  }, [texts, anyOn, kind, chips.length]);
  const inBar = chips.slice(0, fit);
  const inMore = chips.slice(fit);
  const moreOn = inMore.filter((c) => filter[c]).length;
  const common = { filter, counts, onChange };
  const levelsChip = (
    <button type="button" className="qm-filter-chip" title={filter.levels === "top" ? "Looking at the top thought of each branch only" : "Looking at thoughts at every level"}>
      {filter.levels === "top" ? "Top only" : "All levels"} <ChevronDown size={11} aria-hidden />
    </button>
  );
  return (
    <div className="qm-filter-bar" ref={bar} data-testid="filter-bar">
      <div className="qm-filter-probe" ref={probe} aria-hidden>
        {chips.map((c) => (
          <span key={c} data-probe={c} className="qm-filter-chip">
            <span className="qm-probe-icon" /> {chipText(c, filter, counts).text} {chipText(c, filter, counts).count !== null ? <span className="qm-count">0</span> : null} <span className="qm-probe-icon" />
          </span>
        ))}
        <span data-probe="more" className="qm-filter-chip">
          More 0 <span className="qm-probe-icon" />
        </span>
        <span data-probe="clear" className="qm-filter-clear">
          Clear all filters
        </span>
        <span data-probe="levels" className="qm-filter-chip">
          All levels <span className="qm-probe-icon" />
        </span>
      </div>
      {inBar.map((c) => (
        <ChipButton key={c} chip={c} {...common} open={open} setOpen={setOpen} />
      ))}
      {inMore.length ? (
        <Popup
          open={open === "more"}
          onOpenChange={(o) => setOpen(o ? "more" : null)}
          trigger={
            <button type="button" className="qm-filter-chip" title={moreOn ? `${moreOn} ${moreOn === 1 ? "filter" : "filters"} on in here` : "More filters"}>
              More{moreOn ? ` ${moreOn}` : ""}
            </button>
          }
        >
          {inMore.map((c) =>
            isMenuChip(c) ? (
              <div key={c} className="qm-submenu">
                <OptionMenu chip={c} {...common} keepOpen={() => setOpen("more")} />
              </div>
            ) : (
              <MenuCheck key={c} checked={!!filter[c]} keepOpen onSelect={() => onChange(withPart(filter, c, filter[c] ? null : true))}>
                {filter[c] ? <Check size={12} aria-hidden /> : <span className="qm-menu-space" />} {TOGGLE_LABEL[c]}{" "}
                <span className="qm-count">{optionCount(c, null, filter.levels === "top" ? counts.top : counts.all, counts.files)}</span>
              </MenuCheck>
            ),
          )}
        </Popup>
      ) : null}
      {kind ? (
        <Popup trigger={levelsChip} open={open === "levels"} onOpenChange={(o) => setOpen(o ? "levels" : null)}>
          <LevelItems filter={filter} onChange={onChange} keepOpen={() => setOpen("levels")} />
        </Popup>
      ) : null}
      {anyOn ? (
        <button type="button" className="qm-filter-clear" onClick={() => onChange({})}>
          Clear all filters
        </button>
      ) : null}
    </div>
  );
}
