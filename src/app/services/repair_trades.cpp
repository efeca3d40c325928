// Account rebuilds and the settling of opening-balance placeholders: marking a true position, and
// booking a short sale that the broker labelled as a plain sale together with its covering buys.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/known_ids.hpp"
#include "app/services/matching.hpp"
#include "app/services/repair.hpp"
#include "app/text.hpp"

namespace lw::repair {

namespace {

// The position walk's share tolerance.
constexpr double kCloseTolerance = 1e-9;
// Conversion looks up its ids in the same limited list, so a Buy beyond the 50th later one can be
// neither suggested nor chosen.
constexpr size_t kMaxCoverCandidates = 50;

// The form without a colon is used to recognise a trade under review; the form with the colon
// below is the one that gets replaced.
constexpr std::string_view kOpeningBalanceMarker = "Opening-balance review";
constexpr std::string_view kOpeningBalancePrefix = "Opening-balance review:";
// short_trade_notes removes this sentence by exact match, so any change to the wording leaves
// older stored notes in place.
constexpr std::string_view kProvisionalShortNote =
    "Opening-balance review: Sell had no earlier Buy in imported/manual raw executions; temporarily treated as an "
    "open short. Add the missing prior Buy to resolve.";
constexpr std::string_view kSellReclassifiedNote = "Reclassified Sell → Sell Short (short-sale review).";
constexpr std::string_view kBuyReclassifiedNote = "Reclassified Buy → Buy to Cover (short-sale review).";
constexpr std::string_view kShortReviewedNote = "Reviewed: real short sale; covering buy reclassified and combined.";

constexpr std::string_view kSelectAccountTickers = R"sql(
  SELECT DISTINCT ticker FROM raw_executions WHERE account_id = ? ORDER BY ticker)sql";
constexpr std::string_view kCountAccountStopRows = R"sql(
  SELECT COUNT(*) FROM trade_stop_history s JOIN trades t ON t.trade_id = s.trade_id WHERE t.account_id = ?)sql";
constexpr std::string_view kSelectAccount = "SELECT 1 FROM accounts WHERE account_id = ?";

constexpr std::string_view kSelectTrade = R"sql(
  SELECT account_id, ticker, direction, notes FROM trades WHERE trade_id = ?)sql";
// Only the prefix is exchanged; the rest of the note stays readable as the record of why the trade
// was questioned.
constexpr std::string_view kMarkTradeTruePosition = R"sql(
  UPDATE trades SET notes = replace(notes, 'Opening-balance review:', 'Reviewed as true position:'),
                    updated_at = CURRENT_TIMESTAMP
  WHERE trade_id = ?)sql";
// COALESCE turns a missing note into empty text, since replace on NULL would give NULL.
constexpr std::string_view kMarkAssignmentsTruePosition = R"sql(
  UPDATE execution_assignments
  SET assignment_note = replace(COALESCE(assignment_note, ''), 'Opening-balance review:', 'Reviewed as true position:')
  WHERE trade_id = ?)sql";

// The first row defines when the short opened, so the order matters. The id settles fills with
// equal times. A fill with several assignments to this trade comes back once for each.
constexpr std::string_view kSelectTradeFills = R"sql(
  SELECT r.raw_execution_id, r.execution_datetime, r.side, ea.assigned_shares, ea.price
  FROM execution_assignments ea JOIN raw_executions r ON r.raw_execution_id = ea.raw_execution_id
  WHERE ea.trade_id = ?
  ORDER BY r.execution_datetime, r.raw_execution_id, ea.assignment_id)sql";

