/*
 * Derives equity, risk budget and return figures from stored account settings, dated adjustments
 * and trade results each time they are asked for. Every trade is first reduced to dated realized
 * amounts and a few open-position sums; one function turns those totals into an account's row, and
 * another merges the rows into a portfolio return. The batch path groups a finished trade list by
 * account, while the streaming path feeds trades one by one into the same totals, so both end in
 * the same formulas. Rows must exist before a portfolio return, which reuses their sums. Dates are
 * compared as text throughout, which orders them correctly only in ISO form.
 */
#include "app/services/account_values.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "app/services/known_ids.hpp"
#include "app/services/risk_limits.hpp"
#include "app/services/trades.hpp"

namespace lw::account_values {

namespace {

constexpr const char* kAccountNotFound = "Account not found";
constexpr const char* kBadSizingMode = "Sizing equity mode must be realized or mark_to_market.";
constexpr const char* kBadRoundingMode = "Rounding mode is invalid.";
constexpr const char* kAmountRequired = "Adjustment amount is required.";
constexpr const char* kAdjustmentDeleted = "Account adjustment deleted.";

constexpr std::string_view kStatusOpen = "Open";
constexpr std::string_view kModeMarkToMarket = "mark_to_market";

// Accounts with their settings row, if any. The WHERE and ORDER BY come from the callers below.
constexpr std::string_view kSelectAccountSettings = R"sql(
  SELECT a.account_id, a.name AS account_name, COALESCE(a.display_name, a.name) AS account_display_name,
         s.account_id AS settings_account_id, s.starting_value, s.starting_date, s.sizing_equity_mode,
         s.default_risk_pct, s.default_risk_dollars, s.max_risk_pct, s.max_total_open_risk_pct,
         s.max_position_size_pct, s.rounding_mode, s.trading_style, s.streak_caution, s.streak_cooldown,
         s.r_window, s.cool_r, s.clear_r, s.created_at, s.updated_at
  FROM accounts a
  LEFT JOIN account_equity_settings s ON s.account_id = a.account_id)sql";

constexpr std::string_view kWhereOneAccount = " WHERE a.account_id = ?";

// The numbered parameter is used twice but bound once; null drops the account filter and leaves
// all active accounts. The order set here becomes the order of the summary rows.
constexpr std::string_view kWhereActiveAccounts = R"sql(
  WHERE a.is_active = 1 AND (?1 IS NULL OR a.account_id = ?1)
  ORDER BY COALESCE(a.display_name, a.name), a.name)sql";

// Columns missing from the update list, such as created_at and the streak fields, keep their
// stored values on a conflict. A new setting must be added to the column list, the placeholders,
// the update list and the argument list of the call that runs this.
constexpr std::string_view kUpsertSettings = R"sql(
  INSERT INTO account_equity_settings
    (account_id, starting_value, starting_date, sizing_equity_mode, default_risk_pct, default_risk_dollars,
     max_risk_pct, max_total_open_risk_pct, max_position_size_pct, rounding_mode, updated_at)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)
  ON CONFLICT(account_id) DO UPDATE SET
    starting_value = excluded.starting_value,
    starting_date = excluded.starting_date,
    sizing_equity_mode = excluded.sizing_equity_mode,
    default_risk_pct = excluded.default_risk_pct,
    default_risk_dollars = excluded.default_risk_dollars,
    max_risk_pct = excluded.max_risk_pct,
    max_total_open_risk_pct = excluded.max_total_open_risk_pct,
    max_position_size_pct = excluded.max_position_size_pct,
    rounding_mode = excluded.rounding_mode,
    updated_at = CURRENT_TIMESTAMP)sql";

constexpr std::string_view kSelectAdjustments = R"sql(
  SELECT v.adjustment_id, v.account_id, v.adjustment_date, v.adjustment_type, v.amount, v.notes, v.created_at,
         v.updated_at, a.name AS account_name, COALESCE(a.display_name, a.name) AS account_display_name
  FROM account_value_adjustments v
  JOIN accounts a ON a.account_id = v.account_id)sql";

// The id breaks ties between adjustments of the same day, so their order does not vary from one
// read to the next.
constexpr std::string_view kWhereAdjustmentAccount = R"sql(
  WHERE (?1 IS NULL OR v.account_id = ?1)
  ORDER BY v.adjustment_date DESC, v.adjustment_id DESC)sql";

constexpr std::string_view kWhereAdjustmentId = " WHERE v.adjustment_id = ?";

