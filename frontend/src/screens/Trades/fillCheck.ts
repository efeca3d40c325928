// The checks a hand-typed fill passes in the page before it is sent, shared by the add-fill form
// and the edit-fill dialog. They follow the routes of hand-typed fills: shares and price above 0
// (the backend refuses a price of 0 there too), fees 0 or more or left empty; a text that is no
// finite number is refused before it could be sent as null.

/** A typed number: empty, non-numeric or infinite text is NaN. */
export function fillNumber(text: string): number {
  const t = text.trim();
  if (t === '') return NaN;
  const n = Number(t);
  return Number.isFinite(n) ? n : NaN;
}

/** The message of each field that cannot be sent, by field name; empty when all can. */
export function fillFieldErrors(f: { shares: string; price: string; fees: string }): Record<string, string> {
  const errors: Record<string, string> = {};
  if (!(fillNumber(f.shares) > 0)) errors.shares = 'Enter shares above 0';
  if (!(fillNumber(f.price) > 0)) errors.price = 'Enter a price above 0';
  if (f.fees.trim() !== '' && !(fillNumber(f.fees) >= 0)) errors.fees = 'Fees are 0 or more';
  return errors;
}
