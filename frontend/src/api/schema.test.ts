// The page's types follow the backend's description: a record field that a screen reads, once
// renamed or retyped in the generated types, must fail the type check of that screen. Each case
// edits the generated file in memory and type-checks the files that read the field, with the
// project's own compiler settings; unedited, the same files check clean.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const frontendDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const generatedPath = join(frontendDir, 'src/api/generated/openapi.d.ts');
const haveGenerated = existsSync(generatedPath);

/** `text` with `from` replaced by `to` inside the block of the record `name` (fails when absent). */
function editRecord(text: string, name: string, from: string, to: string): string {
  const head = new RegExp(`^( +)${name}: \\{$`, 'm').exec(text);
  if (!head) throw new Error(`no record ${name} in the generated types`);
  const end = text.indexOf(`\n${head[1]}};`, head.index);
  const block = text.slice(head.index, end);
  if (!block.includes(from)) throw new Error(`record ${name} has no "${from}"`);
  return text.slice(0, head.index) + block.replace(from, to) + text.slice(end);
}

const parsed = ts.getParsedCommandLineOfConfigFile(join(frontendDir, 'tsconfig.json'), {}, {
  ...ts.sys,
  onUnRecoverableConfigFileDiagnostic: (d) => {
    throw new Error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
  },
});

let previous: ts.Program | undefined;

/** The type errors of `files` (paths under frontend/) with the generated types replaced by `generated`. */
function typeErrors(files: string[], generated?: string): string[] {
  if (!parsed) throw new Error('tsconfig.json could not be read');
  const host = ts.createCompilerHost(parsed.options, true);
  const read = host.getSourceFile.bind(host);
  host.getSourceFile = (fileName, language, onError, fresh) =>
    generated !== undefined && resolve(fileName) === generatedPath
      ? ts.createSourceFile(fileName, generated, language, true)
      : read(fileName, language, onError, fresh);
  // Only the checked files are roots; what they import is pulled in as usual.
  const roots = files.map((f) => join(frontendDir, f));
  const program = ts.createProgram(roots, parsed.options, host, previous);
  previous = program;
  return roots.flatMap((root) => {
    const source = program.getSourceFile(root);
    if (!source) throw new Error(`${root} is not part of the program`);
    return program.getSemanticDiagnostics(source).map((d) => {
      const where = d.file && d.start !== undefined ? d.file.getLineAndCharacterOfPosition(d.start) : null;
      const at = where ? `${d.file?.fileName.slice(frontendDir.length + 1)}:${where.line + 1}` : '';
      return `${at} ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`;
    });
  });
}

interface Case {
  what: string;
  record: string;
  from: string;
  to: string;
  /** Files that read the field. */
  files: string[];
  /** What the error names. */
  error: RegExp;
}

const cases: Case[] = [
  {
    what: 'a trade field the trade list totals, renamed',
    record: 'TradeSummary',
    from: 'realized_pl: number;',
    to: 'realized_pl_total: number;',
    files: ['src/screens/Trades/list.ts'],
    error: /realized_pl/,
  },
  {
    what: "a calendar day's P/L, retyped to text",
    record: 'CalendarDaySummary',
    from: 'realized_pl: number;',
    to: 'realized_pl: string;',
    files: ['src/screens/Calendar/index.tsx'],
    error: /string.*number/,
  },
  {
    what: 'a stop field the page narrows to its choices, removed',
    record: 'StopRow',
    from: 'stop_role: string;',
    to: '',
    files: ['src/api/trades.ts'],
    error: /stop_role/,
  },
  {
    what: "a report total behind the page's narrower view, retyped",
    record: 'SymbolReportTotals',
    from: 'net_pl: number;',
    to: 'net_pl: string;',
    files: ['src/api/reports.ts'],
    error: /net_pl/,
  },
  {
    what: 'a choice the fill form sends, no longer accepted by its route',
    record: 'post_manual_executions',
    from: 'side: "Buy" | "Sell" | "Sell Short" | "Buy to Cover";',
    to: 'side: "Buy" | "Sell";',
    files: ['src/api/executions.ts'],
    error: /Sell Short|side/,
  },
  {
    what: 'a field of a request body that becomes required',
    record: 'post_manual_executions',
    from: 'notes?: string | null;',
    to: 'notes: string | null;',
    files: ['src/api/executions.ts'],
    error: /notes/,
  },
];

describe.skipIf(!haveGenerated)(
  `generated API types${haveGenerated ? '' : ' (skipped: no src/api/generated/openapi.d.ts; make frontend writes it)'}`,
  () => {
    const files = [...new Set(cases.flatMap((c) => c.files))];

    it('the screens check clean against the generated types as they are', () => {
      expect(typeErrors(files)).toEqual([]);
    }, 120_000);

    it.each(cases)('$what fails the type check', (c) => {
      const edited = editRecord(readFileSync(generatedPath, 'utf8'), c.record, c.from, c.to);
      const errors = typeErrors(c.files, edited);
      expect(errors.length, 'the edit is noticed').toBeGreaterThan(0);
      expect(errors.join('\n')).toMatch(c.error);
    }, 120_000);
  },
);