constexpr std::string_view kInsertAdjustment = R"sql(
  INSERT INTO account_value_adjustments (account_id, adjustment_date, adjustment_type, amount, notes, updated_at)
  VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP))sql";

// Joins the two parts with nothing in between, so a tail has to begin with a space or a line
// break, as the clauses above do.
std::string sql_of(std::string_view head, std::string_view tail) {
  std::string sql(head);
  sql += tail;
  return sql;
}

// The settings of the current row of kSelectAccountSettings; the defaults when it has none.
AccountEquitySettings read_settings(const db::Statement& st) {
  AccountEquitySettings s;
  s.account_id = st.get_int("account_id");
  s.account_name = st.get_text("account_name");
  s.account_display_name = st.get_text("account_display_name");
  // This column comes from the joined settings table, so it is null when the account has no
  // settings row. The early return then leaves the struct's own initial values; the fallbacks
  // below serve only a row that exists but has null columns.
  if (st.is_null("settings_account_id")) return s;
  s.starting_value = st.get_opt_double("starting_value").value_or(kDefaultStartingValue);
  s.starting_date = st.get_opt_text("starting_date");
  s.sizing_equity_mode = st.get_opt_text("sizing_equity_mode").value_or("realized");
  s.default_risk_pct = st.get_opt_double("default_risk_pct").value_or(kDefaultRiskPct);
  // Stays null when unset, because null has a meaning here: the default trade risk is then
  // computed from the percentage.
  s.default_risk_dollars = st.get_opt_double("default_risk_dollars");
  s.max_risk_pct = st.get_opt_double("max_risk_pct").value_or(kDefaultMaxRiskPct);
  s.max_total_open_risk_pct = st.get_opt_double("max_total_open_risk_pct").value_or(kDefaultMaxTotalOpenRiskPct);
  s.max_position_size_pct = st.get_opt_double("max_position_size_pct");
  s.rounding_mode = st.get_opt_text("rounding_mode").value_or("whole");
  s.trading_style = st.get_opt_text("trading_style").value_or("custom");
  s.streak_caution = st.get_opt_int("streak_caution");
  s.streak_cooldown = st.get_opt_int("streak_cooldown");
  s.r_window = st.get_opt_int("r_window");
  s.cool_r = st.get_opt_double("cool_r");
  s.clear_r = st.get_opt_double("clear_r");
  s.created_at = st.get_opt_text("created_at");
  s.updated_at = st.get_opt_text("updated_at");
  return s;
}

AccountValueAdjustment read_adjustment(const db::Statement& st) {
  AccountValueAdjustment a;
  a.adjustment_id = st.get_int("adjustment_id");
  a.account_id = st.get_int("account_id");
  a.adjustment_date = st.get_text("adjustment_date");
  a.adjustment_type = st.get_text("adjustment_type");
  a.amount = st.get_double("amount");
  a.notes = st.get_opt_text("notes");
  a.created_at = st.get_opt_text("created_at");
  a.updated_at = st.get_opt_text("updated_at");
  a.account_name = st.get_text("account_name");
  a.account_display_name = st.get_text("account_display_name");
  return a;
}

std::vector<AccountValueAdjustment> read_adjustments(db::Connection& conn, std::optional<int64_t> account_id) {
  auto st = conn.prepare(sql_of(kSelectAdjustments, kWhereAdjustmentAccount));
  st.bind_all(account_id);
  std::vector<AccountValueAdjustment> out;
  while (st.step()) out.push_back(read_adjustment(st));
  return out;
}

