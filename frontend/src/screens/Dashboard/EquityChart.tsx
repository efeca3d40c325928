import { useEffect, useRef } from 'preact/hooks';
import { AreaSeries, ColorType, createChart, type UTCTimestamp } from 'lightweight-charts';
import type { EquityCurvePoint } from '../../api/dashboard';
import { money, tone } from '../../format';
import { equitySeries } from './equity';

function cssVar(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

/** The realized-P/L equity curve: the running total after every exit. */
export function EquityChart({ points }: { points: EquityCurvePoint[] }) {
  const holder = useRef<HTMLDivElement>(null);
  const series = equitySeries(points);
  const last = series.length ? series[series.length - 1].value : null;

  useEffect(() => {
    const el = holder.current;
    if (!el || series.length === 0) return;
    const chart = createChart(el, {
      autoSize: true,
      layout: {
        background: { type: ColorType.Solid, color: cssVar('--surface', '#ffffff') },
        textColor: cssVar('--text', '#17202b'),
      },
      grid: {
        vertLines: { color: cssVar('--surface-2', '#eef1f5') },
        horzLines: { color: cssVar('--surface-2', '#eef1f5') },
      },
      // Room above the highest point and below the lowest, so the curve's ends never sit on the
      // frame where the axis prints its first and last labels.
      rightPriceScale: { borderColor: cssVar('--border', '#cfd6df'), scaleMargins: { top: 0.12, bottom: 0.08 } },
      timeScale: { borderColor: cssVar('--border', '#cfd6df') },
      localization: { priceFormatter: (p: number) => money(p, { digits: 0 }) },
    });
    const line = cssVar('--accent', '#1f5fbf');
    const area = chart.addSeries(AreaSeries, {
      lineColor: line,
      topColor: `${line}55`,
      bottomColor: `${line}08`,
      lineWidth: 2,
      // The last value is written above the chart: as a label on the axis it covered the axis's
      // own round-number label next to it.
      priceLineVisible: false,
      lastValueVisible: false,
    });
    area.setData(series.map((p) => ({ time: p.time as UTCTimestamp, value: p.value })));
    chart.timeScale().fitContent();
    return () => chart.remove();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [points]);

  if (series.length === 0) return <p class="muted">No realized exits yet: the curve starts with the first exit.</p>;
  return (
    <figure class="equity">
      <figcaption class="equity-last">
        Now <strong class={`num ${tone(last)}`}>{money(last, { signed: true })}</strong>
        <span class="muted"> after {series.length.toLocaleString('en-US')} exits</span>
      </figcaption>
      <div
        ref={holder}
        class="equity-chart"
        role="img"
        aria-label={`Equity curve of ${series.length} exits, ending at ${money(last)}`}
      />
    </figure>
  );
}
