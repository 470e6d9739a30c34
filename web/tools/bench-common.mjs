// What the browser figures share: the median of samples, a dispatcher call that must succeed,
// and one figure's line beside its reference.
export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

export const call = async (h, cmd, args) => {
  const r = await h.command(cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.error)}`);
  return r.value;
};

export function figureLine(name, ours, ref, width = 12) {
  const o = median(ours);
  const r = median(ref);
  return `${name.padEnd(width)} ${o.toFixed(1).padStart(8)} ms   reference ${r.toFixed(1).padStart(7)} ms   ratio ${(o / r).toFixed(1)}x`;
}
