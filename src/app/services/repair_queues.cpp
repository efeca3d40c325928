// The review queues of the repair screen: opening-balance placeholders, fills without a trade,
// order rows that found no fill, and held broker fills beside the fill each may duplicate.

#include "app/services/repair.hpp"

namespace lw::repair {

namespace {

// Each list runs with ?1 = the account id, or null for every account.

constexpr std::string_view kSelectOpeningBalanceReviews = R"sql(
  SELECT t.trade_id, t.account_id, a.name, COALESCE(NULLIF(a.display_name, ''), a.name), t.ticker, t.direction,
         t.open_datetime, t.status, t.notes,
         COALESCE((SELECT SUM(ea.assigned_shares) FROM execution_assignments ea WHERE ea.trade_id = t.trade_id), 0),
         (SELECT MIN(r.execution_datetime) FROM execution_assignments ea
          JOIN raw_executions r ON r.raw_execution_id = ea.raw_execution_id WHERE ea.trade_id = t.trade_id),
         (SELECT group_concat(DISTINCT r.side) FROM execution_assignments ea
          JOIN raw_executions r ON r.raw_execution_id = ea.raw_execution_id WHERE ea.trade_id = t.trade_id)
  FROM trades t JOIN accounts a ON a.account_id = t.account_id
  WHERE t.notes LIKE '%Opening-balance review%' AND (?1 IS NULL OR t.account_id = ?1)
  ORDER BY a.name, t.ticker, t.open_datetime)sql";

// A superseded manual fill is out of building on purpose, so it is not "unassigned".
constexpr std::string_view kSelectUnassignedFills = R"sql(
  SELECT r.raw_execution_id, r.account_id, a.name, COALESCE(NULLIF(a.display_name, ''), a.name), r.ticker,
         r.execution_datetime, r.trade_day, r.side, r.shares, r.price, r.fees, r.source, r.source_type,
         r.source_file, r.notes
  FROM raw_executions r JOIN accounts a ON a.account_id = r.account_id
  WHERE (?1 IS NULL OR r.account_id = ?1)
    AND NOT EXISTS (SELECT 1 FROM execution_assignments ea WHERE ea.raw_execution_id = r.raw_execution_id)
    AND NOT EXISTS (SELECT 1 FROM execution_matches m
                    WHERE m.manual_raw_execution_id = r.raw_execution_id AND m.status = 'active')
  ORDER BY a.name, r.ticker, r.execution_datetime, r.raw_execution_id)sql";

// The order decides more than display: build_unified_review_cards keeps the first row of an
// identity, so within one day and ticker the lowest source row number wins. Locked rows are listed
// here although they join no card.
constexpr std::string_view kSelectUnmatchedAtp = R"sql(
  SELECT i.review_id, i.account_id, a.name, COALESCE(NULLIF(a.display_name, ''), a.name), i.review_type, i.status,
         i.ticker, i.trade_day, i.execution_datetime, i.side, i.shares, i.price, i.estimated_amount, i.source_file,
         i.source_row_number, i.broker_order_id, i.message, i.created_at, i.resolved_at
  FROM import_review_items i JOIN accounts a ON a.account_id = i.account_id
  WHERE i.status = 'open' AND i.review_type IN ('fidelity_atp_unmatched', 'fidelity_atp_ambiguous', 'fidelity_atp_locked')
    AND (?1 IS NULL OR i.account_id = ?1)
  ORDER BY i.trade_day, i.ticker, i.source_row_number, i.review_id)sql";

// The position counts every fill of the account and ticker, superseded manual fills included.
constexpr std::string_view kSelectPossibleDuplicates = R"sql(
  SELECT i.review_id, i.account_id, a.name, COALESCE(NULLIF(a.display_name, ''), a.name), i.ticker, i.trade_day,
         i.side, i.shares, i.price, i.estimated_amount, i.execution_datetime, i.source_file, i.source_row_number,
         i.existing_raw_execution_id, i.message, i.created_at,
         CASE WHEN json_valid(i.candidate_payload) AND json_type(i.candidate_payload) = 'object'
              THEN json_extract(i.candidate_payload, '$.date_precision') END,
         e.execution_datetime, e.shares, e.price, e.cash_amount, e.date_precision, e.source_file, e.source,
         e.enriched_at,
         COALESCE((SELECT SUM(CASE WHEN substr(p.side, 1, 1) = 'B' THEN p.shares ELSE -p.shares END)
                   FROM raw_executions p WHERE p.account_id = i.account_id AND p.ticker = i.ticker), 0)
  FROM import_review_items i
  JOIN accounts a ON a.account_id = i.account_id
  LEFT JOIN raw_executions e ON e.raw_execution_id = i.existing_raw_execution_id
  WHERE i.review_type = 'fidelity_history_possible_duplicate' AND i.status = 'open'
    AND (?1 IS NULL OR i.account_id = ?1)
  ORDER BY i.trade_day, i.ticker, i.review_id)sql";