// "Later" means a greater time, or the same time with a higher id: for a short opened by fill 10,
// fill 12 at the same second qualifies and fill 9 does not. The limit sits in the inner query, so
// the oldest Buys are picked before the trades are joined. The left join keeps Buys that belong to
// no trade, and MIN picks one trade for a fill assigned to several.
constexpr std::string_view kSelectCoverCandidates = R"sql(
  SELECT c.raw_execution_id, c.execution_datetime, c.shares, c.price, c.source, c.current_trade_id, t.direction,
         t.status
  FROM (SELECT r.raw_execution_id, r.execution_datetime, r.shares, r.price, r.source,
               (SELECT MIN(ea.trade_id) FROM execution_assignments ea
                WHERE ea.raw_execution_id = r.raw_execution_id) AS current_trade_id
        FROM raw_executions r
        WHERE r.account_id = ?1 AND r.ticker = ?2 AND r.side = 'Buy'
          AND (r.execution_datetime > ?3 OR (r.execution_datetime = ?3 AND r.raw_execution_id > ?4))
        ORDER BY r.execution_datetime, r.raw_execution_id
        LIMIT ?5) c
  LEFT JOIN trades t ON t.trade_id = c.current_trade_id
  ORDER BY c.execution_datetime, c.raw_execution_id)sql";

// A reclassified fill keeps every other column, its import hash included, so a re-import of
// the same statement still finds it.
constexpr std::string_view kReclassifyFill = R"sql(
  UPDATE raw_executions
  SET side = ?2, notes = CASE WHEN notes IS NULL OR notes = '' THEN ?3 ELSE notes || char(10) || ?3 END
  WHERE raw_execution_id = ?1)sql";
constexpr std::string_view kUpdateTradeNotes = R"sql(
  UPDATE trades SET notes = ?2, updated_at = CURRENT_TIMESTAMP WHERE trade_id = ?1)sql";

// COALESCE makes the profit 0 for a trade that has no assignments or only null results.
constexpr std::string_view kSelectTradeOutcome = R"sql(
  SELECT t.status, COALESCE((SELECT SUM(ea.realized_pl) FROM execution_assignments ea WHERE ea.trade_id = t.trade_id), 0)
  FROM trades t WHERE t.trade_id = ?)sql";

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again without end. The searched text must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

struct TradeRow {
  int64_t account_id = 0;
  std::string ticker;
  std::string direction;
  std::string notes;
};

// Throws when the trade does not exist, so callers can use the row unchecked. Null notes become
// empty text, which lets them search for the marker directly.
TradeRow read_trade(db::Connection& conn, int64_t trade_id) {
  db::Statement st = conn.prepare(kSelectTrade);
  st.bind_all(trade_id);
  if (!st.step()) throw RequestError(known_ids::trade_not_found(trade_id));
  return {st.get_int(0), st.get_text(1), st.get_text(2), st.get_opt_text(3).value_or("")};
}

// A provisional short: its sells (oldest first) and its size and price.
struct ProvisionalShort {
  TradeRow trade;
  std::vector<int64_t> sell_ids;  // distinct, oldest first
  // Sum of the shares assigned to this trade, which can be less than the full size of its fills.
  double shares = 0;
  double avg_price = 0;
  // Time and id of the first sell; a covering Buy must come after this pair.
  std::string start_datetime;
  int64_t start_id = 0;
};

// Gatekeeper for both preview and conversion. It accepts a trade only if it is a short, still
// carries the review marker, and consists entirely of fills with side "Sell". A converted trade's
// sells read "Sell Short", so they no longer pass.
ProvisionalShort check_provisional_short(db::Connection& conn, int64_t trade_id) {
  ProvisionalShort s;
  s.trade = read_trade(conn, trade_id);
  if (s.trade.direction != "Short" || s.trade.notes.find(kOpeningBalanceMarker) == std::string::npos) {
    throw RequestError("Trade is not an opening-balance review short");
  }
  db::Statement st = conn.prepare(kSelectTradeFills);
  st.bind_all(trade_id);
  double cost = 0;
  bool any = false;
  bool plain_sells = true;
  while (st.step()) {
    any = true;
    const int64_t id = st.get_int(0);
    // One fill with another side disqualifies the whole trade; the check is made after the loop.
    if (st.get_text(2) != "Sell") plain_sells = false;
    if (s.sell_ids.empty()) {
      s.start_id = id;
      s.start_datetime = st.get_text(1);
    }
    // A fill assigned in two parts adds both parts to the shares but its id only once, so it is
    // reclassified once.
    if (std::find(s.sell_ids.begin(), s.sell_ids.end(), id) == s.sell_ids.end()) s.sell_ids.push_back(id);
    s.shares += st.get_double(3);
    // Weights each price by its shares: 100 at 10 and 300 at 12 give a cost of 4600 over 400
    // shares, an average of 11.5.
    cost += st.get_double(3) * st.get_double(4);
  }
  if (!any || !plain_sells) {
    throw RequestError("Trade was not created from plain Sell executions; cannot convert to a short sale");
  }
  // Also keeps the division below away from zero.
  if (s.shares <= 0) throw RequestError("Trade has no open short shares to cover");
  s.avg_price = cost / s.shares;
  return s;
}

