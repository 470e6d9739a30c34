// Token counts as the conversion's screens show them.

/** 950, 1.5k, 12k: from ten thousand up the rounded thousands, from a thousand up one decimal. */
export function compactTokens(n: number): string {
  if (n >= 10000) return `${Math.round(n / 1000)}k`;
  if (n >= 1000) return `${(Math.round(n / 100) / 10).toFixed(1)}k`;
  return String(n);
}
