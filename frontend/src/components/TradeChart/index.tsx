// The candle chart of one trade: cached candles, an arrow per execution, a line per active stop
// and the indicator lines, drawn from the chart-context answer as it comes.
import { useEffect, useRef } from 'preact/hooks';
import {
  CandlestickSeries,
  ColorType,
  createChart,
  createSeriesMarkers,
  LineSeries,
  type IChartApi,
  type UTCTimestamp,
} from 'lightweight-charts';
import type { ChartContext } from '../../api/charts';
import { dateTime, price } from '../../format';
import { candles, intervalSeconds, lineStyleOf, linePoints, placeMarkers, wallClockSeconds } from './chartData';
import './tradeChart.css';

const UP = '#15803d';
const DOWN = '#c62828';
const STOP_COLORS: Record<string, string> = { initial: '#b91c1c', current: '#c2410c' };

function cssVar(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

export function TradeChart({ context, height = 420 }: { context: ChartContext; height?: number }) {
  const holder = useRef<HTMLDivElement>(null);
  const bars = candles(context.bars);
  const { placed, outside } = placeMarkers(context.markers, bars, context.interval);

  useEffect(() => {
    const el = holder.current;
    if (!el || bars.length === 0) return;
    const intraday = context.interval !== 'daily';
    const chart: IChartApi = createChart(el, {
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
      // A trade held for months still fits its whole window: bars may get thinner than a pixel.
      timeScale: {
        borderColor: cssVar('--border', '#cfd6df'),
        timeVisible: intraday,
        secondsVisible: false,
        minBarSpacing: 0.05,
      },
      localization: { priceFormatter: (p: number) => p.toFixed(2) },
    });
    const series = chart.addSeries(CandlestickSeries, {
      upColor: UP,
      downColor: DOWN,
      borderUpColor: UP,
      borderDownColor: DOWN,
      wickUpColor: UP,
      wickDownColor: DOWN,
    });
    series.setData(bars.map((b) => ({ ...b, time: b.time as UTCTimestamp })));
    createSeriesMarkers(
      series,
      placed.map((m) => ({ ...m, time: m.time as UTCTimestamp })),
    );
    for (const s of context.stop_lines) {
      series.createPriceLine({
        price: s.price,
        color: STOP_COLORS[s.role] ?? DOWN,
        lineWidth: 2,
        lineStyle: 2,
        axisLabelVisible: true,
        title: s.leg_number > 1 ? `${s.label} ${s.leg_number}` : s.label,
      });
    }
    for (const line of context.overlay_lines) {
      const overlay = chart.addSeries(LineSeries, {
        color: line.color,
        lineWidth: 2,
        lineStyle: lineStyleOf(line.lineStyle),
        priceLineVisible: false,
        lastValueVisible: false,
        crosshairMarkerVisible: false,
        title: '',
      });
      overlay.setData(linePoints(line.points).map((p) => ({ time: p.time as UTCTimestamp, value: p.value })));
    }
    // A few bars of room on either side, so the first and last arrows' labels stay readable.
    const room = intervalSeconds(context.interval) * 4;
    const fromText = wallClockSeconds(context.visible_from);
    const toText = wallClockSeconds(context.visible_to);
    const from = fromText === null ? null : fromText - room;
    const to = toText === null ? null : toText + room;
    if (from !== null && to !== null && to > from) {
      try {
        chart.timeScale().setVisibleRange({ from: from as UTCTimestamp, to: to as UTCTimestamp });
      } catch {
        chart.timeScale().fitContent();
      }
    } else {
      chart.timeScale().fitContent();
    }
    return () => chart.remove();
    // The answer object changes on every load; everything drawn derives from it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [context]);

  return (
    <figure class="trade-chart">
      {bars.length > 0 ? (
        <div
          ref={holder}
          class="trade-chart-canvas"
          style={{ height: `${height}px` }}
          role="img"
          aria-label={`${context.ticker} ${context.interval} candles from ${dateTime(context.chart_data_from)} to ${dateTime(
            context.chart_data_to,
          )} with ${placed.length} execution marker${placed.length === 1 ? '' : 's'}`}
          data-bar-count={bars.length}
        />
      ) : (
        <div class="trade-chart-empty" style={{ height: `${Math.round(height / 2)}px` }}>
          <p>{context.missing_data_message ?? `No cached ${context.interval} candles for ${context.ticker}.`}</p>
        </div>
      )}
      <figcaption class="trade-chart-legend">
        <ul aria-label="Chart legend">
          {context.overlay_lines.map((l) => (
            <li key={l.key}>
              <span class="swatch" style={{ background: l.color }} aria-hidden="true" />
              {l.label}
            </li>
          ))}
          {context.stop_lines.map((s) => (
            <li key={`stop-${s.stop_id}`}>
              <span class="swatch swatch-dashed" style={{ borderColor: STOP_COLORS[s.role] ?? DOWN }} aria-hidden="true" />
              {s.label}
              {s.leg_number > 1 ? ` ${s.leg_number}` : ''} {price(s.price)}
            </li>
          ))}
        </ul>
        {context.overlay_messages.length > 0 && (
          <ul class="trade-chart-messages" aria-label="Indicator notes">
            {context.overlay_messages.map((m) => (
              <li key={m}>{m}</li>
            ))}
          </ul>
        )}
        {outside.length > 0 && bars.length > 0 && (
          <p class="trade-chart-messages">
            Not on a cached candle: {outside.map((m) => `${m.text} (${dateTime(m.time)})`).join('; ')}
          </p>
        )}
      </figcaption>
    </figure>
  );
}