// A null or non-finite number reads as the default.
double number_or(const std::optional<double>& value, double fallback) {
  // Zero is finite and therefore kept, so a caller can store a risk percentage of 0 without
  // getting the default back.
  return value && std::isfinite(*value) ? *value : fallback;
}
// For columns where absence matters: a NaN or infinite input is stored as null and not as some
// number.
std::optional<double> number_or_null(const std::optional<double>& value) {
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

// An empty starting date is no starting date.
std::optional<std::string> start_of(const std::optional<std::string>& starting_date) {
  if (starting_date && !starting_date->empty()) return starting_date;
  return std::nullopt;
}

// Keeps the adjustments dated on or after the start, in their given order; without a start it
// keeps them all. inputs_from_events does not filter adjustments itself, so this has to run first.
std::vector<AccountValueAdjustment> adjustments_from(const std::vector<AccountValueAdjustment>& adjustments,
                                                     const std::optional<std::string>& start) {
  std::vector<AccountValueAdjustment> kept;
  for (const auto& a : adjustments) {
    // With a start of 2024-03-01, an entry of 2024-03-01 stays and one of 2024-02-29 goes. An
    // empty date sorts before every real date and goes too.
    if (!start || a.adjustment_date >= *start) kept.push_back(a);
  }
  return kept;
}

std::vector<DatedAmount> events_of(std::span<const TradeSummary* const> trades) {
  std::vector<DatedAmount> events;
  for (const TradeSummary* t : trades) {
    auto more = realized_events(*t);
    events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return events;
}

// Example: a starting value of 10000 on 2024-01-10 and an adjustment of 2000 on 2024-02-01 give
// base 0 and two flows, 10000 and 2000. Without the starting date the base is 10000 and the 2000
// is the only flow.
ReturnInputs inputs_from_events(double starting_value, const std::optional<std::string>& start,
                                const std::vector<AccountValueAdjustment>& adjustments,
                                const std::vector<DatedAmount>& all_events) {
  ReturnInputs in;
  if (start) {
    in.flows.push_back({*start, starting_value});
  } else {
    in.base = starting_value;
  }
  for (const auto& a : adjustments) in.flows.push_back({a.adjustment_date, a.amount});
  for (const auto& e : all_events) {
    // Without a start, undated events pass as well: they count in the realized total, although the
    // time-weighted return skips them.
    if (!start || e.date >= *start) in.events.push_back(e);
  }
  return in;
}

// Adds up the amounts of each day in ascending date order, which the sweep in time_weighted_return
// relies on. Flows of +500 and -200 on one day become a single +300, so they open one sub-period
// and not two.
std::map<std::string, double> sum_by_date(const std::vector<DatedAmount>& amounts) {
  std::map<std::string, double> out;
  for (const auto& a : amounts) {
    if (!a.date.empty()) out[a.date] += a.amount;
  }
  return out;
}

// Turns "2024-03-05T14:30" into "2024-03-05"; shorter text, also empty text, comes back whole. The
// result is a view into the argument, so callers copy it into a string before keeping it.
std::string_view date_part(std::string_view datetime) { return datetime.substr(0, 10); }

// Copies each item into its account's group, keeping the input order inside the group.
template <typename T>
std::unordered_map<int64_t, std::vector<T>> group_by_account(const std::vector<T>& items) {
  std::unordered_map<int64_t, std::vector<T>> out;
  for (const auto& item : items) out[item.account_id].push_back(item);
  return out;
}

// Stores pointers into the given vector, which must therefore outlive the result and must not grow
// or be reordered while the result is in use.
std::unordered_map<int64_t, std::vector<const TradeSummary*>> trades_by_account(
    const std::vector<TradeSummary>& trades) {
  std::unordered_map<int64_t, std::vector<const TradeSummary*>> out;
  for (const auto& t : trades) out[t.account_id].push_back(&t);
  return out;
}

// Runs several queries but opens no transaction itself; the caller's transaction is what makes
// them see one state of the database. Trades of accounts that are not selected get grouped but are
// never looked up.
std::vector<AccountRiskSummary> risk_summary_on(db::Connection& conn, std::optional<int64_t> account_id,
                                                const std::vector<TradeSummary>& trades) {
  std::vector<AccountEquitySettings> accounts;
  {
    // The statement lives only in this block, so it is gone before the next queries run on the
    // same connection.
    auto st = conn.prepare(sql_of(kSelectAccountSettings, kWhereActiveAccounts));
    st.bind_all(account_id);
    while (st.step()) accounts.push_back(read_settings(st));
  }
  const auto adjustments = group_by_account(read_adjustments(conn, account_id));
  const auto limits = group_by_account(risk_limits::list_account_risk_limits(conn, account_id));
  const auto trades_of = trades_by_account(trades);
  // Read once, so that all rows are measured to the same day even if midnight passes during the
  // loop.
  const std::string today = local_clock::today();

  // These are static because find_or returns a reference to its fallback, which must still exist
  // after the lambda returns.
  static const std::vector<AccountValueAdjustment> kNoAdjustments;
  static const std::vector<AccountRiskLimit> kNoLimits;
  static const std::vector<const TradeSummary*> kNoTrades;
  auto find_or = [](const auto& map, int64_t id, const auto& fallback) -> const auto& {
    auto it = map.find(id);
    return it == map.end() ? fallback : it->second;
  };

  std::vector<AccountRiskSummary> rows;
  rows.reserve(accounts.size());
  for (const auto& settings : accounts) {
    rows.push_back(build_account_risk_summary(settings, find_or(adjustments, settings.account_id, kNoAdjustments),
                                              find_or(trades_of, settings.account_id, kNoTrades),
                                              find_or(limits, settings.account_id, kNoLimits), today));
  }
  return rows;
}

}  // namespace

// ---- pure computations ----

std::vector<DatedAmount> realized_events(const TradeSummary& trade) {
  // Example: an exit of +100 filled on 2024-03-05 and an undated exit of +40 on a trade closed on
  // 2024-03-08 give two events, 100 on 2024-03-05 and 40 on 2024-03-08.
  std::vector<DatedAmount> events;
  double undated = 0;
  for (const auto& exit : trade.scale_out_assignments) {
    // An assignment without a realized figure adds nothing, which is different from one with a
    // figure of 0: that one still produces an event when it has a date.
    if (!exit.realized_pl) continue;
    const std::string date = exit.execution_datetime ? std::string(date_part(*exit.execution_datetime)) : "";
    if (date.empty()) {
      undated += *exit.realized_pl;
    } else {
      events.push_back({date, *exit.realized_pl});
    }
  }
  std::string fallback;
  if (trade.close_datetime && !trade.close_datetime->empty()) {
    fallback = date_part(*trade.close_datetime);
  } else {
    fallback = date_part(trade.open_datetime);
  }
  // The trade's own total is used only when the exits yielded neither a dated event nor an undated
  // sum. Adding it next to exit amounts would count the same profit twice.
  if (events.empty() && undated == 0) {
    if (trade.realized_pl != 0) events.push_back({fallback, trade.realized_pl});
  } else if (undated != 0) {
    events.push_back({fallback, undated});
  }
  return events;
}

// Flattens the trades into events and treats an empty starting date as none, then leaves the split
// into base, flows and events to inputs_from_events.
ReturnInputs return_inputs(double starting_value, const std::optional<std::string>& starting_date,
                           const std::vector<AccountValueAdjustment>& adjustments,
                           std::span<const TradeSummary* const> trades) {
  return inputs_from_events(starting_value, start_of(starting_date), adjustments, events_of(trades));
}

namespace {

// A sub-period's growth factor. An end value below zero counts as zero: the account cannot lose more
// than all of it, and two negative factors must not multiply into a gain. Once a factor is 0 the
// chained return stays at -100 %.
double sub_period_factor(double value_at_start, double value_at_end) {
  // Callers check that the starting value is above 0, so the division is defined. From 1000 to
  // 1100 the factor is 1.1; from 1000 to -200 it is 0.
  return std::max(value_at_end, 0.0) / value_at_start;
}

}  // namespace

// Example: base 1000, an event of +100 in January, a flow of +900 on 1 February and an event of
// +200 later that month. The first sub-period gives 1100 / 1000 = 1.1, the second starts at 2000
// and gives 2200 / 2000 = 1.1, so the result is 1.1 * 1.1 - 1 = 0.21. The deposit itself earns
// nothing.
std::optional<double> time_weighted_return(double base, const std::vector<DatedAmount>& flows,
                                           const std::vector<DatedAmount>& events, std::string_view end_date) {
  const auto flow_by_date = sum_by_date(flows);
  const auto event_by_date = sum_by_date(events);

  double factor = 1;
  double value_at_start = base;
  // Tells a return of exactly 0 apart from the case where no sub-period could be measured.
  bool used = false;
  // Each sub-period takes the events from its opening boundary (inclusive) up to the next one
  // (exclusive), so one ascending sweep over the events serves every sub-period.
  auto next_event = event_by_date.begin();
  for (const auto& [boundary, flow] : flow_by_date) {
    double value_at_end = value_at_start;
    for (; next_event != event_by_date.end() && next_event->first < boundary; ++next_event) {
      value_at_end += next_event->second;
    }
    // With a starting date the base is 0, so the stretch before the first flow is passed over here
    // and measuring begins with the starting value.
    if (value_at_start > 0) {
      factor *= sub_period_factor(value_at_start, value_at_end);
      used = true;
    }
    // The flow is added after the factor is taken, so paying money in or out never looks like a
    // gain or loss. This also runs for a skipped sub-period: a value of -500 with a flow of 1500
    // lets the next one start at 1000.
    value_at_start = value_at_end + flow;
  }
  double value_at_end = value_at_start;
  // No flow closes the last sub-period, so the end date bounds it, and here the boundary day
  // itself is included.
  for (; next_event != event_by_date.end() && next_event->first <= end_date; ++next_event) {
    value_at_end += next_event->second;
  }
  if (value_at_start > 0) {
    factor *= sub_period_factor(value_at_start, value_at_end);
    used = true;
  }
  if (!used) return std::nullopt;
  return factor - 1;
}

AccountTradeTotals::AccountTradeTotals(const std::string& today) : new_risk(today) {}

// Realized events and new risk are taken from every trade, because an open trade may already have
// partial exits and a closed one may have been opened in a current period. What follows the status
// check concerns open trades only.
void AccountTradeTotals::add(const TradeSummary& trade) {
  auto more = realized_events(trade);
  events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  new_risk.add(trade);
  if (trade.status != kStatusOpen) return;
  ++open_trade_count;
  // The realized part is subtracted because the realized value of the account already contains it;
  // the mark-to-market value adds the two. A current P/L of 300 with 120 realized adds 180. A
  // trade without a current figure adds nothing.
  if (trade.now_pl_dollars) open_unrealized_pl += *trade.now_pl_dollars - trade.realized_pl;
  // The risk to the working stop, or the trade's open risk when no stop figure is known.
  std::optional<double> risk = trade.current_risk_to_stop_dollars;
  // A stop figure of exactly 0 is treated like a missing one: 0 with an open risk of 250 adds 250.
  // If both figures are missing, the trade still counts as open but adds no risk.
  if (!risk || *risk == 0) risk = trade.current_open_risk;
  current_open_risk_dollars += risk.value_or(0);
}

// Only feeds the totals and hands over, so that a row built from a list and one built from a
// stream share every formula.
AccountRiskSummary build_account_risk_summary(const AccountEquitySettings& settings,
                                              const std::vector<AccountValueAdjustment>& adjustments,
                                              std::span<const TradeSummary* const> trades,
                                              const std::vector<AccountRiskLimit>& limits, const std::string& today) {
  AccountTradeTotals totals(today);
  for (const TradeSummary* t : trades) totals.add(*t);
  return account_risk_summary_of(settings, adjustments, totals, limits, today);
}

AccountRiskSummary account_risk_summary_of(const AccountEquitySettings& settings,
                                           const std::vector<AccountValueAdjustment>& adjustments,
                                           const AccountTradeTotals& totals,
                                           const std::vector<AccountRiskLimit>& limits, const std::string& today) {
  AccountRiskSummary row;
  // The row type derives from the settings type, so this assignment copies the settings fields and
  // leaves the computed ones at their initial values.
  static_cast<AccountEquitySettings&>(row) = settings;

  const auto start = start_of(settings.starting_date);
  const auto kept = adjustments_from(adjustments, start);
  // Kept apart from the filtered events in the inputs: the totals and returns use the filtered
  // ones, the limits further down use all of them.
  const auto& all_events = totals.events;
  const ReturnInputs inputs = inputs_from_events(settings.starting_value, start, kept, all_events);

  for (const auto& a : kept) row.manual_adjustments_total += a.amount;
  for (const auto& e : inputs.events) row.realized_pl_since_start += e.amount;

  row.open_trade_count = totals.open_trade_count;
  row.open_unrealized_pl = totals.open_unrealized_pl;
  row.current_open_risk_dollars = totals.current_open_risk_dollars;

  // Example: a starting value of 10000, adjustments of 500 and a realized loss of 300 give 10200;
  // an open profit of 150 makes the mark-to-market value 10350.
  row.estimated_value_realized = settings.starting_value + row.manual_adjustments_total + row.realized_pl_since_start;
  row.estimated_value_mark_to_market = row.estimated_value_realized + row.open_unrealized_pl;
  // Any mode other than mark-to-market sizes from the realized value.
  row.sizing_equity_value = settings.sizing_equity_mode == kModeMarkToMarket ? row.estimated_value_mark_to_market
                                                                             : row.estimated_value_realized;
  const double equity = row.sizing_equity_value;
  // A fixed dollar amount wins over the percentage, even when it is 0. Percentages are in percent
  // units: 0.5 on an equity of 20000 gives 100.
  row.default_trade_risk_dollars =
      settings.default_risk_dollars ? *settings.default_risk_dollars : equity * settings.default_risk_pct / 100;
  row.max_trade_risk_dollars = equity * settings.max_risk_pct / 100;
  row.max_total_open_risk_dollars = equity * settings.max_total_open_risk_pct / 100;
  // With a cap of 0 the remaining budget keeps its initial value. Otherwise it may go negative:
  // equity 10000 at 4 percent caps open risk at 400, and an open risk of 550 leaves -150.
  if (row.max_total_open_risk_dollars != 0) {
    row.risk_budget_remaining_dollars = row.max_total_open_risk_dollars - row.current_open_risk_dollars;
  }

  row.twr_return = time_weighted_return(inputs.base, inputs.flows, inputs.events, today);
  // A fraction of the starting value alone, so 500 on 10000 is 0.05 whatever was paid in later. A
  // starting value of 0 would divide by zero, so the field is left as it is.
  if (settings.starting_value != 0) row.simple_return = row.realized_pl_since_start / settings.starting_value;

  // Limits measure every realized event, also those before the starting date: a loss stays a loss
  // for the period it falls in.
  row.risk_limits = risk_limits::compute_limit_states(limits, all_events, totals.new_risk,
                                                      row.default_trade_risk_dollars, row.sizing_equity_value, today);
  return row;
}

namespace {

// The combined return, each account's realized events given by `events_of_account` (null for an
// account without any).
template <typename EventsOf>
PortfolioReturn combine_with(const std::vector<AccountRiskSummary>& summaries,
                             const std::vector<AccountValueAdjustment>& adjustments, EventsOf events_of_account,
                             const std::string& today) {
  PortfolioReturn out;
  if (summaries.empty()) return out;

  const auto adjustments_of = group_by_account(adjustments);
  ReturnInputs combined;
  // Each account is cut at its own starting date before its inputs are merged, since one common
  // date would drop or add events of the others.
  for (const auto& s : summaries) {
    out.starting_value += s.starting_value;
    out.net_pl += s.realized_pl_since_start;
    const auto start = start_of(s.starting_date);
    std::vector<AccountValueAdjustment> kept;
    if (auto it = adjustments_of.find(s.account_id); it != adjustments_of.end()) kept = adjustments_from(it->second, start);
    static const std::vector<DatedAmount> kNoEvents;
    const std::vector<DatedAmount>* events = events_of_account(s.account_id);
    const ReturnInputs in = inputs_from_events(s.starting_value, start, kept, events ? *events : kNoEvents);
    // Example: one account has 5000 and no starting date, another has 3000 starting on 2024-02-01.
    // The base is 5000 and the 3000 arrives as a flow, so the second account joining is not taken
    // for a gain.
    combined.base += in.base;
    combined.flows.insert(combined.flows.end(), in.flows.begin(), in.flows.end());
    combined.events.insert(combined.events.end(), in.events.begin(), in.events.end());
  }
  // A single account reuses the figure already in its row. Several are chained over their summed
  // values, so larger accounts weigh more than in an average of the separate returns.
  out.twr_return = summaries.size() == 1
                       ? summaries.front().twr_return
                       : time_weighted_return(combined.base, combined.flows, combined.events, today);
  if (out.starting_value != 0) out.simple_return = out.net_pl / out.starting_value;
  return out;
}

}  // namespace

PortfolioReturn combine_portfolio_return(const std::vector<AccountRiskSummary>& summaries,
                                         const std::vector<AccountValueAdjustment>& adjustments,
                                         const std::vector<TradeSummary>& trades, const std::string& today) {
  if (summaries.empty()) return {};
  // Filled completely before combine_with runs, because the lambda below hands out pointers to the
  // vectors stored in it.
  std::unordered_map<int64_t, std::vector<DatedAmount>> events_by_account;
  for (const auto& [account_id, trades_of] : trades_by_account(trades)) {
    events_by_account.emplace(account_id, events_of(trades_of));
  }
  return combine_with(
      summaries, adjustments,
      [&](int64_t account_id) -> const std::vector<DatedAmount>* {
        const auto it = events_by_account.find(account_id);
        return it == events_by_account.end() ? nullptr : &it->second;
      },
      today);
}

// ---- settings and adjustments ----

AccountEquitySettings account_equity_settings(db::Connection& conn, int64_t account_id) {
  auto st = conn.prepare(sql_of(kSelectAccountSettings, kWhereOneAccount));
  st.bind_all(account_id);
  // The settings are left-joined, so an account without any still yields a row; no row means that
  // the account itself does not exist. Inactive accounts are found here too.
  if (!st.step()) throw RequestError(kAccountNotFound);
  return read_settings(st);
}

AccountEquitySettings account_equity_settings(const db::Database& db, int64_t account_id) {
  db::Connection conn = db.connect();
  return account_equity_settings(conn, account_id);
}

AccountEquitySettings upsert_account_equity_settings(const db::Database& db, int64_t account_id,
                                                     const EquitySettingsIn& payload) {
  // An empty mode or rounding text selects the default. Both are checked before a connection is
  // opened, so bad input never reaches the database.
  const std::string mode = payload.sizing_equity_mode.empty() ? "realized" : payload.sizing_equity_mode;
  if (mode != "realized" && mode != kModeMarkToMarket) throw RequestError(kBadSizingMode);
  const std::string rounding = payload.rounding_mode.empty() ? "whole" : payload.rounding_mode;
  if (rounding != "whole" && rounding != "nearest_5" && rounding != "nearest_10" && rounding != "none") {
    throw RequestError(kBadRoundingMode);
  }
  std::optional<std::string> starting_date = payload.starting_date;
  // Stored as null, so the database holds a single form of "no starting date".
  if (starting_date && starting_date->empty()) starting_date.reset();

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // Checked inside the write transaction, so the account cannot disappear between this check and
  // the write.
  if (!known_ids::account_exists(conn, account_id)) throw RequestError(kAccountNotFound);
  conn.execute(kUpsertSettings, account_id, number_or(payload.starting_value, kDefaultStartingValue), starting_date,
               mode, number_or(payload.default_risk_pct, kDefaultRiskPct),
               number_or_null(payload.default_risk_dollars), number_or(payload.max_risk_pct, kDefaultMaxRiskPct),
               number_or(payload.max_total_open_risk_pct, kDefaultMaxTotalOpenRiskPct),
               number_or_null(payload.max_position_size_pct), rounding);
  tx.commit();
  // Read back and not built from the payload, so the answer includes the fields this write leaves
  // alone and the timestamp set by the database.
  return account_equity_settings(conn, account_id);
}

std::vector<AccountValueAdjustment> list_account_value_adjustments(const db::Database& db,
                                                                   std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  return read_adjustments(conn, account_id);
}

AccountValueAdjustment create_account_value_adjustment(const db::Database& db, const NewAdjustment& payload) {
  // Negative amounts and 0 pass, so a withdrawal is an adjustment with a minus sign. NaN and
  // infinity are refused because they would spoil every sum the amount enters.
  if (!payload.amount || !std::isfinite(*payload.amount)) throw RequestError(kAmountRequired);

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  if (!known_ids::account_exists(conn, payload.account_id)) throw RequestError(kAccountNotFound);
  const std::string date = payload.adjustment_date.empty() ? local_clock::today() : payload.adjustment_date;
  const std::string type = payload.adjustment_type.empty() ? "Adjustment" : payload.adjustment_type;
  conn.execute(kInsertAdjustment, payload.account_id, date, type, *payload.amount, payload.notes);
  // Must be read before anything else is inserted on this connection, since it reports the latest
  // insert only.
  const int64_t adjustment_id = conn.last_insert_rowid();
  tx.commit();

  // Reads the row again through the join to get the account names and the stored timestamps, which
  // the payload does not have.
  auto st = conn.prepare(sql_of(kSelectAdjustments, kWhereAdjustmentId));
  st.bind_all(adjustment_id);
  st.step();
  return read_adjustment(st);
}

AdjustmentDeleteResult delete_account_value_adjustment(const db::Database& db, int64_t adjustment_id) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  conn.execute("DELETE FROM account_value_adjustments WHERE adjustment_id = ?", adjustment_id);
  tx.commit();
  return {adjustment_id, kAdjustmentDeleted};
}