// Runs one list query and turns each row into a Row through the reader passed in. The reader sees
// the statement at its current row and must only read columns, since the loop here does the
// stepping. No rows give an empty vector.
template <typename Row, typename Read>
std::vector<Row> read_list(const db::Database& db, std::string_view sql, std::optional<int64_t> account_id,
                           Read read) {
  // The connection is declared before the statement, so the statement is destroyed first, while
  // its connection still exists.
  db::Connection conn = db.connect();
  db::Statement st = conn.prepare(sql);
  // One value is enough although ?1 appears twice in each query. A null makes the test "?1 IS
  // NULL" true and so lets every account through.
  st.bind_all(account_id);
  std::vector<Row> rows;
  while (st.step()) rows.push_back(read(st));
  return rows;
}

}  // namespace

// Trades are recognised by the text "Opening-balance review" inside their notes, so rewording that
// note would drop them from this list. A trade with no assigned fills still appears, with 0 shares
// and no first fill time or sides.
std::vector<schemas::OpeningBalanceReview> list_opening_balance_reviews(const db::Database& db,
                                                                        std::optional<int64_t> account_id) {
  return read_list<schemas::OpeningBalanceReview>(db, kSelectOpeningBalanceReviews, account_id,
                                                  [](const db::Statement& st) {
                                                    // Columns are read by position, and a swap of two
                                                    // text columns would still compile, so the SELECT
                                                    // and the struct must change together. The last two
                                                    // are optional because their subqueries give null
                                                    // when no fill is assigned.
                                                    return schemas::OpeningBalanceReview{
                                                        st.get_int(0),       st.get_int(1),
                                                        st.get_text(2),      st.get_text(3),
                                                        st.get_text(4),      st.get_text(5),
                                                        st.get_text(6),      st.get_text(7),
                                                        st.get_opt_text(8),  st.get_double(9),
                                                        st.get_opt_text(10), st.get_opt_text(11)};
                                                  });
}

// A single assignment to a trade is enough to take a fill off this list, whatever number of shares
// it covers. Only a match with status 'active' hides a manual fill, so one whose match has another
// status is listed again if it is in no trade.
std::vector<schemas::UnassignedRawExecution> list_unassigned_raw_executions(const db::Database& db,
                                                                            std::optional<int64_t> account_id) {
  return read_list<schemas::UnassignedRawExecution>(
      db, kSelectUnassignedFills, account_id, [](const db::Statement& st) {
        return schemas::UnassignedRawExecution{st.get_int(0),       st.get_int(1),       st.get_text(2),
                                               st.get_text(3),      st.get_text(4),      st.get_text(5),
                                               st.get_text(6),      st.get_text(7),      st.get_double(8),
                                               st.get_double(9),    st.get_double(10),   st.get_text(11),
                                               st.get_opt_text(12), st.get_opt_text(13), st.get_opt_text(14)};
      });
}

std::vector<schemas::UnmatchedFidelityAtp> list_unmatched_fidelity_atp(const db::Database& db,
                                                                       std::optional<int64_t> account_id) {
  return read_list<schemas::UnmatchedFidelityAtp>(
      db, kSelectUnmatchedAtp, account_id, [](const db::Statement& st) {
        // Fields from the ticker on are read as optional, apart from the creation time, so an
        // order row with gaps is still listed rather than left out.
        return schemas::UnmatchedFidelityAtp{
            st.get_int(0),         st.get_int(1),        st.get_text(2),        st.get_text(3),
            st.get_text(4),        st.get_text(5),       st.get_opt_text(6),    st.get_opt_text(7),
            st.get_opt_text(8),    st.get_opt_text(9),   st.get_opt_double(10), st.get_opt_double(11),
            st.get_opt_double(12), st.get_opt_text(13),  st.get_opt_int(14),    st.get_opt_text(15),
            st.get_opt_text(16),   st.get_text(17),      st.get_opt_text(18)};
      });
}

// The position adds sides that begin with "B" and subtracts all others: Buy 100, Buy to Cover 20
// and Sell 30 give 90. The held fill is not in that sum, because it is no row of raw_executions
// until it is booked. An account and ticker without fills give 0.
std::vector<schemas::PossibleDuplicateReview> list_possible_duplicate_reviews(const db::Database& db,
                                                                              std::optional<int64_t> account_id) {
  return read_list<schemas::PossibleDuplicateReview>(
      db, kSelectPossibleDuplicates, account_id, [](const db::Statement& st) {
        // Column 16 is the held fill's own date precision, taken from its payload, and is null
        // when the payload is not a JSON object. Columns 17 to 24 describe the existing fill and
        // are all null when the item links to none, so they are read as optional. The position in
        // column 25 always has a value.
        return schemas::PossibleDuplicateReview{
            st.get_int(0),         st.get_int(1),         st.get_text(2),        st.get_text(3),
            st.get_opt_text(4),    st.get_opt_text(5),    st.get_opt_text(6),    st.get_opt_double(7),
            st.get_opt_double(8),  st.get_opt_double(9),  st.get_opt_text(10),   st.get_opt_text(11),
            st.get_opt_int(12),    st.get_opt_int(13),    st.get_opt_text(14),   st.get_text(15),
            st.get_opt_text(16),   st.get_opt_text(17),   st.get_opt_double(18), st.get_opt_double(19),
            st.get_opt_double(20), st.get_opt_text(21),   st.get_opt_text(22),   st.get_opt_text(23),
            st.get_opt_text(24),   st.get_double(25)};
      });
}

}  // namespace lw::repair
