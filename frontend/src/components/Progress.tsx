/**
 * Long work in progress. With a value (0 to 1) it shows how far along it is; without one it
 * says only that something is running.
 */
export function Progress({ value, label }: { value?: number | null; label: string }) {
  const known = value !== undefined && value !== null && Number.isFinite(value);
  const pct = known ? Math.round(Math.min(1, Math.max(0, value)) * 100) : null;
  return (
    <div class="progress" role="status" aria-live="polite">
      {known ? (
        <progress max={100} value={pct ?? 0} aria-label={label} />
      ) : (
        <progress aria-label={label} />
      )}
      <span class="progress-label">
        {label}
        {pct !== null ? ` ${pct}%` : ''}
      </span>
    </div>
  );
}