// ---- summaries and returns ----

std::vector<AccountRiskSummary> account_risk_summary(const db::Database& db, std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  // Holds the trades, settings, adjustments and limits to one state of the database, so that a
  // write in between cannot give a row trades from one moment and adjustments from another.
  db::Transaction snapshot(conn, db::TxnMode::Deferred);
  const auto trades = trades::trade_summaries(conn, {account_id, std::nullopt, std::nullopt});
  auto rows = risk_summary_on(conn, account_id, trades);
  snapshot.commit();
  return rows;
}

std::vector<AccountRiskSummary> account_risk_summary(const db::Database& db, std::optional<int64_t> account_id,
                                                     const std::vector<TradeSummary>& trades) {
  db::Connection conn = db.connect();
  // Covers only what is read here; the given trades may have been read earlier.
  db::Transaction snapshot(conn, db::TxnMode::Deferred);
  auto rows = risk_summary_on(conn, account_id, trades);
  snapshot.commit();
  return rows;
}

std::vector<AccountRiskSummary> account_risk_summary(db::Connection& conn, std::optional<int64_t> account_id,
                                                     const std::vector<TradeSummary>& trades) {
  return risk_summary_on(conn, account_id, trades);
}

PortfolioReturn portfolio_return(const db::Database& db, std::optional<int64_t> account_id) {
  return portfolio_return(db, account_id, trades::trade_summaries(db, {account_id, std::nullopt, std::nullopt}));
}

