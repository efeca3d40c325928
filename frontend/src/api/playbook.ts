// The playbook: the rules of each setup, and a trade's checklist of answers to its setup's rules.
import { del, get, post, put } from './http';
import type { BodyFor, JsonBody, Refine, Schemas } from './schema';

export type RuleType = 'entry' | 'stop' | 'target' | 'risk' | 'exit' | 'other';
export const RULE_TYPES: RuleType[] = ['entry', 'stop', 'target', 'risk', 'exit', 'other'];

export type PlaybookRule = Refine<Schemas['PlaybookRuleRow'], { rule_type: RuleType }>;

/** `followed`: 1 followed, 0 broken, null not assessed. */
export type ChecklistItem = Refine<Schemas['ChecklistItem'], { rule_type: RuleType }>;

/** `adherence`: followed share of the assessed rules (0 to 1); null when none is assessed. */
export type TradeChecklist = Refine<Schemas['TradeChecklistResponse'], { rules: ChecklistItem[] }>;

export type RuleCheckIn = BodyFor<
  {
    rule_id: number;
    followed: number | null;
    note: string | null;
  },
  JsonBody<'/api/playbook/trades/{trade_id}/checks', 'put'>['checks'][number]
>;

export const listRules = (setupId: number, includeInactive = false, signal?: AbortSignal) =>
  get<PlaybookRule[]>(`/api/playbook/setups/${setupId}/rules`, includeInactive ? { include_inactive: true } : undefined, signal);
export const createRule = (setupId: number, body: { rule_text: string; rule_type: RuleType; sort_order?: number | null }) =>
  post<PlaybookRule>(`/api/playbook/setups/${setupId}/rules`, body);
export const updateRule = (
  ruleId: number,
  body: { rule_text?: string; rule_type?: RuleType; sort_order?: number; is_active?: number },
) => put<PlaybookRule>(`/api/playbook/rules/${ruleId}`, body);
/** Deactivates the rule; its answers stay stored. */
export const deactivateRule = (ruleId: number) => del<PlaybookRule>(`/api/playbook/rules/${ruleId}`);

export const getChecklist = (tradeId: number, signal?: AbortSignal) =>
  get<TradeChecklist>(`/api/playbook/trades/${tradeId}/checklist`, undefined, signal);
export const saveChecks = (tradeId: number, checks: RuleCheckIn[]) =>
  put<TradeChecklist>(`/api/playbook/trades/${tradeId}/checks`, { checks });
