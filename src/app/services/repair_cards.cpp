// Review cards: the held broker fill, the flag on the hand-typed fill it may duplicate and the
// order row that carries its time, merged by the identity of the fill; their resolution, the
// repair summary and the attention counts.

#include "app/services/repair_cards.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/import_fidelity.hpp"
#include "app/services/repair.hpp"

namespace lw::repair {

namespace {

// These texts are matched against the stored review_type. The queries of this file and of the
// queue lists spell the same types out as literals, so a changed value has to be changed there
// too.
constexpr std::string_view kHeldType = "fidelity_history_possible_duplicate";
constexpr std::string_view kManualFlagType = "manual_possible_duplicate";
constexpr std::string_view kAtpLockedType = "fidelity_atp_locked";
constexpr std::string_view kOpen = "open";

// The action names travel both ways: a card offers them in available_actions, and the decision
// comes back with one of them in its action field.
constexpr std::string_view kUseBroker = "use_broker";
constexpr std::string_view kKeepManual = "keep_manual";
constexpr std::string_view kKeepBoth = "keep_both";

// A held fill is recommended for the manual entry it replaces when the cash differs this little.
constexpr double kRecommendCashDelta = 3.0;

// ---------------------------------------------------------------------------------------------
// SQL

constexpr std::string_view kSelectManualFlags = R"sql(
  SELECT i.review_id, i.account_id, a.name, i.ticker, i.trade_day, i.execution_datetime, i.side, i.shares, i.price,
         i.estimated_amount, i.source_file, i.message, i.existing_raw_execution_id, i.candidate_payload, i.created_at,
         e.source
  FROM import_review_items i
  JOIN accounts a ON a.account_id = i.account_id
  LEFT JOIN raw_executions e ON e.raw_execution_id = i.existing_raw_execution_id
  WHERE i.review_type = 'manual_possible_duplicate' AND i.status = 'open' AND (?1 IS NULL OR i.account_id = ?1)
  ORDER BY i.trade_day, i.ticker, i.review_id)sql";

// There is no filter on status, so a settled item is still found. That lets resolve_card tell
// "Already resolved." from "not found".
constexpr std::string_view kSelectItemState = R"sql(
  SELECT status, review_type FROM import_review_items WHERE review_id = ?)sql";

// The comparison yields 1 for held fills and 0 for other types, and GROUP BY 1 groups on that
// result column. A bucket without open items gives no row at all.
constexpr std::string_view kCountOpenByBucket = R"sql(
  SELECT review_type = 'fidelity_history_possible_duplicate', COUNT(*)
  FROM import_review_items
  WHERE status = 'open' AND (?1 IS NULL OR account_id = ?1)
  GROUP BY 1)sql";

constexpr std::string_view kCountOpenByAccountAndBucket = R"sql(
  SELECT account_id, review_type = 'fidelity_history_possible_duplicate', COUNT(*)
  FROM import_review_items
  WHERE status = 'open'
  GROUP BY account_id, 2)sql";

// ---------------------------------------------------------------------------------------------
// Helpers

void append_rounded(std::string& key, std::optional<double> value) {
  // An absent value adds nothing, so it stays distinct from a real zero. Rounding lets amounts
  // from different sources meet: 10.00001 and 10.00002 both become 10.0.
  if (value) numfmt::append_shortest(key, numfmt::round_half_even(*value, 4));
}

struct ItemState {
  std::string status;
  std::string review_type;
  bool open() const { return status == kOpen; }
};

// Answers nullopt when no row has the id. The callers treat a row of the wrong type the same way,
// with one "not found" message for both.
std::optional<ItemState> read_state(db::Connection& conn, int64_t review_id) {
  db::Statement st = conn.prepare(kSelectItemState);
  st.bind_all(review_id);
  if (!st.step()) return std::nullopt;
  return ItemState{st.get_text(0), st.get_text(1)};
}

// Locked rows count here although build_unified_review_cards leaves them off the cards, so a
// request that names a locked row can still settle it.
bool is_atp_type(std::string_view type) {
  return type == "fidelity_atp_unmatched" || type == "fidelity_atp_ambiguous" || type == kAtpLockedType;
}