// Preview and conversion both build their list here, so they apply the same rule for what may
// cover the short. No candidate is marked as suggested yet.
std::vector<schemas::ShortCoverCandidate> cover_candidates(db::Connection& conn, const ProvisionalShort& s) {
  db::Statement st = conn.prepare(kSelectCoverCandidates);
  st.bind_all(s.trade.account_id, s.trade.ticker, s.start_datetime, s.start_id,
              static_cast<int64_t>(kMaxCoverCandidates));
  std::vector<schemas::ShortCoverCandidate> out;
  while (st.step()) {
    out.push_back({st.get_int(0), st.get_text(1), st.get_double(2), st.get_double(3), st.get_text(4),
                   st.get_opt_int(5), st.get_opt_text(6), st.get_opt_text(7), false});
  }
  return out;
}

// Marks the oldest candidates that fit the short without splitting a fill; answers their total.
double suggest_covers(std::vector<schemas::ShortCoverCandidate>& candidates, double short_shares) {
  double sum = 0;
  for (auto& c : candidates) {
    // Stops once the short is covered; the tolerance absorbs rounding in sums of fractional
    // shares.
    if (sum >= short_shares - kCloseTolerance) break;
    // Stops at the first Buy that is too large instead of looking for a smaller one further on.
    // For a short of 100 and Buys of 60, 50 and 40, only the 60 is marked: 110 would be too much,
    // and the 40 is not tried although it would fit.
    if (sum + c.shares > short_shares + kCloseTolerance) break;
    c.suggested = true;
    sum += c.shares;
  }
  return sum;
}

// The full provisional sentence has to go first. Replacing the prefix first would alter the start
// of that sentence, and the exact match would then fail. Any other review text is kept under the
// new prefix, and the closing line is appended on its own line.
std::string short_trade_notes(const std::string& notes) {
  std::string text = replace_all(notes, kProvisionalShortNote, "");
  text = replace_all(std::move(text), kOpeningBalancePrefix, "Short-sale review:");
  std::string out(trim(text));
  if (!out.empty()) out += "\n";
  out += kShortReviewedNote;
  return out;
}

}  // namespace

// Rebuilds each ticker the account has fills for. The ticker list comes from the raw executions,
// not from the trades, so a ticker with fills but no trade is included.
schemas::AccountRebuildResult rebuild_account(const db::Database& db, int64_t account_id) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // An unknown account is reported as an error; otherwise it would look like an account with no
  // tickers and a successful rebuild of nothing.
  if (!conn.query_int(kSelectAccount, account_id)) {
    throw RequestError("Account " + std::to_string(account_id) + " not found");
  }
  schemas::AccountRebuildResult result;
  result.account_id = account_id;
  {
    db::Statement st = conn.prepare(kSelectAccountTickers);
    st.bind_all(account_id);
    while (st.step()) result.tickers.push_back(st.get_text(0));
  }
  result.rebuilt_ticker_count = static_cast<int64_t>(result.tickers.size());
  // Counted before the rebuild, because the count joins through the trades that the rebuild is
  // about to work on.
  result.deleted_stop_rows = conn.query_int(kCountAccountStopRows, account_id).value_or(0);
  const matching::RebuildResult rebuilt =
      matching::rebuild_assignments_for_account_tickers(conn, account_id, result.tickers, /*preserve_closed=*/false);
  tx.commit();
  result.rebuilt_trades = rebuilt.trades;
  result.rebuilt_assignments = rebuilt.assignments;
  result.message = "Rebuilt all tickers for account " + std::to_string(account_id) + ". Raw executions were preserved.";
  return result;
}

