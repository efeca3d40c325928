// A plan's scale-out legs: where the position is to be sold off in parts. The plan keeps them as
// a JSON text of the page's own design, {"legs":[{"price":12.5,"shares":100},...]}, in which a
// leg without shares sells what is left. The backend stores the text without reading it.

export interface ScaleOutLeg {
  price: number;
  /** Null: the rest of the position. */
  shares: number | null;
}

/** A leg as typed in the form. */
export interface LegDraft {
  price: string;
  shares: string;
}

/** The stored legs; an unreadable or foreign text gives no legs and says so. */
export function parseScaleOuts(text: string | null | undefined): { legs: ScaleOutLeg[]; unreadable: boolean } {
  if (text === null || text === undefined || text.trim() === '') return { legs: [], unreadable: false };
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return { legs: [], unreadable: true };
  }
  const list = doc !== null && typeof doc === 'object' ? (doc as { legs?: unknown }).legs : undefined;
  if (!Array.isArray(list)) return { legs: [], unreadable: true };
  const legs: ScaleOutLeg[] = [];
  for (const item of list) {
    const p = item !== null && typeof item === 'object' ? (item as { price?: unknown }).price : undefined;
    const s = item !== null && typeof item === 'object' ? (item as { shares?: unknown }).shares : undefined;
    if (typeof p !== 'number' || !Number.isFinite(p) || p <= 0) return { legs: [], unreadable: true };
    if (s !== null && s !== undefined && (typeof s !== 'number' || !Number.isFinite(s) || s <= 0)) return { legs: [], unreadable: true };
    legs.push({ price: p, shares: typeof s === 'number' ? s : null });
  }
  return { legs, unreadable: false };
}

/** The text to store: null without legs. */
export function serializeScaleOuts(legs: readonly ScaleOutLeg[]): string | null {
  if (legs.length === 0) return null;
  return JSON.stringify({ legs: legs.map((l) => ({ price: l.price, shares: l.shares })) });
}

export const toDrafts = (legs: readonly ScaleOutLeg[]): LegDraft[] =>
  legs.map((l) => ({ price: String(l.price), shares: l.shares === null ? '' : String(l.shares) }));

/** The distance of a price from the entry in R, on the plan's side; null without entry and stop. */
export function priceInR(price: number, direction: 'Long' | 'Short', entry: number | null, stop: number | null): number | null {
  if (entry === null || stop === null || !Number.isFinite(entry) || !Number.isFinite(stop) || entry === stop) return null;
  const risk = Math.abs(entry - stop);
  return (direction === 'Short' ? entry - price : price - entry) / risk;
}

export interface LegCheck {
  /** The legs to store, in the order they are reached (rising prices for a long). */
  legs: ScaleOutLeg[];
  /** Field messages by leg index. */
  errors: { price?: string; shares?: string }[];
  /** Cautions that do not stop a save. */
  cautions: string[];
  ok: boolean;
}

/**
 * Reads and checks the typed legs. A leg wholly blank is dropped. Prices are above 0 and on the
 * profit side of the entry; shares above 0, or blank for the rest (one such leg at most). The
 * shares of the legs are compared with the planned size.
 */
export function checkLegs(
  drafts: readonly LegDraft[],
  plan: { direction: 'Long' | 'Short'; entry: number | null; plannedShares: number | null },
): LegCheck {
  const errors: { price?: string; shares?: string }[] = drafts.map(() => ({}));
  const cautions: string[] = [];
  const legs: ScaleOutLeg[] = [];
  let restLegs = 0;
  drafts.forEach((d, i) => {
    if (d.price.trim() === '' && d.shares.trim() === '') return;
    const p = d.price.trim() === '' ? NaN : Number(d.price);
    const s = d.shares.trim() === '' ? null : Number(d.shares);
    if (!(Number.isFinite(p) && p > 0)) errors[i].price = 'A price above 0';
    else if (plan.entry !== null && (plan.direction === 'Short' ? p >= plan.entry : p <= plan.entry))
      errors[i].price = plan.direction === 'Short' ? 'Below the entry for a short' : 'Above the entry for a long';
    if (s !== null && !(Number.isFinite(s) && s > 0)) errors[i].shares = 'Shares above 0, or blank for the rest';
    if (s === null) {
      restLegs += 1;
      if (restLegs > 1) errors[i].shares = 'Only one leg can sell the rest';
    }
    legs.push({ price: p, shares: s });
  });
  const ok = errors.every((e) => !e.price && !e.shares);
  legs.sort((a, b) => (plan.direction === 'Short' ? b.price - a.price : a.price - b.price));
  const counted = legs.reduce((sum, l) => sum + (l.shares ?? 0), 0);
  if (ok && plan.plannedShares !== null && plan.plannedShares > 0) {
    if (counted > plan.plannedShares + 1e-9)
      cautions.push(`The legs sell ${counted} shares, more than the ${plan.plannedShares} the plan sizes.`);
    else if (restLegs === 0 && legs.length > 0 && counted < plan.plannedShares - 1e-9)
      cautions.push(`The legs sell ${counted} of ${plan.plannedShares} shares; the rest has no exit planned.`);
  }
  return { legs: ok ? legs : [], errors, cautions, ok };
}