std::string not_found(std::string_view what, int64_t review_id) {
  return std::string(what) + " " + std::to_string(review_id) + " not found";
}

// Whatever is not one of the first two actions reads as keep_manual. That holds because
// resolve_card refuses unknown actions before it gets here.
std::string_view verb_of(std::string_view action) {
  if (action == kUseBroker) return "used the broker fill";
  if (action == kKeepBoth) return "kept both fills";
  return "kept your manual entry";
}

// All of one card on the caller's transaction. Ids are checked before anything is written.
schemas::UnifiedReviewResolution resolve_card(db::Connection& conn, const schemas::UnifiedReviewResolveIn& card) {
  // This check has to come first: further down, each action other than use_broker takes the
  // keeping branch, and each one other than keep_both discards the held fill.
  const std::string& action = card.action;
  if (action != kUseBroker && action != kKeepManual && action != kKeepBoth) {
    throw RequestError("action must be 'use_broker', 'keep_manual', or 'keep_both'");
  }
  const auto& held_id = card.possible_duplicate_review_id;
  const auto& flag_id = card.manual_duplicate_review_id;
  const auto& atp_id = card.atp_review_id;
  // Both actions book the held fill, so they need one. keep_manual can do without it and may
  // settle a flag or an order row alone.
  if ((action == kUseBroker || action == kKeepBoth) && !held_id) {
    throw RequestError("action '" + action + "' requires a possible-duplicate review item");
  }

  // The states are read before the steps below close the items. Read afterwards, they could no
  // longer show whether this call had anything left to settle.
  bool any_open = false;
  if (held_id) {
    const auto state = read_state(conn, *held_id);
    // The type is checked along with the id, so an item of another queue cannot be discarded or
    // booked through this field.
    if (!state || state->review_type != kHeldType) throw RequestError(not_found("Possible-duplicate review item", *held_id));
    any_open = any_open || state->open();
  }
  if (flag_id) {
    const auto state = read_state(conn, *flag_id);
    if (!state || state->review_type != kManualFlagType) {
      throw RequestError(not_found("Manual-duplicate review item", *flag_id));
    }
    any_open = any_open || state->open();
  }
  // The order row's state is kept on its own because its step below runs for an open row alone; a
  // settled row does not get its time applied again.
  bool atp_open = false;
  if (atp_id) {
    const auto state = read_state(conn, *atp_id);
    if (!state || !is_atp_type(state->review_type)) throw RequestError(not_found("Review item", *atp_id));
    atp_open = state->open();
    any_open = any_open || atp_open;
  }

  schemas::UnifiedReviewResolution result;
  result.action = action;
  if (action == kUseBroker) {
    // The supersede also closes the open flags of the manual fill it deletes.
    result.rebuilt_trades += resolve_possible_duplicate(conn, *held_id, "supersede").rebuilt_trades;
    // The ids reported are those the card named, whether or not they were still open, so the list
    // is not proof that this call changed them.
    result.resolved_review_ids.push_back(*held_id);
    if (flag_id) result.resolved_review_ids.push_back(*flag_id);
  } else {
    // keep_both books the held fill beside the manual one, keep_manual drops it. Either way the
    // count of rebuilt trades comes from that call.
    if (held_id) {
      result.rebuilt_trades +=
          resolve_possible_duplicate(conn, *held_id, action == kKeepBoth ? "import" : "discard").rebuilt_trades;
      result.resolved_review_ids.push_back(*held_id);
    }
    // The manual fill stays booked under both keeping actions, so its flag is closed with "keep"
    // and no fill is deleted here.
    if (flag_id) {
      resolve_manual_duplicate(conn, *flag_id, "keep");
      result.resolved_review_ids.push_back(*flag_id);
    }
  }

  // This step follows the supersede because the order row's time goes onto a booked fill, and the
  // broker fill is booked only by that call.
  bool time_applied = false;
  if (atp_id) {
    if (atp_open) {
      if (action == kUseBroker) time_applied = import_fidelity::apply_atp_time_to_booked_fill(conn, *atp_id);
      // The row is closed without using its time when the manual entry or both fills are kept, and
      // also when the time could not be applied. Otherwise it would stay open after the card was
      // settled.
      if (!time_applied) resolve_import_review_item(conn, *atp_id, "reviewed");
    }
    result.resolved_review_ids.push_back(*atp_id);
  }

  // With no id named, any_open is false as well. named_any limits "Already resolved." to cards
  // that named items which were all closed beforehand.
  const bool named_any = held_id || flag_id || atp_id;
  if (named_any && !any_open) {
    result.message = "Already resolved.";
  } else {
    result.message = "Resolved — " + std::string(verb_of(action)) + (time_applied ? " (ATP time applied)" : "") + ".";
  }
  return result;
}

}  // namespace

