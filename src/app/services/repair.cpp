/*
 * Carries out the user's decisions on manual fills, broker fills and review items, and lists the
 * flagged manual fills that have a broker candidate. The decisions that retire a manual fill share
 * one order: check, capture the journal of its trade, drop its assignments, change the link or the
 * fill, rebuild the ticker, then attach the journal to a rebuilt trade. Capture must come first
 * because the assignments are what tie a fill to its trade, and attaching must come last because
 * the rebuild makes the new trades. Functions given a Database own the transaction, while those
 * given a Connection leave the commit to the caller.
 */
#include "app/services/repair.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/matching.hpp"
#include "app/services/reconcile.hpp"
#include "app/services/utils.hpp"
#include "app/text.hpp"

namespace lw::repair {

namespace {

// Must stay spelled like the 'Manual' literals inside the SQL below, which repeat the value
// instead of binding it.
constexpr std::string_view kManualSource = "Manual";
constexpr std::string_view kAlreadyResolved = "Already resolved.";

// ---------------------------------------------------------------------------------------------
// SQL

constexpr std::string_view kSelectPotentialMatchFlags = R"sql(
  SELECT i.review_id, i.account_id, a.name, COALESCE(NULLIF(a.display_name, ''), a.name),
         COALESCE(i.ticker, r.ticker), COALESCE(i.trade_day, r.trade_day), COALESCE(i.side, r.side),
         COALESCE(i.shares, r.shares), r.price, r.raw_execution_id, r.execution_datetime,
         (SELECT ea.trade_id FROM execution_assignments ea WHERE ea.raw_execution_id = r.raw_execution_id
          ORDER BY ea.assignment_id LIMIT 1),
         i.message
  FROM import_review_items i
  JOIN raw_executions r ON r.raw_execution_id = i.existing_raw_execution_id AND r.source = 'Manual'
  JOIN accounts a ON a.account_id = i.account_id
  WHERE i.review_type = 'manual_possible_duplicate' AND i.status = 'open' AND (?1 IS NULL OR i.account_id = ?1)
  ORDER BY i.trade_day, i.ticker, i.review_id)sql";

// The type is part of the lookup, so the id of an item of another type is answered as not found.
// read_item takes the columns by position, so their order matters.
constexpr std::string_view kSelectReviewItemOfType = R"sql(
  SELECT status, account_id, ticker, existing_raw_execution_id, candidate_payload
  FROM import_review_items WHERE review_id = ? AND review_type = ?)sql";

// read_fill takes these columns by position; a column added here goes at the end or the indices
// there shift.
constexpr std::string_view kSelectFill = R"sql(
  SELECT account_id, ticker, side, shares, trade_day, source, execution_datetime
  FROM raw_executions WHERE raw_execution_id = ?)sql";

// A rejected link does not count, so a fill that was unmatched earlier can be matched again.
constexpr std::string_view kCountActiveLink = R"sql(
  SELECT COUNT(*) FROM execution_matches WHERE manual_raw_execution_id = ? AND status = 'active')sql";

// A rejected link (the only kind a manual fill can have here) becomes active again.
constexpr std::string_view kUpsertUserMatch = R"sql(
  INSERT INTO execution_matches (account_id, manual_raw_execution_id, broker_raw_execution_id, status, matched_by)
  VALUES (?, ?, ?, 'active', 'user')
  ON CONFLICT (manual_raw_execution_id) DO UPDATE SET
    broker_raw_execution_id = excluded.broker_raw_execution_id, status = 'active', matched_by = 'user',
    matched_at = CURRENT_TIMESTAMP, unmatched_at = NULL)sql";

// The row is kept and only marked, which is why a later match has to go through the conflict
// branch of kUpsertUserMatch.
constexpr std::string_view kRejectLink = R"sql(
  UPDATE execution_matches SET status = 'rejected', unmatched_at = CURRENT_TIMESTAMP
  WHERE manual_raw_execution_id = ? AND status = 'active')sql";

