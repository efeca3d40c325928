// Re-timing of fills whose stored clock time was read in the wrong zone. The broker's own
// wall-clock value is kept and always used as the input, so running again with another zone
// gives what a first run with that zone would have given.

#include <map>
#include <set>

#include "app/errors.hpp"
#include "app/services/matching.hpp"
#include "app/services/repair.hpp"
#include "app/services/timezones.hpp"
#include "app/text.hpp"

namespace lw::repair {

namespace {

// Empty filters select everything.
constexpr std::string_view kSelectFillsToRetime = R"sql(
  SELECT raw_execution_id, account_id, ticker, source_execution_datetime, execution_datetime
  FROM raw_executions
  WHERE (?1 IS NULL OR account_id = ?1)
    AND (?2 IS NULL OR ?2 = '' OR source = ?2)
    AND (?3 IS NULL OR ?3 = '' OR source_type = ?3)
  ORDER BY account_id, ticker, raw_execution_id)sql";

// The CASE fills the kept broker value only where it is null or empty, so a later run cannot
// replace it with a converted time. ?4 goes into two columns, which keeps execution_datetime and
// execution_datetime_et equal.
constexpr std::string_view kUpdateFillTimes = R"sql(
  UPDATE raw_executions
  SET source_execution_datetime = CASE WHEN source_execution_datetime IS NULL OR source_execution_datetime = ''
                                       THEN ?2 ELSE source_execution_datetime END,
      execution_timezone = ?3, execution_datetime = ?4, execution_datetime_et = ?4, execution_datetime_utc = ?5,
      trade_day = ?6
  WHERE raw_execution_id = ?1)sql";

struct FillTime {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string ticker;
  // The kept broker time if there is one, otherwise the current execution_datetime.
  std::string input;
};

// Null and empty both mean "no filter", the same reading the select gives its parameters.
bool given(const std::optional<std::string>& filter) { return filter && !filter->empty(); }

}  // namespace

// Works in three passes inside one transaction: read the chosen fills, re-time them, then rebuild
// the trades they touch. The commit comes after the last rebuild, so new times and rebuilt trades
// are stored together.
schemas::NormalizeTimesResult normalize_existing_execution_times(const db::Database& db,
                                                                 const NormalizeTimesOptions& options) {
  schemas::NormalizeTimesResult result;
  // Both zones are checked before the database is opened.
  result.assumed_timezone = validate_timezone(options.assumed_timezone);
  const std::string_view target = trim(options.target_timezone);
  result.target_timezone = validate_timezone(target.empty() ? kDefaultTargetTimezone : target);

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // The rows are collected first, so the select is finished before the first update changes the
  // columns it reads.
  std::vector<FillTime> fills;
  {
    db::Statement st = conn.prepare(kSelectFillsToRetime);
    st.bind_all(options.account_id, options.source, options.source_type);
    while (st.step()) {
      const auto kept = st.get_opt_text(3);
      const bool has_kept = kept && !trim(*kept).empty();
      fills.push_back({st.get_int(0), st.get_int(1), st.get_text(2), has_kept ? *kept : st.get_text(4)});
    }
  }

  std::map<int64_t, std::set<std::string>> affected;
  {
    db::Statement update = conn.prepare(kUpdateFillTimes);
    for (const FillTime& f : fills) {
      NormalizedTimestamp n;
      try {
        n = normalize_execution_datetime(f.input, result.assumed_timezone, result.target_timezone);
      } catch (const RequestError&) {
        // A skipped fill is neither counted nor added to the affected accounts, so it alone does
        // not trigger a rebuild.
        continue;  // a value no reader understands is left as it is
      }
      update.run_with(f.id, n.source_datetime, result.assumed_timezone, n.eastern_datetime, n.utc_datetime,
                      n.trade_day);
      ++result.updated_raw_executions;
      // Upper case makes "abc" and "ABC" one entry, and the set keeps a ticker with many fills
      // from being rebuilt more than once.
      affected[f.account_id].insert(to_upper(f.ticker));
    }
  }

  std::set<std::string> all_tickers;
  // One rebuild per account, limited to that account's own tickers. The merged set lists a ticker
  // held in two accounts once in the result.
  for (const auto& [account_id, tickers] : affected) {
    result.affected_accounts.push_back(account_id);
    all_tickers.insert(tickers.begin(), tickers.end());
    // Without the rebuild option the affected accounts and tickers are still reported, but the
    // trades are left as they were.
    if (options.rebuild) {
      const matching::RebuildResult rebuilt = matching::rebuild_assignments_for_account_tickers(
          conn, account_id, std::vector<std::string>(tickers.begin(), tickers.end()), /*preserve_closed=*/false);
      result.rebuilt_trades += rebuilt.trades;
      result.rebuilt_assignments += rebuilt.assignments;
    }
  }
  result.affected_tickers.assign(all_tickers.begin(), all_tickers.end());
  tx.commit();

  // The source type, being the narrower filter, names the fills when both filters are given.
  const std::string label = given(options.source_type) ? *options.source_type
                            : given(options.source)    ? *options.source
                                                       : std::string("selected executions");
  result.message = "Normalized " + std::to_string(result.updated_raw_executions) + " " + label +
                   " raw execution(s) from " + result.assumed_timezone + " to " + result.target_timezone +
                   ". Rebuilt " + std::to_string(result.rebuilt_trades) + " trades and " +
                   std::to_string(result.rebuilt_assignments) + " assignments.";
  return result;
}

}  // namespace lw::repair
