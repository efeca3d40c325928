// The stop editor's logic: the legs typed in the form become request legs, and the backend's
// refusals (plain messages) find the field they are about.
import type { StopLegIn, StopRole } from '../../api/trades';

export interface LegDraft {
  price: string;
  shares: string;
  date: string;
  reason: string;
}

export const emptyLeg = (): LegDraft => ({ price: '', shares: '', date: '', reason: '' });

export type LegField = 'stop_price' | 'shares_covered' | 'leg_number' | 'stop_date' | 'reason';

/**
 * The request legs of the drafts, numbered 1, 2, 3 in order; or, when a draft cannot be sent, the
 * message for each field at fault keyed "index:field".
 */
export function legsFromDrafts(
  drafts: LegDraft[],
  role: StopRole,
): { legs: StopLegIn[]; errors: null } | { legs: null; errors: Record<string, string> } {
  const errors: Record<string, string> = {};
  const legs: StopLegIn[] = [];
  drafts.forEach((d, i) => {
    const priceText = d.price.trim();
    const price = priceText === '' ? NaN : Number(priceText);
    if (!Number.isFinite(price)) errors[`${i}:stop_price`] = 'Enter the stop price';
    else if (price <= 0) errors[`${i}:stop_price`] = 'A stop price is above 0';
    const sharesText = d.shares.trim();
    const shares = sharesText === '' ? null : Number(sharesText);
    if (shares !== null && !(Number.isFinite(shares) && shares > 0)) errors[`${i}:shares_covered`] = 'Shares covered are above 0';
    legs.push({
      stop_role: role,
      stop_price: price,
      shares_covered: shares,
      leg_number: i + 1,
      stop_date: d.date.trim() === '' ? null : d.date.trim(),
      reason: d.reason.trim() === '' ? null : d.reason.trim(),
    });
  });
  return Object.keys(errors).length ? { legs: null, errors } : { legs, errors: null };
}

/** The field a refusal of the stop service is about, or null when it is about the whole save. */
export function stopFieldOf(message: string): LegField | null {
  const m = message.toLowerCase();
  if (m.includes('shares covered')) return 'shares_covered';
  if (m.includes('initial stop should be') || m.includes('stop_price')) return 'stop_price';
  if (m.includes('leg numbers') || m.includes('leg_number')) return 'leg_number';
  if (m.includes('stop_date') || m.includes('date')) return 'stop_date';
  return null;
}