constexpr std::string_view kSelectActiveLinkAccount = R"sql(
  SELECT account_id FROM execution_matches WHERE manual_raw_execution_id = ? AND status = 'active')sql";

constexpr std::string_view kResolveItem = R"sql(
  UPDATE import_review_items SET status = 'resolved', resolved_at = CURRENT_TIMESTAMP WHERE review_id = ?)sql";

// Selects by fill and not by review id, to close the flags left on a manual fill that is being
// deleted for another item's sake.
constexpr std::string_view kResolveOpenManualFlags = R"sql(
  UPDATE import_review_items SET status = 'resolved', resolved_at = CURRENT_TIMESTAMP
  WHERE review_type = 'manual_possible_duplicate' AND status = 'open' AND existing_raw_execution_id = ?)sql";

// Has no condition on type or current status, unlike the resolutions that first read the item and
// stop when it is closed.
constexpr std::string_view kSetItemStatus = R"sql(
  UPDATE import_review_items SET status = ?, resolved_at = CURRENT_TIMESTAMP WHERE review_id = ?)sql";

constexpr std::string_view kDeleteAssignmentsOfFill = R"sql(
  DELETE FROM execution_assignments WHERE raw_execution_id = ?)sql";

// The source condition repeats the callers' is_manual check inside the delete itself, so a broker
// fill's id removes no row.
constexpr std::string_view kDeleteManualFill = R"sql(
  DELETE FROM raw_executions WHERE raw_execution_id = ? AND source = 'Manual')sql";

// The CASE is needed because json_type raises an SQL error on malformed text; this way bad text
// gives 0 and null, and the caller can word its own error.
constexpr std::string_view kSelectPayloadShape = R"sql(
  SELECT json_valid(?1), CASE WHEN json_valid(?1) THEN json_type(?1) END)sql";
constexpr std::string_view kSelectPayloadKeys = "SELECT key FROM json_each(?)";
constexpr std::string_view kSelectPayloadFill = R"sql(
  SELECT json_extract(?1, '$.shares'), json_extract(?1, '$.price'))sql";
constexpr std::string_view kSelectFillColumns = "SELECT name FROM pragma_table_info('raw_executions')";

constexpr std::string_view kSelectTimingOfFill = R"sql(
  SELECT date_precision, trade_day FROM raw_executions WHERE raw_execution_id = ?)sql";
// One value goes into both time columns so that they cannot drift apart. The precision column is
// left as it is.
constexpr std::string_view kUpdateFillTime = R"sql(
  UPDATE raw_executions SET execution_datetime = ?2, execution_datetime_et = ?2 WHERE raw_execution_id = ?1)sql";

// ---------------------------------------------------------------------------------------------
// Helpers

struct ItemRow {
  std::string status;
  int64_t account_id = 0;
  std::optional<std::string> ticker;
  // Null when the item names no stored fill. Matching and superseding then refuse, while "replace"
  // on a manual duplicate just closes the item.
  std::optional<int64_t> existing_id;
  // A broker fill held back at import, as a JSON object whose keys are column names of
  // raw_executions. It is not in that table until insert_candidate_payload books it.
  std::optional<std::string> payload;
};

// Gives null both for an unknown id and for an item of another type; the callers report either as
// not found.
std::optional<ItemRow> read_item(db::Connection& conn, int64_t review_id, std::string_view review_type) {
  db::Statement st = conn.prepare(kSelectReviewItemOfType);
  st.bind_all(review_id, review_type);
  if (!st.step()) return std::nullopt;
  return ItemRow{st.get_text(0), st.get_int(1), st.get_opt_text(2), st.get_opt_int(3), st.get_opt_text(4)};
}

struct FillRow {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string ticker;
  std::string side;
  double shares = 0;
  std::string trade_day;
  std::string source;
  std::string execution_datetime;
  bool is_manual() const { return source == kManualSource; }
};