// Settles a review without touching fills or matching: only the wording in the trade's notes and
// in its assignments' notes changes, and both are committed together.
schemas::TruePositionResult mark_opening_balance_true_position(const db::Database& db, int64_t trade_id) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const TradeRow trade = read_trade(conn, trade_id);
  // Unlike the short-sale path, this accepts either direction and any fills; the marker in the
  // notes is the sole condition.
  if (trade.notes.find(kOpeningBalanceMarker) == std::string::npos) {
    throw RequestError("Trade is not an opening-balance review trade");
  }
  conn.execute(kMarkTradeTruePosition, trade_id);
  conn.execute(kMarkAssignmentsTruePosition, trade_id);
  tx.commit();
  return {trade_id, "Opening-balance review marked as a true position."};
}

// Shows what a conversion would do, without writing anything. It runs the same checks and builds
// the same candidates as convert_short_cover, then adds a suggestion that the caller is free to
// change.
schemas::ShortCoverPreview short_cover_preview(const db::Database& db, int64_t trade_id) {
  db::Connection conn = db.connect();
  // Deferred is enough because only reads follow; grouping them keeps the short and its candidates
  // consistent with each other.
  db::Transaction tx(conn, db::TxnMode::Deferred);
  const ProvisionalShort s = check_provisional_short(conn, trade_id);
  schemas::ShortCoverPreview p;
  p.trade_id = trade_id;
  p.account_id = s.trade.account_id;
  p.ticker = s.trade.ticker;
  p.short_shares = s.shares;
  p.short_avg_price = s.avg_price;
  p.short_datetime = s.start_datetime;
  p.candidates = cover_candidates(conn, s);
  const double covered = suggest_covers(p.candidates, s.shares);
  for (const auto& c : p.candidates) {
    if (c.suggested) p.suggested_cover_ids.push_back(c.raw_execution_id);
  }
  // Compared with a tolerance, since both sides are sums of doubles and may differ in the last
  // digits.
  p.fully_covered = std::abs(covered - s.shares) <= kCloseTolerance;
  if (p.candidates.empty()) {
    p.message = "No later Buy executions found for this symbol; nothing available to reclassify as a cover.";
  } else if (p.fully_covered) {
    p.message = "Suggested " + std::to_string(p.suggested_cover_ids.size()) +
                " Buy execution(s) that exactly cover the " + numfmt::general(s.shares) +
                "-share short. Converting will combine them into one closed short trade.";
  } else {
    // Also used when nothing could be suggested, for example when the oldest Buy is larger than
    // the short; the covered amount is then 0.
    p.message = "Suggested Buys cover " + numfmt::general(covered) + " of " + numfmt::general(s.shares) +
                " shares. Converting will leave the remainder as an open short.";
  }
  return p;
}

