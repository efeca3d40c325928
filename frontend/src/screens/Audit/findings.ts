// Reading a line of the audit: what it is about and where the user can look at it.

export interface AuditFinding {
  /** "Fill #12", "Trade #7", or "Journal" when the line names neither. */
  subject: string;
  href: string | null;
  hrefLabel: string | null;
}

export function auditFinding(text: string): AuditFinding {
  const trade = /^Trade (\d+)\b/.exec(text);
  if (trade) return { subject: `Trade #${trade[1]}`, href: `/trades/${trade[1]}`, hrefLabel: `Open trade #${trade[1]}` };
  const fill = /^Raw execution (\d+)\b/.exec(text);
  if (fill) return { subject: `Fill #${fill[1]}`, href: '/repair', hrefLabel: 'Data repair' };
  return { subject: 'Journal', href: null, hrefLabel: null };
}