// Null when the fill no longer exists, which can happen because review items refer to fills that
// another decision may have deleted.
std::optional<FillRow> read_fill(db::Connection& conn, int64_t id) {
  db::Statement st = conn.prepare(kSelectFill);
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  return FillRow{id,
                 st.get_int(0),
                 st.get_text(1),
                 st.get_text(2),
                 st.get_double(3),
                 st.get_text(4),
                 st.get_text(5),
                 st.get_text(6)};
}

// Rebuilds one ticker of the account in full on the caller's transaction; answers the trades made.
int64_t rebuild_ticker(db::Connection& conn, int64_t account_id, std::string_view ticker) {
  const std::string normalized = normalize_ticker(ticker);
  // A ticker that normalizes to nothing rebuilds nothing and counts as zero trades.
  if (normalized.empty()) return 0;
  // Closed trades are not preserved, because the fill that was just linked, released or deleted
  // may belong to one of them.
  return matching::rebuild_assignments_for_account_tickers(conn, account_id, {normalized}, /*preserve_closed=*/false)
      .trades;
}

// Takes a fill out of its trades before the rebuild, so its journal can be captured first.
void delete_assignments(db::Connection& conn, int64_t raw_execution_id) {
  conn.execute(kDeleteAssignmentsOfFill, raw_execution_id);
}

