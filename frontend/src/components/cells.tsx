import { money, rMultiple, signed, tone, percent } from '../format';

type Num = number | null | undefined;

/** A money figure, coloured by sign when `signed`: "−$1,234.56". */
export function Money({ value, signed: withSign = false }: { value: Num; signed?: boolean }) {
  return <span class={`num ${withSign ? tone(value) : ''}`}>{money(value, { signed: withSign })}</span>;
}

/** A signed number coloured by sign: "+1.23". */
export function Signed({ value, digits = 2 }: { value: Num; digits?: number }) {
  return <span class={`num ${tone(value)}`}>{signed(value, digits)}</span>;
}

/** An R multiple coloured by sign: "+1.25R". */
export function R({ value, digits = 2 }: { value: Num; digits?: number }) {
  return <span class={`num ${tone(value)}`}>{rMultiple(value, digits)}</span>;
}

/** A percentage in percent units, coloured by sign when `signed`. */
export function Pct({ value, signed: withSign = false, digits = 1 }: { value: Num; signed?: boolean; digits?: number }) {
  return <span class={`num ${withSign ? tone(value) : ''}`}>{percent(value, { signed: withSign, digits })}</span>;
}