// Turns the provisional short's sells into short sales and the chosen Buys into covers, then
// rebuilds the ticker. All checks come before the first write, and the commit comes after the
// rebuild. Partial cover is allowed, cover beyond the short is not.
schemas::ShortCoverConversion convert_short_cover(const db::Database& db, int64_t trade_id,
                                                  const std::vector<int64_t>& cover_raw_execution_ids) {
  if (cover_raw_execution_ids.empty()) throw RequestError("Select at least one covering Buy execution");
  {
    // A repeated id would count its shares twice in the total below while the fill itself exists
    // once.
    std::unordered_set<int64_t> seen;
    for (int64_t id : cover_raw_execution_ids) {
      if (!seen.insert(id).second) throw RequestError("Duplicate covering execution ids");
    }
  }
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // The trade is checked again inside this transaction, because fills or notes may have changed
  // since a preview was shown.
  const ProvisionalShort s = check_provisional_short(conn, trade_id);
  const auto candidates = cover_candidates(conn, s);

  std::vector<int64_t> not_eligible;
  double covered = 0;
  for (int64_t id : cover_raw_execution_ids) {
    const auto c = std::find_if(candidates.begin(), candidates.end(),
                                [id](const auto& candidate) { return candidate.raw_execution_id == id; });
    // Bad ids are gathered rather than refused at the first one, so the error can name them all.
    if (c == candidates.end()) {
      not_eligible.push_back(id);
    } else {
      covered += c->shares;
    }
  }
  if (!not_eligible.empty()) {
    std::string ids;
    for (int64_t id : not_eligible) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    throw RequestError("Execution(s) [" + ids + "] are not eligible covers (must be plain Buys of " + s.trade.ticker +
                       " after the short opened)");
  }
  // For a short of 300, Buys of 200 and 150 total 350 and are refused; the 200 alone is accepted
  // and leaves 100 uncovered. Whole fills are compared because reclassifying changes the side of a
  // complete row.
  if (covered > s.shares + kCloseTolerance) {
    throw RequestError("Selected Buys total " + numfmt::general(covered) + " shares, more than the " +
                       numfmt::general(s.shares) + "-share short. A raw execution cannot be split; deselect a Buy.");
  }

  {
    // The sides are rewritten before the rebuild, so the rebuild finds the short sales and covers
    // already labelled as such.
    db::Statement st = conn.prepare(kReclassifyFill);
    for (int64_t id : s.sell_ids) st.run_with(id, "Sell Short", kSellReclassifiedNote);
    for (int64_t id : cover_raw_execution_ids) st.run_with(id, "Buy to Cover", kBuyReclassifiedNote);
  }
  // Stored under the current trade id ahead of the rebuild, since the trade may carry another id
  // afterwards.
  conn.execute(kUpdateTradeNotes, trade_id, short_trade_notes(s.trade.notes));
  // Only this ticker is rebuilt; the account's other tickers are not passed on.
  const matching::RebuildResult rebuilt =
      matching::rebuild_assignments_for_account_tickers(conn, s.trade.account_id, {s.trade.ticker}, false);

  schemas::ShortCoverConversion result;
  result.trade_id = trade_id;
  result.account_id = s.trade.account_id;
  result.ticker = s.trade.ticker;
  result.converted_sell_execution_ids = s.sell_ids;
  result.converted_cover_execution_ids = cover_raw_execution_ids;
  result.covered_shares = covered;
  result.rebuilt_trades = rebuilt.trades;
  result.rebuilt_assignments = rebuilt.assignments;
  // The resulting trade is found through the short's first sell, whose fill id stays fixed while
  // trade ids may change. If no trade holds that fill, the resulting fields keep their defaults.
  if (const auto resulting = matching::first_trade_of_fill(conn, s.start_id)) {
    db::Statement st = conn.prepare(kSelectTradeOutcome);
    st.bind_all(*resulting);
    if (st.step()) {
      result.resulting_trade_id = *resulting;
      result.resulting_status = st.get_text(0);
      result.resulting_realized_pl = st.get_double(1);
    }
  }
  // The outcome is read before the commit, so it describes exactly what this conversion produced.
  tx.commit();
  result.message = "Combined short sale + cover for " + s.trade.ticker + ": reclassified " +
                   std::to_string(s.sell_ids.size()) + " Sell → Sell Short and " +
                   std::to_string(cover_raw_execution_ids.size()) +
                   " Buy → Buy to Cover, then rebuilt the symbol. The short trade is now " +
                   (result.resulting_status == "Closed" ? "closed" : "still open (partial cover)") + ".";
  return result;
}

}  // namespace lw::repair
