/*
 * Stores an account's risk rules and loss-streak settings, and measures how much of each rule's
 * allowance is used in the current day, week or month. Input is validated into ValidRule or
 * ThrottleValues before a connection is opened, and the writes then share one transaction that
 * starts by checking the account. Style presets go through the same write helpers but skip
 * validation. Measuring touches no database: rules, dated amounts and trades come in,
 * period_bounds gives the date range, and each enabled rule yields a state with its dollar limit
 * and usage.
 */
#include "app/services/risk_limits.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/account_values.hpp"
#include "app/services/known_ids.hpp"

namespace lw::risk_limits {

namespace {

constexpr const char* kAccountNotFound = "Account not found";
constexpr const char* kBadPeriod = "Period must be one of day, week, month.";
constexpr const char* kBadMetric = "Metric must be one of realized_loss, new_risk.";
constexpr const char* kBadUnit = "Unit must be ru or pct.";
constexpr const char* kBadAction = "Action must be lock or warn.";
constexpr const char* kValueNotNumber = "Limit value must be a number.";
constexpr const char* kValueNotPositive = "Limit value must be greater than zero.";
constexpr const char* kDuplicateRule = "Only one rule per period and metric.";
constexpr const char* kBadStyle = "Trading style must be one of day, swing, position, custom.";

// These spellings are also stored in the rules table, and the ordering in kSelectLimits repeats
// the period names as literals, so a change here must be made there and in the stored rows too.
constexpr std::string_view kPeriodDay = "day";
constexpr std::string_view kPeriodWeek = "week";
constexpr std::string_view kPeriodMonth = "month";
constexpr std::string_view kMetricRealizedLoss = "realized_loss";
constexpr std::string_view kMetricNewRisk = "new_risk";
constexpr std::string_view kUnitRiskUnits = "ru";
constexpr std::string_view kUnitPercent = "pct";
constexpr std::string_view kActionLock = "lock";
constexpr std::string_view kActionWarn = "warn";

// A null ?1 lists the rules of every account. Periods sort by length, not by name, and an unknown
// one comes last.
constexpr std::string_view kSelectLimits = R"sql(
  SELECT limit_id, account_id, period, metric, limit_value, unit, action, enabled, created_at, updated_at
  FROM account_risk_limits
  WHERE (?1 IS NULL OR account_id = ?1)
  ORDER BY account_id,
           CASE period WHEN 'day' THEN 0 WHEN 'week' THEN 1 WHEN 'month' THEN 2 ELSE 3 END,
           metric)sql";

constexpr std::string_view kInsertLimit = R"sql(
  INSERT INTO account_risk_limits (account_id, period, metric, limit_value, unit, action, enabled, updated_at)
  VALUES (?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP))sql";

// The updates of the settings below match on the account id and would silently change nothing for
// an account without a row, so this runs before each of them.
constexpr std::string_view kEnsureSettingsRow =
    "INSERT INTO account_equity_settings (account_id) VALUES (?) ON CONFLICT(account_id) DO NOTHING";

constexpr std::string_view kSetStyle =
    "UPDATE account_equity_settings SET trading_style = ?, updated_at = CURRENT_TIMESTAMP WHERE account_id = ?";

// Each field is written only when its flag is set; otherwise it keeps its stored value.
constexpr std::string_view kUpdateThrottle = R"sql(
  UPDATE account_equity_settings SET
    streak_caution = CASE WHEN ?1 THEN ?2 ELSE streak_caution END,
    streak_cooldown = CASE WHEN ?3 THEN ?4 ELSE streak_cooldown END,
    r_window = CASE WHEN ?5 THEN ?6 ELSE r_window END,
    cool_r = CASE WHEN ?7 THEN ?8 ELSE cool_r END,
    clear_r = CASE WHEN ?9 THEN ?10 ELSE clear_r END,
    updated_at = CURRENT_TIMESTAMP
  WHERE account_id = ?11)sql";

// A rule after validation, ready to store.
struct ValidRule {
  std::string period;
  std::string metric;
  double limit_value = 0;
  std::string unit;
  std::string action;
  bool enabled = true;
};