// The double quotes serve twice in insert_candidate_payload: around an SQL identifier and around a
// key in a JSON path.
std::string quoted_column(std::string_view name) {
  std::string out = "\"";
  out += name;
  out += '"';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Potential matches, unmatch and manual-duplicate decisions

std::vector<schemas::PotentialMatch> list_potential_matches(const db::Database& db,
                                                            std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  // One read transaction spans the flag query and the candidate lookups, so they all see the same
  // state of the database. Nothing is written, hence no commit.
  db::Transaction tx(conn, db::TxnMode::Deferred);
  std::vector<schemas::PotentialMatch> out;
  db::Statement st = conn.prepare(kSelectPotentialMatchFlags);
  // A null account binds as SQL NULL, which turns the account condition off and lists the flags of
  // every account.
  st.bind_all(account_id);
  while (st.step()) {
    schemas::PotentialMatch m;
    m.review_id = st.get_int(0);
    m.account_id = st.get_int(1);
    m.account_name = st.get_text(2);
    m.account_display_name = st.get_text(3);
    // Ticker, day, side and shares are the flag's own values where it has them and the stored
    // fill's otherwise; price and time come from the fill.
    m.ticker = st.get_text(4);
    m.trade_day = st.get_text(5);
    m.side = st.get_text(6);
    m.shares = st.get_double(7);
    m.price = st.get_double(8);
    m.manual_raw_execution_id = st.get_int(9);
    m.manual_execution_datetime = st.get_text(10);
    // The trade of the fill's first assignment, or null when the fill is in no trade.
    m.trade_id = st.get_opt_int(11);
    m.message = st.get_opt_text(12);
    // The candidate is searched afresh for each flag and nothing is reserved, so two flags may be
    // offered the same broker fill. Once one of them is matched, the search passes that fill over
    // for the other.
    const auto candidate =
        reconcile::find_cross_day_candidate(conn, m.account_id, m.ticker, m.side, m.shares, m.trade_day);
    // A flag without a candidate is left out of this list but stays open in the table.
    if (!candidate) continue;
    m.candidate = {candidate->raw_execution_id, candidate->trade_day, candidate->execution_datetime,
                   candidate->shares,           candidate->price,     candidate->source};
    // The manual price is the base of the percentage, so at price zero the field keeps its
    // default. The result has no sign: manual 8.00 against broker 8.50 gives 0.50 / 8.00 * 100 =
    // 6.25, and so does broker 7.50.
    if (m.price != 0) {
      m.price_delta_pct = numfmt::round_half_even(std::abs(candidate->price - m.price) / m.price * 100.0, 2);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Links the manual fill to a broker fill without deleting it, so unmatch_execution can bring it
// back. The broker fill is the one the caller names, or else the nearest candidate. All checks
// come before the first write.
schemas::MatchResult match_potential(const db::Database& db, int64_t review_id,
                                     std::optional<int64_t> broker_raw_execution_id) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const auto item = read_item(conn, review_id, "manual_possible_duplicate");
  if (!item) throw RequestError("Potential-match review item " + std::to_string(review_id) + " not found");

  schemas::MatchResult result;
  result.review_id = review_id;
  // Answering a second time is not an error: the stored status is returned and nothing is written.
  if (item->status != "open") {
    result.status = item->status;
    result.message = std::string(kAlreadyResolved);
    return result;
  }
  if (!item->existing_id) throw RequestError("Review item has no manual execution to match");
  const auto manual = read_fill(conn, *item->existing_id);
  if (!manual || !manual->is_manual()) throw RequestError("Manual execution no longer exists");
  // Without this stop the upsert would silently point an existing active link at a different
  // broker fill.
  if (conn.query_int(kCountActiveLink, manual->id).value_or(0) > 0) throw RequestError("This fill is already matched");

  int64_t broker_id = 0;
  if (broker_raw_execution_id) {
    broker_id = *broker_raw_execution_id;
  } else {
    // The search is repeated with the values stored on the fill, since the caller named no broker
    // fill. It may find nothing even for a listed flag if the candidate has been matched in the
    // meantime.
    const auto candidate = reconcile::find_cross_day_candidate(conn, manual->account_id, manual->ticker, manual->side,
                                                               manual->shares, manual->trade_day);
    if (!candidate) throw RequestError("No broker candidate available to match");
    broker_id = candidate->raw_execution_id;
  }
  const auto broker = read_fill(conn, broker_id);
  if (!broker || broker->is_manual()) throw RequestError("Match target must be an imported broker fill");
  // Shares and day are not compared here, so a broker fill named by the caller may differ from the
  // manual one in both.
  if (broker->account_id != manual->account_id || broker->ticker != manual->ticker || broker->side != manual->side) {
    throw RequestError("Match target must be the same account, ticker, and side");
  }

  // The manual trade's journal is read while the fill still ties it to its trade.
  const auto captured = reconcile::capture_superseded_metadata(conn, {manual->id});
  delete_assignments(conn, manual->id);
  conn.execute(kUpsertUserMatch, manual->account_id, manual->id, broker_id);
  conn.execute(kResolveItem, review_id);
  result.rebuilt_trades = rebuild_ticker(conn, manual->account_id, manual->ticker);

  // The broker fill may be dated on another day than the manual one, for example manual on Monday
  // and broker on Tuesday. A successor search by the manual trade's day could then miss, so the
  // journal goes straight to the first trade holding the broker fill. The search by day is used
  // when that fill is in no trade.
  if (!captured.empty()) {
    if (const auto broker_trade = matching::first_trade_of_fill(conn, broker_id)) {
      for (const auto& c : captured) reconcile::apply_capture_to_trade(conn, *broker_trade, c);
    } else {
      reconcile::restore_superseded_metadata(conn, manual->account_id, captured);
    }
  }
  tx.commit();

  result.status = "resolved";
  result.manual_raw_execution_id = manual->id;
  result.broker_raw_execution_id = broker_id;
  result.account_id = manual->account_id;
  result.ticker = manual->ticker;
  result.message = "Matched — the broker fill is now the record for " + manual->ticker + ".";
  return result;
}

schemas::MatchResult unmatch_execution(const db::Database& db, int64_t manual_raw_execution_id) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  const auto account_id = conn.query_int(kSelectActiveLinkAccount, manual_raw_execution_id);
  if (!account_id) {
    throw RequestError("No active match for execution " + std::to_string(manual_raw_execution_id));
  }
  const auto manual = read_fill(conn, manual_raw_execution_id);
  if (!manual) throw RequestError("Matched manual execution no longer exists");
  // The link must be rejected before the rebuild, because an active link is what keeps the manual
  // fill retired.
  conn.execute(kRejectLink, manual_raw_execution_id);

  schemas::MatchResult result;
  result.rebuilt_trades = rebuild_ticker(conn, manual->account_id, manual->ticker);
  tx.commit();
  result.manual_raw_execution_id = manual_raw_execution_id;
  result.account_id = manual->account_id;
  result.ticker = manual->ticker;
  result.message = "Unmatched — your manual fill is back in the " + manual->ticker + " position.";
  return result;
}

schemas::ReviewResolution resolve_manual_duplicate(const db::Database& db, int64_t review_id,
                                                   std::string_view action) {
  // Checked before a connection is opened, and again in the Connection form because that one can
  // be called directly.
  if (action != "keep" && action != "replace") throw RequestError("action must be 'replace' or 'keep'");
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  schemas::ReviewResolution result = resolve_manual_duplicate(conn, review_id, action);
  tx.commit();
  return result;
}

// "keep" only closes the flag. "replace" deletes the manual fill outright, whereas match_potential
// keeps it behind a link that can be undone.
schemas::ReviewResolution resolve_manual_duplicate(db::Connection& conn, int64_t review_id,
                                                   std::string_view action) {
  if (action != "keep" && action != "replace") throw RequestError("action must be 'replace' or 'keep'");
  const auto item = read_item(conn, review_id, "manual_possible_duplicate");
  if (!item) throw RequestError("Manual-duplicate review item " + std::to_string(review_id) + " not found");

  // Prefilled with the answer for an item that is already closed; status and message are
  // overwritten further down once the decision is carried out.
  schemas::ReviewResolution result{review_id, std::string(action), item->status, 0, std::string(kAlreadyResolved)};
  if (item->status != "open") return result;

  // If the fill is gone or is not manual, "replace" deletes and rebuilds nothing, and the flag is
  // still resolved.
  if (action == "replace" && item->existing_id) {
    const auto manual = read_fill(conn, *item->existing_id);
    if (manual && manual->is_manual()) {
      // The removed fill's trade keeps its journal on the trade that takes its place.
      const auto captured = reconcile::capture_superseded_metadata(conn, {manual->id});
      // Assignments refer to the fill, so they go before the fill itself.
      delete_assignments(conn, manual->id);
      conn.execute(kDeleteManualFill, manual->id);
      result.rebuilt_trades = rebuild_ticker(conn, manual->account_id, manual->ticker);
      // No broker fill is named by this decision, so the successor has to be found by ticker,
      // direction and day among the trades just rebuilt.
      reconcile::restore_superseded_metadata(conn, manual->account_id, captured);
    }
  }
  conn.execute(kResolveItem, review_id);
  result.status = "resolved";
  result.message = action == "replace" ? "Resolved — manual entry removed (broker statement is the record)."
                                       : "Resolved — kept the manual fill.";
  return result;
}

// ---------------------------------------------------------------------------------------------
// Held broker fills and the generic resolution

bool insert_candidate_payload(db::Connection& conn, const std::optional<std::string>& payload) {
  // Returns true only when a row was inserted. False means nothing was booked and the caller may
  // go on: no payload, an object without keys, or a fill the table already holds. A payload that
  // is malformed, names an unknown column or has impossible numbers throws instead, which leaves
  // the item open.
  if (!payload || trim(*payload).empty()) return false;
  {
    db::Statement shape = conn.prepare(kSelectPayloadShape);
    shape.bind_all(*payload);
    // A SELECT without a table always yields one row, so the result of the step needs no test.
    shape.step();
    // Valid JSON is not enough: [1, 2] passes json_valid but has the type "array" and is refused.
    if (shape.get_int(0) == 0 || shape.get_opt_text(1).value_or("") != "object") {
      throw RequestError("The held fill is not a valid JSON object; nothing was booked.");
    }
  }
  // The table's real columns are the list of permitted keys. They are read at run time, so a new
  // column is accepted without a change here.
  std::set<std::string, std::less<>> columns;
  {
    db::Statement st = conn.prepare(kSelectFillColumns);
    while (st.step()) columns.insert(st.get_text(0));
  }
  std::vector<std::string> keys;
  {
    db::Statement st = conn.prepare(kSelectPayloadKeys);
    st.bind_all(*payload);
    while (st.step()) {
      const std::string key = st.get_text(0);
      const auto column = columns.find(key);
      if (column == columns.end()) throw RequestError("The held fill names an unknown column: " + key);
      // A key repeated in the object is taken once, so its column appears once in the INSERT. The
      // name stored is the table's, not the payload's.
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(*column);
    }
  }
  if (keys.empty()) return false;
  {
    db::Statement st = conn.prepare(kSelectPayloadFill);
    st.bind_all(*payload);
    st.step();
    const auto shares = st.get_opt_double(0);
    const auto price = st.get_opt_double(1);
    // Shares must be above zero while a price of zero is allowed: shares 0 or -5 fail, price 0
    // passes. A missing or null value passes here and is left to the table's own constraints.
    if ((shares && (!std::isfinite(*shares) || *shares <= 0)) || (price && (!std::isfinite(*price) || *price < 0))) {
      throw RequestError("The held fill has impossible shares or price; nothing was booked.");
    }
  }

  // Column names come from the table itself; every value is read from the bound payload.
  std::string sql = "INSERT INTO raw_executions (";
  std::string values;
  // Builds two parallel lists in the same key order. Keys ticker and shares give the columns
  // "ticker", "shares" and the values json_extract(?1, '$."ticker"'), json_extract(?1,
  // '$."shares"'). Each value uses ?1, so the payload is bound just once.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) {
      sql += ", ";
      values += ", ";
    }
    sql += quoted_column(keys[i]);
    values += "json_extract(?1, '$." + quoted_column(keys[i]) + "')";
  }
  sql += ") VALUES (" + values + ")";
  try {
    conn.execute(sql, *payload);
  } catch (const db::SqliteError& e) {
    // A unique violation means this fill is already stored, which counts as not booked. SQLite
    // undoes just the failed statement, so the caller's transaction can continue. Other errors go
    // up.
    if (e.is_unique_violation()) return false;
    throw;
  }
  return true;
}