std::vector<schemas::ManualPossibleDuplicate> list_manual_possible_duplicates(const db::Database& db,
                                                                              std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  db::Statement st = conn.prepare(kSelectManualFlags);
  st.bind_all(account_id);
  std::vector<schemas::ManualPossibleDuplicate> rows;
  while (st.step()) {
    // The row is filled by position, so the SELECT columns and the struct fields must stay in the
    // same order. The last column comes from a LEFT JOIN and is null when the flag has no linked
    // fill.
    rows.push_back({st.get_int(0), st.get_int(1), st.get_text(2), st.get_opt_text(3), st.get_opt_text(4),
                    st.get_opt_text(5), st.get_opt_text(6), st.get_opt_double(7), st.get_opt_double(8),
                    st.get_opt_double(9), st.get_opt_text(10), st.get_opt_text(11), st.get_opt_int(12),
                    st.get_opt_text(13), st.get_text(14), st.get_opt_text(15)});
  }
  return rows;
}

// Text parts are compared exactly as stored, with no trimming or change of case. Account 3,
// 2024-03-05, ABC, Buy, 100 shares and no price give "3|2024-03-05|ABC|Buy|100.0|".
std::string review_identity_key(int64_t account_id, const std::optional<std::string>& trade_day,
                                const std::optional<std::string>& ticker, const std::optional<std::string>& side,
                                std::optional<double> shares, std::optional<double> price) {
  std::string key = std::to_string(account_id);
  // The separator is written even for an absent part, so each value keeps its place in the key.
  for (const auto* part : {&trade_day, &ticker, &side}) {
    key += '|';
    key += part->value_or("");
  }
  key += '|';
  append_rounded(key, shares);
  key += '|';
  append_rounded(key, price);
  return key;
}

