// The review form's text fields and the save body they make.
import type { ReviewStatus, ReviewTradeRow, ReviewTradeUpdateIn } from '../../api/review';

export interface Draft {
  review_status: string;
  setup_id: string;
  notes: string;
  review_notes: string;
  what_went_well: string;
  what_went_wrong: string;
  lesson_learned: string;
  what_to_do_next_time: string;
}

export function draftOf(t: ReviewTradeRow): Draft {
  return {
    review_status: t.review_status || 'needs_review',
    setup_id: t.setup_id === null ? '' : String(t.setup_id),
    notes: t.notes ?? '',
    review_notes: t.review_notes ?? '',
    what_went_well: t.what_went_well ?? '',
    what_went_wrong: t.what_went_wrong ?? '',
    lesson_learned: t.lesson_learned ?? '',
    what_to_do_next_time: t.what_to_do_next_time ?? '',
  };
}

/** The save body of a draft: every field sent, a blank text as null (it clears the column). */
export function reviewBody(d: Draft): ReviewTradeUpdateIn {
  const text = (v: string) => (v.trim() === '' ? null : v);
  return {
    review_status: d.review_status as ReviewStatus,
    setup_id: d.setup_id === '' ? null : Number(d.setup_id),
    notes: text(d.notes),
    review_notes: text(d.review_notes),
    what_went_well: text(d.what_went_well),
    what_went_wrong: text(d.what_went_wrong),
    lesson_learned: text(d.lesson_learned),
    what_to_do_next_time: text(d.what_to_do_next_time),
  };
}