// Keeps the booked fill's own day and takes only the clock time of the manual one: a manual time
// of 09:31:00 becomes the booked fill's trade day, a T, and 09:31:00. Returns false, with nothing
// written, when there is no clock time to take or the booked fill does not qualify.
bool transfer_manual_time_to_booked_fill(db::Connection& conn, std::string_view manual_datetime, int64_t booked_id) {
  const auto time = clock_time_of(manual_datetime);
  if (!time) return false;
  db::Statement st = conn.prepare(kSelectTimingOfFill);
  st.bind_all(booked_id);
  if (!st.step()) return false;
  const auto precision = st.get_opt_text(0);
  const auto trade_day = st.get_opt_text(1);
  // Ends the read before the same row is updated; both values have been taken out by then.
  st.reset();
  // Only a fill known by its date alone receives the time, so a time the broker supplied is never
  // overwritten.
  if (precision.value_or("") != "date_only" || !trade_day || trade_day->empty()) return false;
  conn.execute(kUpdateFillTime, booked_id, *trade_day + "T" + *time);
  return true;
}

schemas::ReviewResolution resolve_possible_duplicate(const db::Database& db, int64_t review_id,
                                                     std::string_view action) {
  if (action != "discard" && action != "import" && action != "supersede") {
    throw RequestError("action must be 'discard', 'import', or 'supersede'");
  }
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  schemas::ReviewResolution result = resolve_possible_duplicate(conn, review_id, action);
  tx.commit();
  return result;
}