PortfolioReturn portfolio_return(const db::Database& db, std::optional<int64_t> account_id,
                                 const std::vector<TradeSummary>& trades) {
  // The rows are computed from the same trades that are passed on, so their realized totals match
  // the events of the combined return.
  return portfolio_return(db, account_id, trades, account_risk_summary(db, account_id, trades));
}

PortfolioReturn portfolio_return(const db::Database& db, std::optional<int64_t> account_id,
                                 const std::vector<TradeSummary>& trades,
                                 const std::vector<AccountRiskSummary>& summaries) {
  db::Connection conn = db.connect();
  return portfolio_return(conn, account_id, trades, summaries);
}

PortfolioReturn portfolio_return(db::Connection& conn, std::optional<int64_t> account_id,
                                 const std::vector<TradeSummary>& trades,
                                 const std::vector<AccountRiskSummary>& summaries) {
  // The adjustments may include those of inactive accounts; they have no summary and so are never
  // looked up.
  return combine_portfolio_return(summaries, read_adjustments(conn, account_id), trades, local_clock::today());
}

// ---- the tally fed while the summaries stream ----

AccountRiskTally::AccountRiskTally(db::Connection& conn, std::optional<int64_t> account_id)
    : m_today(local_clock::today()) {
  {
    auto st = conn.prepare(sql_of(kSelectAccountSettings, kWhereActiveAccounts));
    st.bind_all(account_id);
    while (st.step()) m_accounts.push_back(read_settings(st));
  }
  m_adjustments = read_adjustments(conn, account_id);
  m_limits = risk_limits::list_account_risk_limits(conn, account_id);
  m_totals.reserve(m_accounts.size());
  // Totals stay in account order, while the index is sorted by id and carries each original
  // position. Accounts listed as 7, 3 give the index (3, 1), (7, 0). Sorting the accounts later
  // would break this link.
  for (size_t i = 0; i < m_accounts.size(); ++i) {
    m_totals.emplace_back(m_today);
    m_index.emplace_back(m_accounts[i].account_id, i);
  }
  std::sort(m_index.begin(), m_index.end());
}

