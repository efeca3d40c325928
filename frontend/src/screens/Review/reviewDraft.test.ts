import { describe, expect, it } from 'vitest';
import type { ReviewTradeRow } from '../../api/review';
import { draftOf, reviewBody } from './reviewDraft';

const trade = (over: Partial<ReviewTradeRow>): ReviewTradeRow =>
  ({
    trade_id: 7,
    review_status: 'needs_review',
    setup_id: null,
    notes: null,
    review_notes: null,
    what_went_well: null,
    what_went_wrong: null,
    lesson_learned: null,
    what_to_do_next_time: null,
    ...over,
  }) as ReviewTradeRow;

describe('review save body', () => {
  it('sends every field; a blank text or no setup is null, so the save clears it', () => {
    const d = { ...draftOf(trade({ setup_id: 3, review_notes: 'old' })), setup_id: '', review_notes: '   ' };
    expect(reviewBody(d)).toEqual({
      review_status: 'needs_review',
      setup_id: null,
      notes: null,
      review_notes: null,
      what_went_well: null,
      what_went_wrong: null,
      lesson_learned: null,
      what_to_do_next_time: null,
    });
  });

  it('keeps texts as typed and the setup as a number', () => {
    const d = { ...draftOf(trade({})), review_status: 'reviewed', setup_id: '12', lesson_learned: '  Wait.\n' };
    const body = reviewBody(d);
    expect(body.review_status).toBe('reviewed');
    expect(body.setup_id).toBe(12);
    expect(body.lesson_learned).toBe('  Wait.\n');
  });

  it('a trade read back fills the form as saved (a missing status reads as needing review)', () => {
    const d = draftOf(trade({ review_status: '', setup_id: 4, what_went_well: 'Sized right' }));
    expect(d.review_status).toBe('needs_review');
    expect(d.setup_id).toBe('4');
    expect(d.what_went_well).toBe('Sized right');
    expect(d.notes).toBe('');
  });
});