// "discard" only closes the item, "import" books the held fill beside the existing one, and
// "supersede" books it and deletes the manual fill it replaces.
schemas::ReviewResolution resolve_possible_duplicate(db::Connection& conn, int64_t review_id,
                                                     std::string_view action) {
  if (action != "discard" && action != "import" && action != "supersede") {
    throw RequestError("action must be 'discard', 'import', or 'supersede'");
  }
  const auto item = read_item(conn, review_id, "fidelity_history_possible_duplicate");
  if (!item) throw RequestError("Possible-duplicate review item " + std::to_string(review_id) + " not found");

  schemas::ReviewResolution result{review_id, std::string(action), item->status, 0, std::string(kAlreadyResolved)};
  if (item->status != "open") return result;

  bool rebuild = false;
  std::string ticker(trim(item->ticker.value_or("")));
  std::vector<reconcile::CapturedTradeMetadata> captured;
  if (action == "import") {
    // Stays false when the held fill turned out to be stored already: no fill changed, so the
    // trades need no rebuild, and the item is still resolved.
    rebuild = insert_candidate_payload(conn, item->payload);
  } else if (action == "supersede") {
    const auto manual = item->existing_id ? read_fill(conn, *item->existing_id) : std::nullopt;
    // Checked before anything is booked, since the manual fill is deleted further down and its
    // time is needed for the booked one.
    if (!manual || !manual->is_manual()) {
      throw RequestError("'supersede' is only valid when the matched existing execution is a manual entry");
    }
    captured = reconcile::capture_superseded_metadata(conn, {manual->id});
    // The last row id belongs to the held fill only right after a successful insert. When nothing
    // was booked it would name some earlier row, so the time transfer depends on the result.
    if (insert_candidate_payload(conn, item->payload)) {
      transfer_manual_time_to_booked_fill(conn, manual->execution_datetime, conn.last_insert_rowid());
    }
    delete_assignments(conn, manual->id);
    conn.execute(kDeleteManualFill, manual->id);
    // The same manual fill may also carry its own duplicate flag. With the fill gone there is
    // nothing left to decide, so that flag is closed too.
    conn.execute(kResolveOpenManualFlags, manual->id);
    if (ticker.empty()) ticker = manual->ticker;
    // Set even when the held fill was already stored, because deleting the manual fill changes the
    // trades by itself.
    rebuild = true;
  }
  conn.execute(kResolveItem, review_id);
  if (rebuild && !ticker.empty()) {
    result.rebuilt_trades = rebuild_ticker(conn, item->account_id, ticker);
    // After "import" the captured list is empty, so this call has no journal to carry over; it
    // matters for "supersede".
    reconcile::restore_superseded_metadata(conn, item->account_id, captured);
  }

  result.status = "resolved";
  const std::string_view verb = action == "import"    ? "imported as a separate fill"
                                : action == "discard" ? "discarded as a duplicate"
                                                      : "replaced the manual entry with the broker fill";
  result.message = "Possible duplicate " + std::string(verb) + ".";
  return result;
}

schemas::ImportReviewResolution resolve_import_review_item(const db::Database& db, int64_t review_id,
                                                           std::string_view status) {
  if (status != "ignored" && status != "reviewed") throw RequestError("status must be 'ignored' or 'reviewed'");
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  schemas::ImportReviewResolution result = resolve_import_review_item(conn, review_id, status);
  tx.commit();
  return result;
}

// Marks an item of any type without touching fills, links or trades. The current status is not
// looked at, so an item closed earlier takes the new status and a new resolution time.
schemas::ImportReviewResolution resolve_import_review_item(db::Connection& conn, int64_t review_id,
                                                           std::string_view status) {
  if (status != "ignored" && status != "reviewed") throw RequestError("status must be 'ignored' or 'reviewed'");
  // The number of rows changed doubles as the existence check: zero means there is no item with
  // this id.
  if (conn.execute(kSetItemStatus, status, review_id) == 0) {
    throw RequestError("Review item " + std::to_string(review_id) + " not found");
  }
  return {review_id, std::string(status), "Review item marked " + std::string(status) + "."};
}

}  // namespace lw::repair