// An empty unit becomes "ru" and an empty action becomes "lock" before the checks, so only a wrong
// non-empty value is refused. The first failing check decides the message.
ValidRule validate_rule(const RiskLimitIn& in) {
  ValidRule rule{in.period, in.metric, in.limit_value, in.unit.empty() ? std::string(kUnitRiskUnits) : in.unit,
                 in.action.empty() ? std::string(kActionLock) : in.action, in.enabled};
  if (rule.period != kPeriodDay && rule.period != kPeriodWeek && rule.period != kPeriodMonth) {
    throw RequestError(kBadPeriod);
  }
  if (rule.metric != kMetricRealizedLoss && rule.metric != kMetricNewRisk) throw RequestError(kBadMetric);
  if (rule.unit != kUnitRiskUnits && rule.unit != kUnitPercent) throw RequestError(kBadUnit);
  if (rule.action != kActionLock && rule.action != kActionWarn) throw RequestError(kBadAction);
  // Tested before the sign, so that NaN and infinity get the "must be a number" message; infinity
  // would otherwise pass as a positive limit.
  if (!std::isfinite(rule.limit_value)) throw RequestError(kValueNotNumber);
  if (!(rule.limit_value > 0)) throw RequestError(kValueNotPositive);
  return rule;
}

std::vector<ValidRule> validate_rules(const std::vector<RiskLimitIn>& limits) {
  std::vector<ValidRule> rules;
  rules.reserve(limits.size());
  for (const auto& in : limits) rules.push_back(validate_rule(in));
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& rule : rules) {
    // Unit, action and the enabled flag don't matter here: a disabled daily loss rule still
    // collides with an enabled one.
    if (!seen.emplace(rule.period, rule.metric).second) throw RequestError(kDuplicateRule);
  }
  return rules;
}

// Deletes the account's rules and stores the given ones. The caller holds the transaction.
void write_rules(db::Connection& conn, int64_t account_id, const std::vector<ValidRule>& rules) {
  // Every save replaces all rows, so even an unchanged rule gets a new row. An empty list simply
  // leaves the account without rules, and a failure midway relies on the caller's rollback to
  // bring the old ones back.
  conn.execute("DELETE FROM account_risk_limits WHERE account_id = ?", account_id);
  auto st = conn.prepare(kInsertLimit);
  for (const auto& r : rules) {
    st.run_with(account_id, r.period, r.metric, r.limit_value, r.unit, r.action, r.enabled ? 1 : 0);
  }
}

void set_style(db::Connection& conn, int64_t account_id, std::string_view style) {
  conn.execute(kEnsureSettingsRow, account_id);
  conn.execute(kSetStyle, style, account_id);
}

// ---- throttle ----

struct ThrottleBound {
  const char* field;
  double low;
  double high;
  int decimals;  // 0: stored as a whole number
};
// The position is the only link between a field and its bounds. The same order is used by the
// pointer list in resolve_throttle, the arrays in the presets and the parameters of
// kUpdateThrottle, so they must be changed together.
constexpr std::array<ThrottleBound, 5> kThrottleBounds{{
    {"streak_caution", 1, 20, 0},
    {"streak_cooldown", 1, 20, 0},
    {"r_window", 3, 100, 0},
    {"cool_r", -50, 50, 1},
    {"clear_r", -50, 50, 1},
}};

// One throttle field after validation: whether to write it and the value (null clears).
struct ThrottleValue {
  bool write = false;
  std::optional<double> value;
};
using ThrottleValues = std::array<ThrottleValue, 5>;

// Out-of-range numbers are pulled to the nearest bound instead of being refused: an r_window of
// 120 is stored as 100 and one of 1 as 3. Only values that are not finite raise an error.
ThrottleValues resolve_throttle(const ThrottleUpdate& payload) {
  const std::array<const http::Given<double>*, 5> fields{&payload.streak_caution, &payload.streak_cooldown,
                                                         &payload.r_window, &payload.cool_r, &payload.clear_r};
  ThrottleValues out;
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& given = *fields[i];
    if (!given.given) continue;
    out[i].write = true;
    if (!given.value) continue;
    const auto& bound = kThrottleBounds[i];
    // Has to come before the clamp, which would turn infinity into a valid bound and let NaN
    // through.
    if (!std::isfinite(*given.value)) throw RequestError(std::string(bound.field) + " must be a number.");
    out[i].value = numfmt::round_half_even(std::clamp(*given.value, bound.low, bound.high), bound.decimals);
  }
  return out;
}