void AccountRiskTally::add(const TradeSummary& trade) {
  // Position 0 is the smallest possible second part, so the search for (7, 0) also finds an entry
  // such as (7, 4).
  const auto it = std::lower_bound(m_index.begin(), m_index.end(), std::pair<int64_t, size_t>(trade.account_id, 0));
  // The search stops at the first entry that is not smaller, which may belong to the next higher
  // id, so the id has to be compared as well.
  if (it == m_index.end() || it->first != trade.account_id) return;
  m_totals[it->second].add(trade);
}

// Changes nothing in the tally, so it may be called more than once; each answer covers the trades
// added up to that point.
std::vector<AccountRiskSummary> AccountRiskTally::summaries() const {
  const auto adjustments = group_by_account(m_adjustments);
  const auto limits = group_by_account(m_limits);
  static const std::vector<AccountValueAdjustment> kNoAdjustments;
  static const std::vector<AccountRiskLimit> kNoLimits;
  std::vector<AccountRiskSummary> rows;
  rows.reserve(m_accounts.size());
  for (size_t i = 0; i < m_accounts.size(); ++i) {
    const int64_t id = m_accounts[i].account_id;
    const auto adjustments_it = adjustments.find(id);
    const auto limits_it = limits.find(id);
    rows.push_back(account_risk_summary_of(m_accounts[i],
                                           adjustments_it == adjustments.end() ? kNoAdjustments : adjustments_it->second,
                                           m_totals[i], limits_it == limits.end() ? kNoLimits : limits_it->second,
                                           m_today));
  }
  return rows;
}

// Expects rows made by summaries() after the last add. Older rows would bring net P/L and, for a
// single account, a return that lag behind the events read here.
PortfolioReturn AccountRiskTally::portfolio_return(const std::vector<AccountRiskSummary>& summaries) const {
  return combine_with(
      summaries, m_adjustments,
      [&](int64_t account_id) -> const std::vector<DatedAmount>* {
        const auto it =
            std::lower_bound(m_index.begin(), m_index.end(), std::pair<int64_t, size_t>(account_id, 0));
        if (it == m_index.end() || it->first != account_id) return nullptr;
        // Points into the tally's own totals and avoids copying the events; it stays valid because
        // nothing is added while this call runs.
        return &m_totals[it->second].events;
      },
      m_today);
}

}  // namespace lw::account_values