// Held fills are indexed first; flags and order rows are then looked up by the same key and
// dropped if no held fill has it. Cards are built from the buckets that gained a partner, and
// sorted last.
std::vector<schemas::UnifiedReviewCard> build_unified_review_cards(
    const std::vector<schemas::PossibleDuplicateReview>& possible_duplicates,
    const std::vector<schemas::ManualPossibleDuplicate>& manual_duplicates,
    const std::vector<schemas::UnmatchedFidelityAtp>& atp_rows) {
  // The pointers refer to rows of the caller's vectors and are used only during this call; the
  // finished cards hold their own copies of the values.
  struct Bucket {
    const schemas::PossibleDuplicateReview* held = nullptr;
    const schemas::ManualPossibleDuplicate* flag = nullptr;
    const schemas::UnmatchedFidelityAtp* atp = nullptr;
  };
  // Only a bucket that a held fill opened can become a card, so those are the only ones kept.
  std::vector<Bucket> buckets;
  // Maps an identity to a position in buckets. A position stays valid while the vector grows,
  // where a pointer to an element might not.
  std::unordered_map<std::string, size_t> index;
  for (const auto& row : possible_duplicates) {
    // buckets.size() is read before the push, so a new key gets the position of the bucket added
    // just below. For a known key nothing is stored and the first held row stays.
    const auto [it, added] = index.try_emplace(
        review_identity_key(row.account_id, row.trade_day, row.ticker, row.side, row.shares, row.price),
        buckets.size());
    if (added) buckets.push_back({&row, nullptr, nullptr});
  }
  for (const auto& row : manual_duplicates) {
    const auto it =
        index.find(review_identity_key(row.account_id, row.trade_day, row.ticker, row.side, row.shares, row.price));
    if (it != index.end() && !buckets[it->second].flag) buckets[it->second].flag = &row;
  }
  for (const auto& row : atp_rows) {
    // list_unmatched_fidelity_atp returns locked rows too, so they have to be left out here.
    if (row.review_type == kAtpLockedType) continue;
    const auto it =
        index.find(review_identity_key(row.account_id, row.trade_day, row.ticker, row.side, row.shares, row.price));
    if (it != index.end() && !buckets[it->second].atp) buckets[it->second].atp = &row;
  }

  std::vector<schemas::UnifiedReviewCard> cards;
  for (const Bucket& b : buckets) {
    // A held fill without a partner makes no card. In the repair summary it still appears in the
    // list of possible duplicates.
    if (!b.flag && !b.atp) continue;
    const schemas::PossibleDuplicateReview& held = *b.held;
    schemas::UnifiedReviewCard c;
    c.card_key = review_identity_key(held.account_id, held.trade_day, held.ticker, held.side, held.shares, held.price);
    c.account_id = held.account_id;
    c.account_name = held.account_display_name.empty() ? held.account_name : held.account_display_name;
    c.trade_day = held.trade_day;
    c.ticker = held.ticker;
    c.side = held.side;
    c.shares = held.shares;
    c.price = held.price;
    c.possible_duplicate_review_id = held.review_id;
    if (b.flag) c.manual_duplicate_review_id = b.flag->review_id;
    if (b.atp) c.atp_review_id = b.atp->review_id;
    c.broker_amount = held.incoming_amount;
    c.manual_amount = held.existing_amount;
    // The cash amount of the linked fill comes first, and the flag's estimate only fills a gap. If
    // either side is still missing, cash_delta stays absent and nothing is recommended.
    if (!c.manual_amount && b.flag) c.manual_amount = b.flag->estimated_amount;
    if (c.broker_amount && c.manual_amount) c.cash_delta = std::abs(*c.broker_amount - *c.manual_amount);
    c.existing_source = held.existing_source;
    if (c.existing_source.value_or("").empty() && b.flag) c.existing_source = b.flag->existing_source;
    c.existing_shares = held.existing_shares;
    c.existing_price = held.existing_price;
    c.existing_datetime = held.existing_datetime;
    c.existing_precision = held.existing_precision;
    c.incoming_datetime = held.incoming_datetime;
    c.incoming_precision = held.incoming_precision;
    if (b.atp) c.atp_execution_datetime = b.atp->execution_datetime;
    c.position_shares = held.position_shares;
    // Replacing is offered only when the existing fill is hand-typed; for other sources the card
    // leaves just the two keeping actions.
    const bool broker_offered = c.existing_source.value_or("") == "Manual";
    if (broker_offered) c.available_actions.emplace_back(kUseBroker);
    c.available_actions.emplace_back(kKeepManual);
    c.available_actions.emplace_back(kKeepBoth);
    // The limit is inclusive. Amounts of 1234.50 and 1232.00 differ by 2.50, so the broker fill is
    // recommended; a difference of 3.50 leaves the recommendation unset.
    if (broker_offered && c.cash_delta && *c.cash_delta <= kRecommendCashDelta) {
      c.recommended_action = std::string(kUseBroker);
    }
    cards.push_back(std::move(c));
  }
  // Days are compared as text, which is date order for the year-month-day form. An absent day or
  // ticker counts as empty and sorts first.
  std::stable_sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) {
    const std::string_view a_day = a.trade_day ? std::string_view(*a.trade_day) : std::string_view();
    const std::string_view b_day = b.trade_day ? std::string_view(*b.trade_day) : std::string_view();
    if (a_day != b_day) return a_day < b_day;
    const std::string_view a_ticker = a.ticker ? std::string_view(*a.ticker) : std::string_view();
    const std::string_view b_ticker = b.ticker ? std::string_view(*b.ticker) : std::string_view();
    return a_ticker < b_ticker;
  });
  return cards;
}

schemas::UnifiedReviewResolution resolve_unified_review_card(const db::Database& db,
                                                             const schemas::UnifiedReviewResolveIn& card) {
  db::Connection conn = db.connect();
  // The commit is reached only if resolve_card returns. An error thrown in the middle of a card
  // skips it, so a half-settled card is not kept.
  db::Transaction tx(conn);
  schemas::UnifiedReviewResolution result = resolve_card(conn, card);
  tx.commit();
  return result;
}