void write_throttle(db::Connection& conn, int64_t account_id, const ThrottleValues& values) {
  conn.execute(kEnsureSettingsRow, account_id);
  auto st = conn.prepare(kUpdateThrottle);
  // Field i fills parameters 2i+1 (its flag) and 2i+2 (its value), so the five fields take ?1 to
  // ?10 and the account id lands on ?11. A null must still be bound for an empty value to keep
  // that numbering.
  int index = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    st.bind(++index, values[i].write);
    if (!values[i].value) {
      st.bind(++index, db::null);
    } else if (kThrottleBounds[i].decimals == 0) {
      // The cast drops no fraction, because these values were already rounded to whole numbers.
      st.bind(++index, static_cast<int64_t>(*values[i].value));
    } else {
      st.bind(++index, *values[i].value);
    }
  }
  st.bind(++index, account_id);
  st.run();
}

// ---- presets ----

struct StylePreset {
  std::string_view style;
  std::vector<ValidRule> rules;
  std::array<std::optional<double>, 5> throttle;
};

// The rules are written as they stand, without validate_rule or the throttle clamp, so new entries
// must respect those limits by themselves, including one rule per period and metric. In the "day"
// entry, the throttle reads caution 2, cooldown 3, window 10, cool_r -2 and clear_r 0. "custom"
// has no rules and only nulls, so applying it empties both.
const std::vector<StylePreset>& style_presets() {
  static const std::vector<StylePreset> presets{
      {"day",
       {{"day", "realized_loss", 2.0, "ru", "lock", true}, {"month", "realized_loss", 6.0, "pct", "lock", true}},
       {2, 3, 10, -2.0, 0.0}},
      {"swing",
       {{"day", "new_risk", 2.0, "ru", "warn", true},
        {"week", "realized_loss", 4.0, "ru", "lock", true},
        {"month", "realized_loss", 6.0, "pct", "lock", true}},
       {2, 3, 10, -2.0, 0.0}},
      {"position", {{"month", "realized_loss", 6.0, "pct", "lock", true}}, {2, 3, 6, -3.0, 0.0}},
      {"custom", {}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  return presets;
}

// ---- measuring ----

date::year_month_day parse_iso_date(const std::string& text) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  char tail = 0;
  // The extra %c catches trailing text: a plain date yields three fields, while one followed by a
  // time yields four and is refused. Impossible days, such as the 31st of a 30-day month, get
  // through here and are stopped by ok().
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) {
    throw std::invalid_argument("not an ISO date: " + text);
  }
  const date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
  if (!ymd.ok()) throw std::invalid_argument("not an ISO date: " + text);
  return ymd;
}

// The zero padding matters, since within() compares dates as text and "9" would sort after "10".
std::string iso_text(const date::year_month_day& ymd) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

bool within(std::string_view date, const PeriodBounds& bounds) {
  // Both ends belong to the period. An empty date sorts before any start and so never counts.
  return date >= bounds.start && date <= bounds.end;
}

// Gains in the period offset losses: -300 and +100 give 200 used. A period that ends level or
// ahead uses 0, never a negative amount.
double realized_loss_used(const std::vector<DatedAmount>& events, const PeriodBounds& bounds) {
  double net = 0;
  for (const auto& e : events) {
    if (within(e.date, bounds)) net += e.amount;
  }
  return net < 0 ? -net : 0;
}

// Anything but day or week reads as monthly. compute_limit_states calls period_bounds first, which
// throws on an unknown period, so no wrong label gets out that way.
std::string label_of(std::string_view period, std::string_view metric) {
  std::string label = period == kPeriodDay ? "Daily" : period == kPeriodWeek ? "Weekly" : "Monthly";
  label += metric == kMetricRealizedLoss ? " loss stop" : " new-risk cap";
  return label;
}

}  // namespace

