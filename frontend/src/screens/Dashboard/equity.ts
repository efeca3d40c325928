// The equity curve as the chart draws it: one value per distinct exit time, the running total
// after the last exit of that time, in ascending time.
import type { EquityCurvePoint } from '../../api/dashboard';
import { wallClockSeconds } from '../../components/TradeChart/chartData';

export function equitySeries(points: readonly EquityCurvePoint[]): { time: number; value: number }[] {
  const out: { time: number; value: number }[] = [];
  for (const p of points) {
    const time = wallClockSeconds(p.close_datetime);
    if (time === null || !Number.isFinite(p.cumulative_pl)) continue;
    const last = out[out.length - 1];
    if (last && last.time === time) last.value = p.cumulative_pl;
    else if (last && last.time > time) continue; // the backend sends oldest first; a step back is dropped
    else out.push({ time, value: p.cumulative_pl });
  }
  return out;
}