schemas::UnifiedReviewBulkResult resolve_unified_review_bulk(const db::Database& db,
                                                             const std::vector<schemas::UnifiedReviewResolveIn>& items) {
  schemas::UnifiedReviewBulkResult result;
  for (const auto& item : items) {
    // Only RequestError is collected. Another exception ends the loop and reaches the caller,
    // while the cards settled before it stay committed.
    try {
      const schemas::UnifiedReviewResolution one = resolve_unified_review_card(db, item);
      result.resolved_review_ids.insert(result.resolved_review_ids.end(), one.resolved_review_ids.begin(),
                                        one.resolved_review_ids.end());
      result.rebuilt_trades += one.rebuilt_trades;
    } catch (const RequestError& e) {
      result.errors.emplace_back(e.what());
    }
  }
  // Two cards may name the same item, so the count uses distinct ids: 5, 9 and 5 again count as 2,
  // while the returned list keeps all three entries.
  const std::set<int64_t> distinct(result.resolved_review_ids.begin(), result.resolved_review_ids.end());
  result.resolved_count = static_cast<int64_t>(distinct.size());
  result.message = "Bulk review — resolved " + std::to_string(result.resolved_count) + " fill" +
                   (result.resolved_count == 1 ? "" : "s");
  if (!result.errors.empty()) result.message += ", " + std::to_string(result.errors.size()) + " could not be resolved";
  result.message += ".";
  return result;
}

schemas::ReviewAttentionCount review_attention_count(const db::Database& db, std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  db::Statement st = conn.prepare(kCountOpenByBucket);
  st.bind_all(account_id);
  schemas::ReviewAttentionCount out;
  while (st.step()) (st.get_int(0) != 0 ? out.held : out.other) = st.get_int(1);
  out.open_review_items = out.held + out.other;
  return out;
}

schemas::ReviewAttentionByAccount review_attention_counts_by_account(const db::Database& db) {
  db::Connection conn = db.connect();
  db::Statement st = conn.prepare(kCountOpenByAccountAndBucket);
  schemas::ReviewAttentionByAccount out;
  while (st.step()) {
    // An account has up to two rows, one per bucket, and counts adds them up: 2 held and 5 others
    // give 7. An account without open items is missing from all three maps.
    const std::string account = std::to_string(st.get_int(0));
    const int64_t n = st.get_int(2);
    (st.get_int(1) != 0 ? out.held : out.other)[account] = n;
    out.counts[account] += n;
  }
  return out;
}

schemas::DataRepairSummary data_repair_summary(const db::Database& db, std::optional<int64_t> account_id) {
  // Each list opens its own connection, so the lists are not one snapshot: a change made in
  // between can show in a later list and not in an earlier one.
  schemas::DataRepairSummary s;
  s.opening_balance_reviews = list_opening_balance_reviews(db, account_id);
  s.unassigned_raw_executions = list_unassigned_raw_executions(db, account_id);
  s.unmatched_fidelity_atp_rows = list_unmatched_fidelity_atp(db, account_id);
  s.possible_duplicate_rows = list_possible_duplicate_reviews(db, account_id);
  s.manual_duplicate_rows = list_manual_possible_duplicates(db, account_id);
  // The cards reuse the lists just read. Those lists stay whole, so an item on a card is also
  // still in its own list.
  s.unified_review_cards =
      build_unified_review_cards(s.possible_duplicate_rows, s.manual_duplicate_rows, s.unmatched_fidelity_atp_rows);
  // The sizes are given by position and must follow the field order of counts. Cards have no count
  // here, since their items are already counted in the lists.
  s.counts = {static_cast<int64_t>(s.opening_balance_reviews.size()),
              static_cast<int64_t>(s.unassigned_raw_executions.size()),
              static_cast<int64_t>(s.unmatched_fidelity_atp_rows.size()),
              static_cast<int64_t>(s.possible_duplicate_rows.size()),
              static_cast<int64_t>(s.manual_duplicate_rows.size())};
  return s;
}

}  // namespace lw::repair