PeriodBounds period_bounds(std::string_view period, const std::string& today) {
  if (period != kPeriodDay && period != kPeriodWeek && period != kPeriodMonth) {
    throw RequestError("Unknown period: " + std::string(period));
  }
  const date::year_month_day ymd = parse_iso_date(today);
  if (period == kPeriodDay) return {iso_text(ymd), iso_text(ymd)};
  if (period == kPeriodWeek) {
    const date::sys_days day{ymd};
    // Weekday subtraction in the date library wraps to 0 through 6, so weeks run from Monday to
    // Sunday: a Wednesday goes back 2 days and a Sunday goes back 6, not forward 1.
    const auto monday = day - (date::weekday{day} - date::Monday);
    return {iso_text(monday), iso_text(monday + date::days{6})};
  }
  const date::year_month_day first{ymd.year() / ymd.month() / 1};
  const date::year_month_day last{ymd.year() / ymd.month() / date::last};
  return {iso_text(first), iso_text(last)};
}

// The slots are day, week and month in that order; used() reads them by the same positions.
NewRiskTally::NewRiskTally(const std::string& today)
    : m_bounds{period_bounds(kPeriodDay, today), period_bounds(kPeriodWeek, today),
               period_bounds(kPeriodMonth, today)} {}

// One trade can count in several periods: opened today with 150 at risk, it adds 150 to all three.
// It counts by its opening date whether or not it has been closed since, and a trade without a
// risk amount adds nothing.
void NewRiskTally::add(const TradeSummary& trade) {
  const std::string_view opened = std::string_view(trade.open_datetime).substr(0, 10);
  for (size_t i = 0; i < m_bounds.size(); ++i) {
    if (within(opened, m_bounds[i])) m_used[i] += trade.initial_risk_dollars.value_or(0);
  }
}

double NewRiskTally::used(std::string_view period) const {
  if (period == kPeriodDay) return m_used[0];
  if (period == kPeriodWeek) return m_used[1];
  if (period == kPeriodMonth) return m_used[2];
  return 0;
}

std::vector<RiskLimitState> compute_limit_states(const std::vector<AccountRiskLimit>& limits,
                                                 const std::vector<DatedAmount>& events,
                                                 std::span<const TradeSummary* const> trades,
                                                 std::optional<double> default_risk_dollars,
                                                 double sizing_equity_value, const std::string& today) {
  // Without an enabled rule nothing is measured (not even `today` is read).
  if (std::none_of(limits.begin(), limits.end(), [](const AccountRiskLimit& rule) { return rule.enabled; })) {
    return {};
  }
  // Tallying once up front means the trades are walked a single time, however many rules ask for
  // new risk.
  NewRiskTally new_risk(today);
  for (const TradeSummary* t : trades) new_risk.add(*t);
  return compute_limit_states(limits, events, new_risk, default_risk_dollars, sizing_equity_value, today);
}

std::vector<RiskLimitState> compute_limit_states(const std::vector<AccountRiskLimit>& limits,
                                                 const std::vector<DatedAmount>& events,
                                                 const NewRiskTally& new_risk,
                                                 std::optional<double> default_risk_dollars,
                                                 double sizing_equity_value, const std::string& today) {
  std::vector<RiskLimitState> states;
  for (const auto& rule : limits) {
    if (!rule.enabled) continue;
    RiskLimitState s;
    s.period = rule.period;
    s.metric = rule.metric;
    s.limit_value = rule.limit_value;
    s.unit = rule.unit;
    s.action = rule.action;
    // A percent rule is based on one hundredth of the equity, a risk-unit rule on the default risk
    // per trade. A limit of 6 pct on 50,000 gives 500 * 6 = 3,000; a limit of 2 ru at 200 gives
    // 400.
    const double basis = rule.unit == kUnitPercent ? sizing_equity_value / 100 : default_risk_dollars.value_or(0);
    // With no default risk, or with equity at zero or below, the dollar limit stays empty. The
    // state is still returned with its usage, but nothing is compared against it.
    if (basis > 0) s.limit_dollars = rule.limit_value * basis;
    const PeriodBounds bounds = period_bounds(rule.period, today);
    s.period_start = bounds.start;
    s.period_end = bounds.end;
    s.used_dollars =
        rule.metric == kMetricRealizedLoss ? realized_loss_used(events, bounds) : new_risk.used(rule.period);
    if (s.limit_dollars && *s.limit_dollars != 0) {
      // Reaching the limit already counts as a breach: 400 used of 400 is breached. `used_pct` is
      // a fraction, so that case gives 1.0 and not 100.
      s.breached = s.used_dollars >= *s.limit_dollars;
      s.used_pct = s.used_dollars / *s.limit_dollars;
    }
    s.label = label_of(rule.period, rule.metric);
    states.push_back(std::move(s));
  }
  return states;
}

