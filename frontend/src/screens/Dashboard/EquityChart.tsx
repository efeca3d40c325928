import { useEffect, useRef } from 'preact/hooks';
import { AreaSeries, ColorType, createChart, type UTCTimestamp } from 'lightweight-charts';
import type { EquityCurvePoint } from '../../api/dashboard';
import { money } from '../../format';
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
      rightPriceScale: { borderColor: cssVar('--border', '#cfd6df') },
      timeScale: { borderColor: cssVar('--border', '#cfd6df') },
      localization: { priceFormatter: (p: number) => money(p, { digits: 0 }) },
    });
    const line = cssVar('--accent', '#1f5fbf');
    const area = chart.addSeries(AreaSeries, {
      lineColor: line,
      topColor: `${line}55`,
      bottomColor: `${line}08`,
      lineWidth: 2,
      priceLineVisible: false,
    });
    area.setData(series.map((p) => ({ time: p.time as UTCTimestamp, value: p.value })));
    chart.timeScale().fitContent();
    return () => chart.remove();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [points]);

  if (series.length === 0) return <p class="muted">No realized exits yet: the curve starts with the first exit.</p>;
  return (
    <div
      ref={holder}
      class="equity-chart"
      role="img"
      aria-label={`Equity curve of ${series.length} exits, ending at ${money(last)}`}
    />
  );
}
