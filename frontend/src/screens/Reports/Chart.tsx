// Two small SVG charts for the reports: bars (one per group, coloured by sign, from a zero line)
// and a line (a series in order). Both scale to their box and name themselves for screen readers.

export interface ChartDatum {
  label: string;
  value: number | null;
  /** Colour of the bar when it is not the value's sign (a count of losing trades). */
  negative?: boolean;
}

const W = 760;
const H = 250;
const PAD = { top: 14, right: 16, bottom: 64, left: 64 };

/** 1, 2, 2.5 or 5 times a power of ten: the step nearest above `raw`. */
function niceStep(raw: number): number {
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * power >= raw - 1e-12 * power) return m * power;
  return 10 * power;
}

/**
 * The value axis of a series: round ticks (1, 2, 2.5 or 5 times a power of ten apart), zero
 * always among them, the values all inside; a flat series gets one step of room.
 */
export function axisTicks(values: number[], target = 4): { lo: number; hi: number; ticks: number[] } {
  const finite = values.filter((v) => Number.isFinite(v));
  const min = Math.min(0, ...finite);
  const max = Math.max(0, ...finite);
  const span = max - min || Math.abs(max) || 1;
  const step = niceStep(span / target);
  const lo = Math.floor(min / step + 1e-9) * step;
  let hi = Math.ceil(max / step - 1e-9) * step;
  if (hi === lo) hi = lo + step;
  const ticks: number[] = [];
  for (let i = 0; lo + i * step <= hi + step * 1e-9; i += 1) ticks.push(Number((lo + i * step).toPrecision(12)));
  return { lo, hi, ticks };
}

function Axis({ ticks, y, format }: { ticks: number[]; y: (v: number) => number; format: (v: number) => string }) {
  return (
    <g class="chart-axis">
      {ticks.map((t) => (
        <g key={t}>
          <line x1={PAD.left} x2={W - PAD.right} y1={y(t)} y2={y(t)} class="chart-grid" />
          <text x={PAD.left - 6} y={y(t) + 4} text-anchor="end">
            {format(t)}
          </text>
        </g>
      ))}
      <line x1={PAD.left} x2={W - PAD.right} y1={y(0)} y2={y(0)} class="chart-zero" />
    </g>
  );
}

function xLabel(label: string, x: number, rotate: boolean) {
  const y = H - PAD.bottom + 14;
  return rotate ? (
    <text x={x} y={y} text-anchor="end" transform={`rotate(-40 ${x} ${y})`}>
      {label}
    </text>
  ) : (
    <text x={x} y={y} text-anchor="middle">
      {label}
    </text>
  );
}

export function BarChart({ title, data, format }: { title: string; data: ChartDatum[]; format: (v: number) => string }) {
  if (data.length === 0) return null;
  const values = data.map((d) => d.value ?? 0);
  const { lo, hi, ticks } = axisTicks(values);
  const plotW = W - PAD.left - PAD.right;
  const plotH = H - PAD.top - PAD.bottom;
  const y = (v: number) => PAD.top + ((hi - v) / (hi - lo)) * plotH;
  const slot = plotW / data.length;
  const barW = Math.max(2, Math.min(48, slot * 0.7));
  const rotate = data.length > 8 || data.some((d) => d.label.length > 10);
  const every = Math.max(1, Math.ceil(data.length / 40));
  return (
    <figure class="chart">
      <svg viewBox={`0 0 ${W} ${H}`} role="img" aria-label={title} preserveAspectRatio="xMidYMid meet">
        <title>{title}</title>
        <Axis ticks={ticks} y={y} format={format} />
        {data.map((d, i) => {
          const v = d.value ?? 0;
          const x = PAD.left + slot * i + (slot - barW) / 2;
          const top = y(Math.max(0, v));
          const height = Math.max(v === 0 ? 0 : 1, Math.abs(y(v) - y(0)));
          return (
            <g key={`${d.label}-${i}`}>
              <rect x={x} y={top} width={barW} height={height} class={(d.negative ?? v < 0) ? 'bar-neg' : 'bar-pos'}>
                <title>{`${d.label}: ${d.value === null ? '—' : format(d.value)}`}</title>
              </rect>
              {i % every === 0 && <g class="chart-xlabel">{xLabel(d.label, x + barW / 2, rotate)}</g>}
            </g>
          );
        })}
      </svg>
      <figcaption class="sr-only">{title}</figcaption>
    </figure>
  );
}

export function LineChart({ title, data, format }: { title: string; data: ChartDatum[]; format: (v: number) => string }) {
  const present = data.filter((d) => d.value !== null);
  if (present.length === 0) return null;
  const { lo, hi, ticks } = axisTicks(present.map((d) => d.value as number));
  const plotW = W - PAD.left - PAD.right;
  const plotH = H - PAD.top - PAD.bottom;
  const y = (v: number) => PAD.top + ((hi - v) / (hi - lo)) * plotH;
  const x = (i: number) => PAD.left + (data.length === 1 ? plotW / 2 : (plotW * i) / (data.length - 1));
  const path = data
    .map((d, i) => (d.value === null ? null : `${x(i).toFixed(1)},${y(d.value).toFixed(1)}`))
    .filter((p) => p !== null)
    .join(' ');
  const every = Math.max(1, Math.ceil(data.length / 12));
  return (
    <figure class="chart">
      <svg viewBox={`0 0 ${W} ${H}`} role="img" aria-label={title} preserveAspectRatio="xMidYMid meet">
        <title>{title}</title>
        <Axis ticks={ticks} y={y} format={format} />
        <polyline points={path} class="chart-line" fill="none" />
        {data.length <= 60 &&
          data.map((d, i) =>
            d.value === null ? null : (
              <circle key={i} cx={x(i)} cy={y(d.value)} r={3} class="chart-dot">
                <title>{`${d.label}: ${format(d.value)}`}</title>
              </circle>
            ),
          )}
        {data.map((d, i) =>
          i % every === 0 || i === data.length - 1 ? (
            <g key={`l${i}`} class="chart-xlabel">
              {xLabel(d.label, x(i), data.length > 12)}
            </g>
          ) : null,
        )}
      </svg>
      <figcaption class="sr-only">{title}</figcaption>
    </figure>
  );
}