std::vector<RiskLimitState> compute_limit_states(const std::vector<AccountRiskLimit>& limits,
                                                 const std::vector<DatedAmount>& events,
                                                 const std::vector<TradeSummary>& trades,
                                                 std::optional<double> default_risk_dollars,
                                                 double sizing_equity_value, const std::string& today) {
  // The pointers refer to the caller's list, which outlives this call; no summary is copied.
  std::vector<const TradeSummary*> pointers;
  pointers.reserve(trades.size());
  for (const auto& t : trades) pointers.push_back(&t);
  return compute_limit_states(limits, events, pointers, default_risk_dollars, sizing_equity_value, today);
}

std::vector<AccountRiskLimit> list_account_risk_limits(db::Connection& conn, std::optional<int64_t> account_id) {
  auto st = conn.prepare(kSelectLimits);
  st.bind_all(account_id);
  std::vector<AccountRiskLimit> out;
  while (st.step()) {
    AccountRiskLimit r;
    r.limit_id = st.get_int("limit_id");
    r.account_id = st.get_int("account_id");
    r.period = st.get_text("period");
    r.metric = st.get_text("metric");
    r.limit_value = st.get_double("limit_value");
    r.unit = st.get_text("unit");
    r.action = st.get_text("action");
    r.enabled = st.get_int("enabled") != 0;
    r.created_at = st.get_opt_text("created_at");
    r.updated_at = st.get_opt_text("updated_at");
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<AccountRiskLimit> list_account_risk_limits(const db::Database& db, std::optional<int64_t> account_id) {
  db::Connection conn = db.connect();
  return list_account_risk_limits(conn, account_id);
}

std::vector<AccountRiskLimit> replace_account_risk_limits(const db::Database& db, int64_t account_id,
                                                          const std::vector<RiskLimitIn>& limits, bool mark_custom) {
  // Runs before the connection is opened, so bad input never starts a transaction.
  const auto rules = validate_rules(limits);
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  if (!known_ids::account_exists(conn, account_id)) throw RequestError(kAccountNotFound);
  write_rules(conn, account_id, rules);
  // Any hand edit of the rules drops the preset label.
  if (mark_custom) mark_style_custom(conn, account_id);
  tx.commit();
  return list_account_risk_limits(conn, account_id);
}

std::vector<AccountRiskLimit> apply_style_preset(const db::Database& db, int64_t account_id, std::string_view style) {
  const auto& presets = style_presets();
  const auto preset =
      std::find_if(presets.begin(), presets.end(), [&](const StylePreset& p) { return p.style == style; });
  if (preset == presets.end()) throw RequestError(kBadStyle);

  ThrottleValues throttle;
  // Every field is marked for writing, so a preset overwrites all five throttle values and its
  // nulls clear what was stored.
  for (size_t i = 0; i < throttle.size(); ++i) throttle[i] = {true, preset->throttle[i]};

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  if (!known_ids::account_exists(conn, account_id)) throw RequestError(kAccountNotFound);
  write_rules(conn, account_id, preset->rules);
  write_throttle(conn, account_id, throttle);
  set_style(conn, account_id, preset->style);
  tx.commit();
  return list_account_risk_limits(conn, account_id);
}

AccountEquitySettings update_account_throttle(const db::Database& db, int64_t account_id,
                                              const ThrottleUpdate& payload) {
  const ThrottleValues values = resolve_throttle(payload);
  const bool any = std::any_of(values.begin(), values.end(), [](const ThrottleValue& v) { return v.write; });
  db::Connection conn = db.connect();
  // A payload that carries no field skips the transaction and the account check, creates no
  // settings row and just reads the current settings.
  if (any) {
    db::Transaction tx(conn);
    if (!known_ids::account_exists(conn, account_id)) throw RequestError(kAccountNotFound);
    write_throttle(conn, account_id, values);
    tx.commit();
  }
  return account_values::account_equity_settings(conn, account_id);
}

// Opens no transaction and commits nothing, so the change takes part in whatever transaction the
// caller holds on `conn`.
void mark_style_custom(db::Connection& conn, int64_t account_id) { set_style(conn, account_id, "custom"); }

}  // namespace lw::risk_limits
