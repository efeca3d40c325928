/*
 * Replaces a journal's contents with a generated year of sample trades for the given day. Dated
 * requests are sorted first, and a request's position in that list seeds its symbol, setup,
 * outcome, prices and fills, so the same day gives the same trades. The fills are stored, the
 * matching service rebuilds trades from them, and the journal step finds those trades by opening
 * time to attach stops, notes, tags, rule checks, bars and plans. The order matters because later
 * steps use ids stored by earlier ones. The build runs in one transaction; the loading entry point
 * also asks for a confirmation and backs up an existing database.
 */
#include "app/services/sample_data.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "app/services/backups.hpp"
#include "app/services/lookups.hpp"
#include "app/services/matching.hpp"
#include "app/services/utils.hpp"

namespace lw::sample_data {

namespace {

namespace chr = std::chrono;
using Day = chr::sys_days;

// ---- fixed inputs ----

struct Symbol {
  std::string_view ticker;
  // Base price in dollars. plan_trade scales it by a trend and a small offset to get an entry
  // price, and the watch-list plans enter 2% above it.
  double anchor;
  std::string_view sector;
  std::string_view industry;
  // The value "ETF" also decides the asset type that write_metadata stores; any other value is
  // stored as a Stock.
  std::string_view size;
  std::string_view company;
};

// The order matters: grades and the ticker rotation use the position.
constexpr std::array<Symbol, 20> kSymbols{{
    {"NVDL", 55, "Leveraged ETF", "Semiconductor exposure", "ETF", "Daily 2x Chip Leaders Fund"},
    {"TSLL", 12, "Leveraged ETF", "Automotive exposure", "ETF", "Daily 2x Electric Auto Fund"},
    {"TQQQ", 78, "Leveraged ETF", "Nasdaq exposure", "ETF", "Triple Growth Index Fund"},
    {"UPRO", 82, "Leveraged ETF", "S&P 500 exposure", "ETF", "Triple Broad Market Fund"},
    {"RKLB", 32, "Industrials", "Aerospace & Defense", "Mid Cap", "Orbital Launch Systems Inc."},
    {"LUNR", 10, "Industrials", "Space Systems", "Small Cap", "Lunar Lander Works Inc."},
    {"PLTR", 118, "Technology", "Software", "Large Cap", "Data Fabric Analytics Corp."},
    {"SMCI", 46, "Technology", "Computer Hardware", "Large Cap", "Server Rack Builders Inc."},
    {"MSTR", 380, "Technology", "Software", "Large Cap", "Treasury Software Holdings"},
    {"SWKS", 62, "Technology", "Semiconductors", "Mid Cap", "Wireless Chip Solutions Inc."},
    {"FSLR", 200, "Technology", "Solar", "Large Cap", "Thin Film Solar Corp."},
    {"ALKS", 29, "Health Care", "Biotechnology", "Mid Cap", "Neuro Therapeutics Inc."},
    {"IOVA", 8, "Health Care", "Biotechnology", "Small Cap", "Cell Therapy Research Inc."},
    {"VKTX", 60, "Health Care", "Biotechnology", "Mid Cap", "Metabolic Medicines Inc."},
    {"COIN", 240, "Financials", "Capital Markets", "Large Cap", "Digital Asset Exchange Inc."},
    {"SOFI", 14, "Financials", "Consumer Finance", "Mid Cap", "Online Lending Group Inc."},
    {"RIVN", 13, "Consumer Discretionary", "Automobiles", "Mid Cap", "Electric Truck Motors Inc."},
    {"RBLX", 45, "Communication Services", "Interactive Media", "Mid Cap", "Play Worlds Platform Inc."},
    {"CCJ", 52, "Energy", "Uranium", "Mid Cap", "Northern Uranium Corp."},
    {"CELH", 35, "Consumer Staples", "Beverages", "Mid Cap", "Fitness Drinks Co."},
}};

// Added to a trade's grade once for the symbol and once for the setup. The indexes step by 3 and
// by 2 modulo 5, so neighbours differ: symbols 0 to 4 get 0.9, -0.45, 0.45, -0.9 and 0. Reordering
// the symbols or the setup names can therefore change which trades win.
constexpr std::array<double, 5> kGrades{0.9, 0.45, 0.0, -0.45, -0.9};
// Results of losing trades in multiples of the initial risk, picked by index modulo 4. Even the
// mildest, -0.6, falls in the loss band of review_texts.
constexpr std::array<double, 4> kLoserR{-1.0, -1.0, -1.3, -0.6};
// Picked by index modulo 5, the same modulus that selects scale-ins (remainder 1) and historical
// partial exits (remainder 3). Sized from here, a scale-in has 150 shares and a partial exit
// starts from 75.
constexpr std::array<double, 5> kShareLots{100, 150, 200, 75, 250};

// Names in the mistake pools must be spelled as in lookups::kDemoMistakeNames. mistake_id() uses
// at(), so an unknown name throws and the build ends before its commit.
constexpr std::array<std::string_view, 3> kWinnerPool{"Exited too early", "Held too long",
                                                      "Failed to reduce into weakness"};
// For losers entered in the first 30 minutes. These names and those of kLunchPool also appear in
// kLossPool, so a second tag drawn from kLossPool can equal the first; plan_trade compares the two
// for that reason.
constexpr std::array<std::string_view, 4> kOpenPool{"Chased", "Bought extended", "Entered before confirmation",
                                                    "Late entry after pivot"};
constexpr std::array<std::string_view, 4> kLunchPool{"No clear setup", "Poor entry", "Ignored market context",
                                                     "Ignored relative strength"};
// For losers outside the two weak time windows, and the source of a loser's second tag. The second
// position is 3 further on modulo 14, so two tags that both come from here differ.
constexpr std::array<std::string_view, 14> kLossPool{
    "Chased",           "Ignored stop",           "Moved stop wider",          "Oversized",
    "Poor entry",       "No clear setup",         "Bought extended",           "Ignored market context",
    "Ignored relative strength",                  "Entered before confirmation",
    "Bought below key moving averages",           "Bought below anchored VWAP", "Late entry after pivot",
    "No sell plan"};

// Maps a mistake to the type of playbook rule it breaks, by exact text. A name not listed counts
// as an entry mistake, so a new stop or exit mistake needs its own case here, or write_rule_checks
// marks an entry rule as broken.
std::string_view rule_type_of_mistake(std::string_view mistake) {
  if (mistake == "Ignored stop" || mistake == "Moved stop wider") return "stop";
  if (mistake == "Oversized") return "risk";
  if (mistake == "Exited too early") return "target";
  if (mistake == "Held too long" || mistake == "No sell plan" || mistake == "Failed to reduce into weakness") {
    return "exit";
  }
  return "entry";
}

enum class Family { Momentum, Reversion, Other };

// A setup found in neither set falls to Other, which selects a different ring of entry times and a
// different timing bonus. The sets are built once, on the first call.
Family family_of(std::string_view setup) {
  static const std::set<std::string_view> momentum{
      "Breakout",           "Power play",           "Cheat entry",          "Earnings gap",
      "Base breakout",      "Pivot breakout",       "Trend continuation",   "Stage 2 continuation",
      "Opening range breakout", "Multi-timeframe uptrend", "Tight flag continuation",
      "Relative strength leader", "Volatility contraction pattern"};
  static const std::set<std::string_view> reversion{
      "Pullback",         "Mean reversion",        "Support bounce",         "Failed breakdown",
      "Resistance reversal", "Anchored VWAP reclaim", "Anchored VWAP pullback", "Higher low after shakeout"};
  if (momentum.contains(setup)) return Family::Momentum;
  if (reversion.contains(setup)) return Family::Reversion;
  return Family::Other;
}

// 45 entries: the eight core setups four times each, then every other default setup once.
const std::vector<std::string_view>& setup_weighting() {
  // Repeated names come up more often because plan_trade indexes this list with a number derived
  // from the trade index. The second loop skips the core names; without that check they would have
  // five entries each and the length, which is the modulus of the pick, would shift the setups of
  // later trades.
  static const std::vector<std::string_view> list = [] {
    constexpr std::array<std::string_view, 8> core{
        "Breakout",       "Pullback",           "Anchored VWAP reclaim",  "Volatility contraction pattern",
        "Pivot breakout", "Higher low after shakeout", "Opening range breakout", "Power play"};
    std::vector<std::string_view> out;
    for (auto name : core) out.insert(out.end(), 4, name);
    for (auto name : lookups::kDemoSetupNames) {
      if (std::find(core.begin(), core.end(), name) == core.end()) out.push_back(name);
    }
    return out;
  }();
  return list;
}

// Feeds the setup's grade. A name missing from the list gives the list's length, not an error.
int setup_position(std::string_view setup) {
  const auto& names = lookups::kDemoSetupNames;
  return static_cast<int>(std::find(names.begin(), names.end(), setup) - names.begin());
}

// Entry times in minutes after the open, before plan_trade adds 0 to 17. With that addition each
// value stays inside one band of timing_bonus: 5 ends at 22, below the limit of 30, and 155 ends
// at 172, below 180. A value such as 20 would straddle two bands.
const std::vector<int>& ring_of(Family family) {
  static const std::vector<int> momentum{35, 65, 5, 35, 65, 35, 5};
  static const std::vector<int> reversion{215, 245, 155, 215, 245, 215, 155};
  static const std::vector<int> other{65, 215, 155, 35, 245, 5};
  return family == Family::Momentum ? momentum : family == Family::Reversion ? reversion : other;
}

struct Rule {
  std::string_view text;
  std::string_view type;
};

// The playbook of each default setup; a setup without its own list takes kDefaultRules.
const std::map<std::string_view, std::vector<Rule>>& setup_rules() {
  // Keys must match the setup names exactly, or the setup silently gets the default rules. The
  // order within a list becomes the stored sort_order, and the type strings must be ones that
  // rule_type_of_mistake returns for a mistake to find its rule.
  static const std::map<std::string_view, std::vector<Rule>> rules{
      {"Breakout",
       {{"Base is at least five weeks deep and tight on the right side", "entry"},
        {"Volume on the breakout day is at least 40% above average", "entry"},
        {"Stop below the low of the breakout day", "stop"},
        {"Risk no more than the account's default risk", "risk"},
        {"Sell a third into the first push of 2R", "target"}}},
      {"Pullback",
       {{"Stock is in an uptrend above the rising 21-day average", "entry"},
        {"Pullback comes on lighter volume", "entry"},
        {"Stop below the pullback low", "stop"},
        {"Take partial profits at the prior high", "target"}}},
      {"Trend continuation",
       {{"Higher highs and higher lows on the daily chart", "entry"},
        {"Stop below the last higher low", "stop"},
        {"Exit on a close below the 10-day average", "exit"}}},
      {"Mean reversion",
       {{"Price stretched at least two ranges from the 10-day average", "entry"},
        {"Wait for a reversal bar before entering", "entry"},
        {"Stop beyond the extreme of the move", "stop"},
        {"Target the 10-day average", "target"}}},
      {"Earnings gap",
       {{"Gap above the prior high on earnings with strong volume", "entry"},
        {"Enter only after the first 15 minutes hold", "entry"},
        {"Stop below the low of the gap day", "stop"},
        {"Half size until the gap holds for three days", "risk"}}},
      {"Support bounce",
       {{"Support tested at least twice before", "entry"},
        {"Stop just under the support zone", "stop"},
        {"Sell into the first resistance", "target"}}},
      {"Resistance reversal",
       {{"Rejection candle at a tested resistance", "entry"},
        {"Stop above the rejection high", "stop"},
        {"Cover at the nearest support", "target"}}},
      {"Base breakout",
       {{"Base of at least seven weeks with contracting ranges", "entry"},
        {"Breakout on above-average volume", "entry"},
        {"Stop under the base's last pivot low", "stop"},
        {"Size so the stop costs at most 1R", "risk"},
        {"Trail the rest under the 21-day average", "exit"}}},
      {"Failed breakdown",
       {{"Undercut of a clear low that reclaims it within the day", "entry"},
        {"Stop below the undercut low", "stop"},
        {"Sell into the prior range high", "target"}}},
      {"Opening range breakout",
       {{"Trade only through the high of the first five minutes", "entry"},
        {"Relative volume above 2 in the first five minutes", "entry"},
        {"Stop at the low of the opening range", "stop"},
        {"Sell half at 2R", "target"},
        {"Flat by the close if the move stalls", "exit"}}},
      {"Multi-timeframe uptrend",
       {{"Weekly and daily trends point up", "entry"},
        {"Stop below the daily swing low", "stop"},
        {"Exit when the daily trend breaks", "exit"}}},
      {"Anchored VWAP reclaim",
       {{"Price reclaims the VWAP anchored at the last major low", "entry"},
        {"Reclaim holds on a retest", "entry"},
        {"Stop below the anchored VWAP", "stop"},
        {"Sell a third at the prior swing high", "target"}}},
      {"Anchored VWAP pullback",
       {{"Pullback to a rising anchored VWAP", "entry"},
        {"Stop a little under the anchored VWAP", "stop"},
        {"Risk no more than the account's default risk", "risk"}}},
      {"Higher low after shakeout",
       {{"Shakeout below support recovered within two days", "entry"},
        {"Higher low confirmed on the hourly chart", "entry"},
        {"Stop below the shakeout low", "stop"},
        {"Sell into the first extension above the range", "target"}}},
      {"Stage 2 continuation",
       {{"Price above a rising 30-week average", "entry"},
        {"Stop below the last consolidation", "stop"},
        {"Exit on a weekly close below the 30-week average", "exit"}}},
      {"Volatility contraction pattern",
       {{"At least three contractions, each tighter than the last", "entry"},
        {"Volume dries up in the last contraction", "entry"},
        {"Stop below the last contraction's low", "stop"},
        {"Risk at most 1% of the account", "risk"},
        {"Sell into strength at 3R", "target"}}},
      {"Pivot breakout",
       {{"Buy within 5% of the pivot only", "entry"},
        {"Stop below the pivot day's low", "stop"},
        {"Sell a third at 2R", "target"},
        {"Exit on a close back inside the base", "exit"}}},
      {"Cheat entry",
       {{"Early entry in the lower third of the base", "entry"},
        {"Stop under the cheat area", "stop"},
        {"Add only through the pivot", "risk"}}},
      {"Power play",
       {{"At least 90% gain in under eight weeks before the flag", "entry"},
        {"Flag corrects no more than 25%", "entry"},
        {"Stop below the flag low", "stop"},
        {"Sell into climactic volume", "exit"}}},
      {"Tight flag continuation",
       {{"Flag of three to eight days with closes in a tight range", "entry"},
        {"Stop below the flag", "stop"},
        {"Take a partial at the measured move", "target"}}},
      {"Relative strength leader",
       {{"Relative strength line at a new high before price", "entry"},
        {"Stop below the 21-day average", "stop"},
        {"Trim when relative strength rolls over", "exit"}}},
  };
  return rules;
}

// Holds no rule of type exit, so an exit mistake on a setup that uses this list falls back to an
// arbitrary unbroken rule in write_rule_checks.
const std::vector<Rule> kDefaultRules{
    {"Setup matches the written plan", "entry"},
    {"Market trend supports the trade", "entry"},
    {"Stop placed before entry", "stop"},
    {"Position risk within the account limit", "risk"},
    {"Target set at least 2R away", "target"},
};

// The reference points to static storage, either the map's list or the defaults, so a caller may
// hold on to it.
const std::vector<Rule>& rules_of(std::string_view setup) {
  const auto& all = setup_rules();
  const auto it = all.find(setup);
  return it == all.end() ? kDefaultRules : it->second;
}

// ---- draws ----

double uniform(int64_t i) { return static_cast<double>((static_cast<uint64_t>(i) * 2654435761ULL) % 997ULL) / 997.0; }

// A second draw in [0, 1), in steps of 0.00001, from the first eight hex digits of a hash. It
// avoids the regular steps of uniform, where 1, 2 and 3 give 30/997, 60/997 and 90/997, so tags do
// not simply follow wins and losses.
double uniform2(int64_t i) {
  const std::string hex = make_import_hash({HashPart{std::string("beh")}, HashPart{i}});
  const uint64_t value = std::stoull(hex.substr(0, 8), nullptr, 16);
  return static_cast<double>(value % 100000ULL) / 100000.0;
}

// Rises from 0.3 in the first month to 0.95 in the last, fastest at the start because the exponent
// is below 1: halfway through the span it is already about 0.74. The clamp holds months before the
// start at 0.3, and a span of zero or less takes the same value instead of dividing by it.
double discipline(int64_t month, int64_t span) {
  double f = span <= 0 ? 0.0 : static_cast<double>(month) / static_cast<double>(span);
  f = std::clamp(f, 0.0, 1.0);
  return 0.3 + 0.6499999999999999 * std::pow(f, 0.55);
}

double round2(double v) { return numfmt::round_half_even(v, 2); }
double round4(double v) { return numfmt::round_half_even(v, 4); }
// Python-style rounding of a count: halves go to the even neighbour.
double round_count(double v) { return std::nearbyint(v); }

// Result of a trade in multiples of its risk. A better grade raises both the chance and the size
// of a win. With index 1 and grade 0 the win rate is 0.52, the draw is 30/997, and 97 % 7 = 6 adds
// 0.3, so r is 1.1 + 0.3 = 1.4.
double sample_r(int64_t i, double grade) {
  // Every 29th index, starting with 0, is a breakeven trade whatever its grade.
  if (i % 29 == 0) return 0.0;
  const double win_rate = std::clamp(0.52 + 0.16 * grade, 0.22, 0.85);
  if (uniform(i) < win_rate) {
    const double r = 1.1 + 0.7 * grade + static_cast<double>((i * 97 % 7) - 3) * 0.1;
    // The lower clamp of 0.4 keeps a win above the 0.2 limit that plan_trade uses to tell losses,
    // even when the grade is very poor.
    return round2(std::clamp(r, 0.4, 5.0));
  }
  return kLoserR[static_cast<size_t>(i % 4)];
}

// The same two ranges that cost points in timing_bonus; here they raise the chance of a mistake
// tag. Change them together, or weak results and mistakes end up at different times of day.
bool in_mistake_window(int minutes) { return minutes < 30 || (minutes >= 150 && minutes < 180); }

// Minutes count from 09:30, so the second weak range is 12:00 to 12:29. Momentum gains 0.45 from
// minute 30 to 119 and loses 0.1 later. The other families gain 0.4 from minute 180 to 299,
// because 150 to 179 has already returned by then.
double timing_bonus(int minutes, Family family) {
  if (minutes < 30) return family == Family::Momentum ? -0.5 : -0.4;
  if (minutes >= 150 && minutes < 180) return -0.25;
  if (family == Family::Momentum) return minutes < 120 ? 0.45 : -0.1;
  if (minutes < 150) return 0.0;
  return minutes < 300 ? 0.4 : 0.0;
}

// ---- dates ----

int weekday_number(Day d) { return static_cast<int>(chr::weekday{d}.c_encoding()); }  // 0 = Sunday
// Excludes weekends only. Market holidays count as trading days in all the date helpers below.
bool is_weekday(Day d) {
  const int w = weekday_number(d);
  return w != 0 && w != 6;
}

// Reads only the first ten characters, so a full timestamp is accepted as well as a plain date.
// Text that does not scan and impossible dates such as February 30 both throw, before the build
// has written anything.
Day parse_day(std::string_view text) {
  int y = 0;
  unsigned m = 0, d = 0;
  const std::string s(text.substr(0, 10));
  if (std::sscanf(s.c_str(), "%d-%u-%u", &y, &m, &d) != 3) throw std::invalid_argument("not a date: " + s);
  const chr::year_month_day ymd{chr::year{y}, chr::month{m}, chr::day{d}};
  if (!ymd.ok()) throw std::invalid_argument("not a date: " + s);
  return Day{ymd};
}

// Zero padding makes text order equal to date order, which write_bars relies on when it compares
// timestamps as strings.
std::string day_text(Day d) {
  const chr::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Returns the day itself when it is a weekday; Saturday and Sunday both give the Friday before.
Day previous_weekday(Day d) {
  while (!is_weekday(d)) d -= chr::days{1};
  return d;
}

// Moves forward by n weekdays, so Friday plus 1 is Monday. With n of zero or less the day comes
// back unchanged, even if it is on a weekend.
Day add_weekdays(Day d, int n) {
  while (n > 0) {
    d += chr::days{1};
    if (is_weekday(d)) --n;
  }
  return d;
}

// Both ends are included, and the result is empty when first is later than last, as happens for
// the historical range early in January.
std::vector<Day> weekdays_between(Day first, Day last) {
  std::vector<Day> out;
  for (Day d = first; d <= last; d += chr::days{1}) {
    if (is_weekday(d)) out.push_back(d);
  }
  return out;
}

// Keeps the n latest weekdays of the range in ascending order; a range with fewer returns them
// all.
std::vector<Day> last_weekdays(Day first, Day last, size_t n) {
  std::vector<Day> all = weekdays_between(first, last);
  if (all.size() > n) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(n));
  return all;
}

// Counts calendar months and ignores the day: January 2 to March 1 is 2. A day before the start's
// month gives a negative number, which discipline() clamps.
int64_t month_index(Day d, Day start) {
  const chr::year_month_day a{d}, b{start};
  return 12 * (static_cast<int>(a.year()) - static_cast<int>(b.year())) +
         (static_cast<int>(static_cast<unsigned>(a.month())) - static_cast<int>(static_cast<unsigned>(b.month())));
}

int64_t days_between(Day from, Day to) { return (to - from).count(); }

// "HH:MM:SS" of m minutes after 09:30, m clamped to the session (latest 15:55).
std::string session_time(int minutes) {
  const int m = std::clamp(minutes, 0, 385) + 9 * 60 + 30;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:00", m / 60, m % 60);
  return buf;
}

// The trade lookup compares this text for equality with the stored opening time, so the separator
// and the seconds have to stay the same for fills and lookups.
std::string iso(Day d, std::string_view time) { return day_text(d) + "T" + std::string(time); }

// ---- trade requests ----

enum class Kind { ClosedHist, ClosedRecent, OpenStop, OpenNoStop };

bool is_closed(Kind k) { return k == Kind::ClosedHist || k == Kind::ClosedRecent; }

struct Request {
  Kind kind;
  Day day;
};

// Lists what to trade and when, oldest first. Historical days stop 15 days before today, which
// leaves room for their exits; the three smaller groups fill the days after that and overlap one
// another.
std::vector<Request> trade_requests(Day today, Day year_start) {
  std::vector<Request> out;
  const std::vector<Day> hist = weekdays_between(year_start, previous_weekday(today - chr::days{15}));
  for (size_t k = 0; k < hist.size(); ++k) {
    out.push_back({Kind::ClosedHist, hist[k]});
    // Together with the next line this gives one to three requests per weekday: position 3 gets
    // one, position 1 two and position 5 three, or 28 in each run of 15 weekdays.
    if (k % 3 != 0) out.push_back({Kind::ClosedHist, hist[k]});
    if (k % 5 == 0) out.push_back({Kind::ClosedHist, hist[k]});
  }
  for (Day d : last_weekdays(today - chr::days{20}, today - chr::days{4}, 8)) out.push_back({Kind::ClosedRecent, d});
  // The seven days searched contain exactly five weekdays, so this group has five requests and not
  // six.
  for (Day d : last_weekdays(today - chr::days{7}, today - chr::days{1}, 6)) out.push_back({Kind::OpenStop, d});
  for (Day d : last_weekdays(today - chr::days{5}, today, 3)) out.push_back({Kind::OpenNoStop, d});
  // Day order matters because plan_trade remembers only the latest release date of each symbol. A
  // stable sort keeps requests of one day in a fixed order, and with it the index that seeds each
  // trade.
  std::stable_sort(out.begin(), out.end(), [](const Request& a, const Request& b) { return a.day < b.day; });
  return out;
}

// One execution. The side is "Buy" or "Sell Short" when adding to a position and "Sell" or "Buy to
// Cover" when reducing it; write_fills and the open share count compare these exact strings.
struct Fill {
  Day day;
  std::string time;
  std::string side;
  double shares;
  double price;
  std::string note;
};

// One trade the generator writes, with everything later steps need.
struct TradeSpec {
  // Position of the request in the sorted list, counting skipped requests too. It seeds the
  // trade's choices and the draws made for it in later steps.
  int64_t index = 0;
  Kind kind = Kind::ClosedHist;
  Day open_day;
  size_t symbol = 0;
  bool ira = false;
  bool is_long = true;
  // A view into static setup names, so moving or copying the spec leaves it valid. The tags work
  // the same way.
  std::string_view setup;
  int minutes = 0;
  double discipline = 0;
  double r = 0;
  // True for r up to 0.2, so a breakeven trade counts as a loss when tags are drawn.
  bool loss = false;
  std::vector<std::string_view> tags;
  double entry = 0;  // share-weighted average of the entry fills
  double risk = 0;   // per share
  double stop = 0;
  // The trailed stop, 55% of the way from the initial stop to the entry. It is written for open
  // trades of kind OpenStop only.
  double current_stop = 0;
  double exit = 0;
  // Last price of an open trade, and the end of its price path in write_bars. Closed trades use
  // exit for this.
  double quote = 0;
  double shares = 0;
  bool scale_in = false;
  double lot1 = 0;
  double lot2 = 0;
  std::string open_time;
  // Set for closed trades only. An empty close_time marks an open trade's missing end when the
  // bars are drawn.
  Day close_day;
  std::string close_time;
  std::vector<Fill> fills;
  // Stays 0 until write_trade_journal finds the rebuilt trade; run() leaves a spec with 0 out of
  // the plans.
  int64_t trade_id = 0;
};

constexpr std::string_view kSwingName = "Sample Swing Account";
constexpr std::string_view kIraName = "Sample IRA Account";
// Starting values for the account settings, and the base for the risk percentages of plans.
// Deposits and withdrawals do not change that base.
constexpr double kSwingEquity = 75000;
constexpr double kIraEquity = 35000;

// ---- SQL ----

constexpr std::string_view kListTables = R"sql(
  SELECT name FROM sqlite_master
  WHERE type = 'table' AND name NOT LIKE 'sqlite\_%' ESCAPE '\' AND name <> 'schema_migrations'
  ORDER BY name)sql";

constexpr std::string_view kUpsertAccount = R"sql(
  INSERT INTO accounts (name, display_name, broker, is_active, import_account_key) VALUES (?1, ?2, ?3, 1, ?1)
  ON CONFLICT (name) DO UPDATE SET display_name = excluded.display_name, broker = excluded.broker, is_active = 1)sql";

constexpr std::string_view kUpsertMetadata = R"sql(
  INSERT OR REPLACE INTO ticker_metadata
    (ticker, company_name, asset_type, custom_sector, custom_industry, custom_company_size, metadata_source,
     updated_at)
  VALUES (?, ?, ?, ?, ?, ?, 'sample', CURRENT_TIMESTAMP))sql";

constexpr std::string_view kInsertSettings = R"sql(
  INSERT OR REPLACE INTO account_equity_settings
    (account_id, starting_value, starting_date, sizing_equity_mode, default_risk_pct, default_risk_dollars,
     max_risk_pct, max_total_open_risk_pct, max_position_size_pct, rounding_mode, trading_style, r_window, cool_r)
  VALUES (?, ?, ?, 'realized', ?, ?, ?, ?, ?, 'nearest_5', ?, ?, ?))sql";

constexpr std::string_view kInsertLimit = R"sql(
  INSERT INTO account_risk_limits (account_id, period, metric, limit_value, unit, action, enabled)
  VALUES (?, ?, ?, ?, ?, ?, 1))sql";

constexpr std::string_view kInsertAdjustment = R"sql(
  INSERT INTO account_value_adjustments (account_id, adjustment_date, adjustment_type, amount, notes)
  VALUES (?, ?, ?, ?, ?))sql";

// The order number fills both broker_order_id and ref_number through ?10. OR IGNORE would silently
// drop a conflicting fill, which is why the hash includes a running number.
constexpr std::string_view kInsertFill = R"sql(
  INSERT OR IGNORE INTO raw_executions
    (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, source, source_file,
     import_hash, broker_order_id, notes, source_row_number, execution_signature, occurrence_index, ref_number,
     source_type, date_precision, cash_amount)
  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'Sample', 'full_sample_database', ?9, ?10, ?11, ?12, ?13, 1, ?10,
          'sample_seed', 'datetime', ?14))sql";

constexpr std::string_view kInsertRule = R"sql(
  INSERT INTO playbook_rules (setup_id, rule_text, rule_type, sort_order) VALUES (?, ?, ?, ?))sql";

// Depends on the exact opening time of the first fill. MAX picks the highest id if more than one
// trade matches.
constexpr std::string_view kFindTrade = R"sql(
  SELECT MAX(trade_id) FROM trades WHERE account_id = ? AND ticker = ? AND open_datetime = ?)sql";

constexpr std::string_view kInsertStop = R"sql(
  INSERT INTO trade_stop_history
    (trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, reason, notes, is_active)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1))sql";

// The quote time comes from SQLite's clock in UTC, not from the time passed to the builder, so
// this column differs between two runs for the same day.
constexpr std::string_view kUpsertQuote = R"sql(
  INSERT OR REPLACE INTO quotes (ticker, price, price_datetime, source, updated_at)
  VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now'), 'sample', CURRENT_TIMESTAMP))sql";

constexpr std::string_view kWriteJournal = R"sql(
  UPDATE trades SET setup_id = ?2, mistake_id = ?3, notes = ?4, review_notes = ?5, lesson_learned = ?6,
    what_went_well = ?7, what_went_wrong = ?8, what_to_do_next_time = ?9, review_status = ?10, reviewed_at = ?11,
    updated_at = CURRENT_TIMESTAMP
  WHERE trade_id = ?1)sql";

constexpr std::string_view kInsertTradeMistake = R"sql(
  INSERT OR IGNORE INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, ?))sql";

constexpr std::string_view kInsertCheck = R"sql(
  INSERT OR REPLACE INTO trade_rule_checks (trade_id, rule_id, followed) VALUES (?, ?, ?))sql";

constexpr std::string_view kInsertBar = R"sql(
  INSERT OR IGNORE INTO intraday_bars
    (ticker, interval, bar_datetime, open, high, low, close, volume, source, import_hash)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'sample', ?))sql";

constexpr std::string_view kInsertPlan = R"sql(
  INSERT INTO trade_plans
    (account_id, ticker, direction, plan_date, status, setup_id, thesis_notes, planned_entry, planned_stop,
     planned_target, planned_risk_dollars, planned_risk_pct, planned_shares, planned_position_cost,
     planned_r_multiple_target, actual_shares, actual_entry_price, actual_stop_price, actual_risk_dollars,
     actual_notes, planned_risk_mode, new_desired_stop)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'custom_dollars', ?))sql";

// ---- the build ----

class Builder {
 public:
  // Keeps a reference to the connection, which must outlive the builder. The sample year starts on
  // January 2 of the year that contains today.
  Builder(db::Connection& conn, Day today, std::string now)
      : m_conn(conn), m_today(today), m_now(std::move(now)) {
    const chr::year_month_day ymd{today};
    m_year_start = Day{ymd.year() / chr::January / 2};
  }

  schemas::SampleBuildResult run();

 private:
  void empty_journal();
  void write_lookups();
  void write_accounts_and_settings();
  void write_metadata();
  void plan_trade(int64_t i, const Request& request);
  void write_fills();
  void write_playbook();
  void write_trade_journal(TradeSpec& spec);
  void write_rule_checks(const TradeSpec& spec);
  void write_bars(const TradeSpec& spec);
  void write_plans();

  int64_t account_of(const TradeSpec& spec) const { return spec.ira ? m_ira : m_swing; }
  double equity_of(bool ira) const { return ira ? kIraEquity : kSwingEquity; }
  // Throws for a name that write_lookups did not load, so setup names used in this file must be in
  // the lookup list.
  int64_t setup_id(std::string_view name) const { return m_setup_ids.at(std::string(name)); }
  int64_t mistake_id(std::string_view name) const { return m_mistake_ids.at(std::string(name)); }
  // Turns a timestamp with a space after the date into the form with a T. Other text passes
  // through unchanged.
  std::string now_iso() const {
    std::string s = m_now;
    if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
    return s;
  }

  db::Connection& m_conn;
  Day m_today;
  Day m_year_start;
  std::string m_now;
  int64_t m_swing = 0;
  int64_t m_ira = 0;
  std::map<std::string, int64_t> m_setup_ids;
  std::map<std::string, int64_t> m_mistake_ids;
  std::map<int64_t, std::vector<std::pair<int64_t, Rule>>> m_rules;  // setup id -> (rule id, rule)
  std::vector<TradeSpec> m_specs;
  // First day on which each symbol may open a new trade. It keeps two trades in one ticker from
  // overlapping, across both accounts.
  std::array<Day, kSymbols.size()> m_free_from{};
  // Where the next symbol search starts, so that trades rotate through the list instead of
  // crowding on the first free symbols.
  size_t m_pointer = 0;
  // Number of months over which discipline improves, at least 1.
  int64_t m_span = 1;
  std::vector<size_t> m_plan_closed;
  std::vector<size_t> m_plan_open;
  schemas::SampleBuildResult m_result;
};

// Has to run inside the transaction opened by build_in. SQLite drops the deferral at every commit,
// and outside a transaction each DELETE would commit, and be checked, on its own.
void Builder::empty_journal() {
  // Deleting parents before children is fine: the check waits for the commit, when every table
  // is empty. The schema records stay: the schema itself is not touched.
  m_conn.exec("PRAGMA defer_foreign_keys = ON");
  std::vector<std::string> tables;
  {
    // The names are collected first and the statement ends with this block, so the read of
    // sqlite_master is finished before rows are deleted.
    db::Statement st = m_conn.prepare(kListTables);
    while (st.step()) tables.push_back(st.get_text(0));
  }
  for (const std::string& table : tables) {
    // The name comes from sqlite_master, never from a request; quoted as an identifier.
    std::string quoted;
    for (char c : table) {
      // A double quote inside an identifier is written twice, so a"b becomes "a""b".
      if (c == '"') quoted.push_back('"');
      quoted.push_back(c);
    }
    m_conn.exec("DELETE FROM \"" + quoted + "\"");
  }
  // SQLite creates this table only once a table with AUTOINCREMENT exists. Clearing its rows lets
  // ids start from 1 again.
  if (db::table_exists(m_conn, "sqlite_sequence")) {
    m_conn.exec("DELETE FROM sqlite_sequence WHERE name <> 'schema_migrations'");
  }
}

// Stores the default names and then reads back their ids for setup_id() and mistake_id(). The ids
// come from a query and not from the insert, because an ignored insert leaves no new row id to
// use.
void Builder::write_lookups() {
  db::Statement setup = m_conn.prepare("INSERT OR IGNORE INTO setups (name) VALUES (?)");
  for (auto name : lookups::kDemoSetupNames) setup.run_with(name);
  db::Statement mistake = m_conn.prepare("INSERT OR IGNORE INTO mistakes (name) VALUES (?)");
  for (auto name : lookups::kDemoMistakeNames) mistake.run_with(name);
  for (auto name : lookups::kDemoSetupNames) {
    m_setup_ids[std::string(name)] = *m_conn.query_int("SELECT setup_id FROM setups WHERE name = ?", name);
  }
  for (auto name : lookups::kDemoMistakeNames) {
    m_mistake_ids[std::string(name)] = *m_conn.query_int("SELECT mistake_id FROM mistakes WHERE name = ?", name);
  }
}

// Creates the two accounts and everything that hangs on their ids, so it must run before any fill
// is written. The ids are read back by name because the upsert may update an existing row.
void Builder::write_accounts_and_settings() {
  m_conn.execute(kUpsertAccount, kSwingName, "Sample Swing", "Sample Broker");
  m_conn.execute(kUpsertAccount, kIraName, "Sample IRA", "Sample IRA Broker");
  m_swing = *m_conn.query_int("SELECT account_id FROM accounts WHERE name = ?", kSwingName);
  m_ira = *m_conn.query_int("SELECT account_id FROM accounts WHERE name = ?", kIraName);

  const std::string start = day_text(m_year_start);
  m_conn.execute(kInsertSettings, m_swing, kSwingEquity, start, 0.75, 500.0, 1.5, 5.0, 15.0, "swing", db::null,
                 db::null);
  m_conn.execute(kInsertSettings, m_ira, kIraEquity, start, 0.5, 175.0, 1.0, 3.0, 10.0, "position", 6, -3.0);

  db::Statement limit = m_conn.prepare(kInsertLimit);
  limit.run_with(m_swing, "day", "new_risk", 2.0, "ru", "warn");
  limit.run_with(m_swing, "week", "realized_loss", 4.0, "ru", "lock");
  limit.run_with(m_swing, "month", "realized_loss", 6.0, "pct", "lock");
  limit.run_with(m_ira, "month", "realized_loss", 6.0, "pct", "lock");

  struct Adjustment {
    bool ira;
    std::string_view month_day;
    std::string_view type;
    double amount;
    std::string_view notes;
  };
  constexpr std::array<Adjustment, 8> adjustments{{
      {false, "01-15", "Deposit", 2000, "New-year funding"},
      {false, "03-01", "Deposit", 1000, "Monthly brokerage contribution"},
      {false, "04-15", "Deposit", 500, "Quarterly top-up"},
      {false, "05-01", "Withdrawal", -250, "Partial withdrawal for expenses"},
      {false, "05-20", "Deposit", 750, "Reinvested side income"},
      {true, "01-02", "Deposit", 1000, "Annual IRA contribution"},
      {true, "02-15", "Deposit", 500, "IRA contribution"},
      {true, "04-01", "Deposit", 500, "Mid-year IRA top-up"},
  }};
  // The adjustments carry only month and day; the year comes from the sample's start date, so they
  // move along with the generated trades.
  const std::string year = start.substr(0, 4);
  db::Statement insert = m_conn.prepare(kInsertAdjustment);
  for (const auto& a : adjustments) {
    insert.run_with(a.ira ? m_ira : m_swing, year + "-" + std::string(a.month_day), a.type, a.amount, a.notes);
  }
}

void Builder::write_metadata() {
  db::Statement st = m_conn.prepare(kUpsertMetadata);
  for (const Symbol& s : kSymbols) {
    st.run_with(s.ticker, s.company, s.size == "ETF" ? "ETF" : "Stock", s.sector, s.industry, s.size);
  }
}

// Works out one request's trade: symbol, account, direction, setup, outcome, tags, prices and
// fills. A request that finds no free symbol is skipped.
void Builder::plan_trade(int64_t i, const Request& request) {
  TradeSpec spec;
  spec.index = i;
  spec.kind = request.kind;
  spec.open_day = previous_weekday(request.day);
  const Day d = spec.open_day;

  std::optional<size_t> chosen;
  // Trades without a stop first look for a symbol with an anchor of at most 45, then drop the
  // price limit in a second pass. The other kinds get one pass, since a second would repeat the
  // same search.
  for (int pass = 0; pass < 2 && !chosen; ++pass) {
    const bool price_test = request.kind == Kind::OpenNoStop && pass == 0;
    if (pass == 1 && request.kind != Kind::OpenNoStop) break;
    for (size_t step = 0; step < kSymbols.size(); ++step) {
      const size_t at = (m_pointer + step) % kSymbols.size();
      if (m_free_from[at] > d) continue;
      if (price_test && kSymbols[at].anchor > 45) continue;
      chosen = at;
      break;
    }
  }
  // With every symbol taken the request is dropped. The pointer stays where it is, but the index
  // is used up, so the trades that follow keep their seeds.
  if (!chosen) return;
  spec.symbol = *chosen;
  m_pointer = (*chosen + 1) % kSymbols.size();
  const Symbol& symbol = kSymbols[spec.symbol];

  spec.ira = i % 4 == 0;
  // Two of every seven trades are short.
  spec.is_long = !(i % 7 == 3 || i % 7 == 6);
  const auto& weighting = setup_weighting();
  // The index picks from the weighted list: for index 1, (5 + 2) % 45 = 7, which is the last of
  // the four Pullback entries.
  spec.setup = weighting[static_cast<size_t>((5 * i + 2) % static_cast<int64_t>(weighting.size()))];
  const Family family = family_of(spec.setup);
  const auto& ring = ring_of(family);
  // Index 1 continues with the reversion ring: (11 + 4) % 7 = 1 selects 245, and 13 % 18 adds 13,
  // so the entry is 258 minutes after the open, at 13:48.
  spec.minutes = ring[static_cast<size_t>((11 * i + 4) % static_cast<int64_t>(ring.size()))] + static_cast<int>(13 * i % 18);

  spec.discipline = discipline(month_index(d, m_year_start), m_span);
  // Indexed with 0 as Sunday. The weekend slots are never used because the opening day is a
  // weekday.
  constexpr std::array<double, 7> weekday_bonus{0.0, -0.2, 0.3, 0.3, 0.05, -0.35, 0.0};
  // Sums the symbol, setup, time of day, weekday and discipline effects. The last term runs from
  // -0.27 at discipline 0.3 to about +0.32 at 0.95, so results tend to improve through the year.
  const double grade = kGrades[(3 * spec.symbol) % 5] + kGrades[static_cast<size_t>(2 * setup_position(spec.setup)) % 5] +
                       timing_bonus(spec.minutes, family) + weekday_bonus[static_cast<size_t>(weekday_number(d))] +
                       (spec.discipline - 0.6) * 0.9;
  spec.r = sample_r(i, grade);
  spec.loss = spec.r <= 0.2;

  const bool window = in_mistake_window(spec.minutes);
  // Every sixth trade stays without tags because write_trade_journal leaves the same indexes
  // unreviewed. The two conditions need to use the same test.
  if (request.kind == Kind::ClosedHist && i % 6 != 0) {
    const double t = std::max(0.0, 1.0 - spec.discipline);
    // At the start of the year t is 0.7, so a loser is tagged with a chance of 0.79 and a winner
    // with 0.134. By the end t is 0.05 and both formulas are negative, hence the floor at zero.
    double probability = spec.loss ? std::max(0.0, 1.3 * t - 0.12) : std::max(0.0, 0.22 * t - 0.02);
    if (window) probability += 0.18 * t;
    if (uniform2(i) < std::min(probability, 0.97)) {
      if (!spec.loss) {
        spec.tags.push_back(kWinnerPool[static_cast<size_t>(i) % kWinnerPool.size()]);
      } else if (spec.minutes < 30) {
        spec.tags.push_back(kOpenPool[static_cast<size_t>(i) % kOpenPool.size()]);
      } else if (window) {
        spec.tags.push_back(kLunchPool[static_cast<size_t>(i) % kLunchPool.size()]);
      } else {
        spec.tags.push_back(kLossPool[static_cast<size_t>(i) % kLossPool.size()]);
      }
      if (spec.loss) {
        // A loser may get a second mistake, more likely when discipline is low. It is dropped when
        // it repeats the first one, which the open and lunch pools make possible.
        const std::string_view second = kLossPool[static_cast<size_t>(i + 3) % kLossPool.size()];
        const double chance = 0.35 + 0.6 * t + (window ? 0.1 : 0.0);
        if (second != spec.tags.front() && uniform2(3 * i + 7) < chance) spec.tags.push_back(second);
      }
      // A tagged loser costs more when discipline is low: with 0.3, a result of -1.0 becomes -1.0
      // * 1.77 = -1.77. Winners and breakeven trades keep their r.
      if (spec.r < -0.05) spec.r = round2(spec.r * (1.0 + (1.0 - spec.discipline) * 1.1));
    }
  }

  // Prices.
  const double trend = 1.0 + static_cast<double>(days_between(m_year_start, d)) /
                                 static_cast<double>(std::max<int64_t>(days_between(m_year_start, m_today), 1)) * 0.06;
  // Between -2.4% and +2.4%, so that trades in one symbol do not line up exactly on the trend.
  const double wiggle = static_cast<double>(i % 9 - 4) * 0.006;
  const double first_entry = round2(symbol.anchor * trend * (1.0 + wiggle));
  const double sign = spec.is_long ? 1.0 : -1.0;
  const std::string add_side = spec.is_long ? "Buy" : "Sell Short";
  const std::string reduce_side = spec.is_long ? "Sell" : "Buy to Cover";
  // No price below a cent is ever written, however far a cheap symbol's loser runs.
  auto price = [](double v) { return std::max(round2(v), 0.01); };

  // Trades without a stop are sized to about 1500 dollars in steps of 25 shares, never below 50:
  // at 14 dollars, 107.1 / 25 rounds to 4 and gives 100 shares.
  spec.shares = request.kind == Kind::OpenNoStop
                    ? std::max(50.0, round_count(1500.0 / first_entry / 25.0) * 25.0)
                    : kShareLots[static_cast<size_t>(i % 5)];
  spec.scale_in = i % 5 == 1;
  spec.open_time = iso(d, session_time(spec.minutes));
  if (spec.scale_in) {
    spec.lot1 = round_count(0.6 * spec.shares);
    spec.lot2 = spec.shares - spec.lot1;
    // The second lot is added 0.4% further in the trade's favour, higher for a long and lower for
    // a short.
    const double second_price = price(first_entry * (1.0 + sign * 0.004));
    spec.fills.push_back({d, session_time(spec.minutes), add_side, spec.lot1, first_entry, "Sample entry (lot 1)"});
    spec.fills.push_back(
        {d, session_time(spec.minutes + 45), add_side, spec.lot2, second_price, "Sample scale-in (lot 2)"});
    // The average entry is the basis for risk, stop and exit. Lots of 90 at 100.00 and 60 at
    // 100.40 give 15024 / 150 = 100.16.
    spec.entry = round2((spec.lot1 * first_entry + spec.lot2 * second_price) / spec.shares);
  } else {
    spec.lot1 = spec.shares;
    spec.fills.push_back({d, session_time(spec.minutes), add_side, spec.shares, first_entry, "Sample entry"});
    spec.entry = first_entry;
  }
  // Risk is 4% of the entry but at least 50 cents, a floor that applies below 12.50. An entry at
  // 100 has a stop at 96 and a trailed stop at 98.20 for a long; with r of 1.4 it exits at 105.60.
  spec.risk = std::max(spec.entry * 0.04, 0.5);
  spec.stop = price(spec.entry - sign * spec.risk);
  spec.current_stop = price(spec.stop + (spec.entry - spec.stop) * 0.55);
  spec.exit = price(spec.entry + sign * spec.r * spec.risk);
  // The floor of 0.6 shows an open trade in profit by about 0.48 of its risk or more, whatever r
  // was drawn.
  spec.quote = price(spec.entry + sign * std::max(spec.r, 0.6) * spec.risk * 0.8);

  if (is_closed(request.kind)) {
    int holding = 0;
    if (request.kind == Kind::ClosedHist) {
      // Weekdays left after the opening day, less three, so the two longer kinds of hold are cut
      // to end before today. The short hold of 3 to 8 weekdays needs no cut, since a historical
      // day has at least 10 weekdays after it.
      const int room = static_cast<int>(weekdays_between(d + chr::days{1}, previous_weekday(m_today)).size()) - 3;
      if (room >= 24 && i % 23 == 7) {
        holding = std::min(room, static_cast<int>(24 + i % 7));
      } else if (room >= 14 && i % 13 == 5) {
        holding = std::min(room, static_cast<int>(13 + i % 5));
      } else {
        holding = static_cast<int>(3 + i % 6);
      }
    } else {
      const int w = weekday_number(d);
      // Remainder 2 closes on the same day. Remainder 0 holds overnight from Monday to Thursday,
      // and the other cases hold for two weekdays.
      holding = i % 3 == 2 ? 0 : (i % 3 == 0 && w >= 1 && w <= 4) ? 1 : 2;
    }
    spec.close_day = holding == 0 ? d : add_weekdays(d, holding);
    // A same-day exit is at 15:42, after the latest possible entry and after a second lot 45
    // minutes later.
    spec.close_time = session_time(holding == 0 ? 372 : static_cast<int>((41 * i + 90) % 360));
    if (request.kind == Kind::ClosedHist && i % 5 == 3) {
      const double first = round_count(0.5 * spec.shares);
      const double first_price = price(spec.entry + (spec.exit - spec.entry) * 0.7);
      const double rest = spec.shares - first;
      // The remaining shares are priced so that both exits together still average spec.exit. With
      // entry 100, exit 104 and 75 shares, 38 go at 102.80 and 37 at (7800 - 3906.40) / 37 =
      // 105.23.
      const double rest_price = price((spec.exit * spec.shares - first_price * first) / rest);
      // Half of the holding time, at least one weekday. Historical holds last three or more, so
      // the partial exit falls on an earlier day than the final one.
      spec.fills.push_back({add_weekdays(d, std::max(holding / 2, 1)), session_time(static_cast<int>((29 * i + 60) % 360)),
                            reduce_side, first, first_price, "Sample partial exit"});
      spec.fills.push_back({spec.close_day, spec.close_time, reduce_side, rest, rest_price, "Sample final exit"});
    } else {
      spec.fills.push_back({spec.close_day, spec.close_time, reduce_side, spec.shares, spec.exit, "Sample exit"});
    }
    // The symbol is released on the weekday after the close, so a new trade in it does not start
    // on the day the old one ends.
    m_free_from[spec.symbol] = add_weekdays(spec.close_day, 1);
  } else {
    if (request.kind == Kind::OpenStop && i % 3 == 0) {
      spec.fills.push_back({add_weekdays(d, 1), session_time(static_cast<int>((31 * i + 75) % 360)), reduce_side,
                            round_count(0.4 * spec.shares), price(spec.entry + (spec.quote - spec.entry) * 0.6),
                            "Sample partial scale-out"});
    }
    // An open trade blocks its symbol for the rest of the build, which also leaves one quote per
    // open ticker.
    m_free_from[spec.symbol] = Day::max();
  }
  m_specs.push_back(std::move(spec));
}

// Stores the fills that the matching service turns into trades. The counter runs across all
// accounts and goes into the reference, the row number and the hash, so two otherwise equal fills
// still have different hashes.
void Builder::write_fills() {
  db::Statement insert = m_conn.prepare(kInsertFill);
  int64_t s = 0;
  for (const TradeSpec& spec : m_specs) {
    const int64_t account = account_of(spec);
    const std::string ticker(kSymbols[spec.symbol].ticker);
    for (const Fill& f : spec.fills) {
      ++s;
      const std::string when = iso(f.day, f.time);
      // Half a cent per share with a minimum of 1.00: 200 shares pay 1.00 and 250 pay 1.25.
      const double fees = round2(std::max(1.0, f.shares * 0.005));
      const bool pays = f.side == "Buy" || f.side == "Buy to Cover";
      // Money paid out is negative, and the fee lowers the amount in both directions. Buying 100
      // at 55 gives -5501, and selling 100 at 58 gives 5799.
      const double cash = round2((pays ? -f.shares * f.price : f.shares * f.price) - fees);
      char ref[32];
      std::snprintf(ref, sizeof ref, "SMPL-%05lld", static_cast<long long>(s));
      char shares_text[64], price_text[64];
      std::snprintf(shares_text, sizeof shares_text, "%.4f", f.shares);
      std::snprintf(price_text, sizeof price_text, "%.4f", f.price);
      const std::string hash = make_import_hash(
          {std::string("sample"), account, ticker, when, f.side, f.shares, f.price, s});
      const std::string signature = std::to_string(account) + "|" + when + "|" + ticker + "|" + f.side + "|" +
                                    shares_text + "|" + price_text;
      insert.run_with(account, ticker, when, day_text(f.day), f.side, f.shares, f.price, fees, hash,
                      std::string(ref), f.note, s, signature, cash);
    }
  }
}

void Builder::write_playbook() {
  db::Statement insert = m_conn.prepare(kInsertRule);
  for (auto name : lookups::kDemoSetupNames) {
    const int64_t id = setup_id(name);
    const auto& rules = rules_of(name);
    for (size_t k = 0; k < rules.size(); ++k) {
      insert.run_with(id, rules[k].text, rules[k].type, static_cast<int64_t>(k));
      // last_insert_rowid must be read before another insert. The list keeps the order of the
      // rules, which write_rule_checks uses as positions.
      m_rules[id].emplace_back(m_conn.last_insert_rowid(), rules[k]);
      ++m_result.playbook_rule_count;
    }
  }
}

struct ReviewTexts {
  std::string notes, review_notes, lesson_learned, what_went_well, what_went_wrong, what_to_do_next_time;
};

// Chooses texts by result: wins from 0.6, losses to -0.4, and a middle band for breakeven trades
// and the smallest wins. Even and odd indexes get different wording, and the mistake tags are
// named in what_went_wrong.
ReviewTexts review_texts(const TradeSpec& spec) {
  const bool even = spec.index % 2 == 0;
  const std::string setup(spec.setup);
  const std::string tags = [&] {
    std::string out;
    for (auto tag : spec.tags) out += (out.empty() ? "" : ", ") + std::string(tag);
    return out;
  }();
  const std::string r_text = numfmt::general(spec.r) + "R";
  ReviewTexts t;
  if (spec.r >= 0.6) {
    t.notes = even ? setup + " worked as planned for " + r_text + "." : "Clean " + setup + " trade, closed at " + r_text + ".";
    t.review_notes = even ? "Entry and exit followed the plan." : "Good patience through the first pullback.";
    t.what_went_well = even ? "Waited for the setup to confirm before entering." : "Held the position until the target.";
    t.what_went_wrong = tags.empty() ? "Nothing significant." : "Tagged: " + tags + ".";
    t.lesson_learned = even ? "Patience pays on this setup." : "Let winners reach their target.";
    t.what_to_do_next_time = even ? "Repeat the same process." : "Consider a partial earlier to lock gains.";
  } else if (spec.r <= -0.4) {
    t.notes = even ? setup + " failed; stopped for " + r_text + "." : "Loss on " + setup + " at " + r_text + ".";
    t.review_notes = even ? "The setup did not follow through." : "The market turned against the trade early.";
    t.what_went_well = even ? "Took the loss without hesitation." : "Kept the size within plan.";
    t.what_went_wrong = tags.empty() ? "The trade simply did not work." : "Mistakes: " + tags + ".";
    t.lesson_learned = even ? "Wait for confirmation before entering." : "Respect the stop and the market context.";
    t.what_to_do_next_time = even ? "Check the checklist before every entry." : "Skip entries outside the plan.";
  } else {
    t.notes = even ? setup + " scratched at " + r_text + "." : "Flat result on " + setup + ".";
    t.review_notes = even ? "The move never developed." : "Exited near breakeven as planned.";
    t.what_went_well = even ? "Protected capital." : "Did not force the trade.";
    t.what_went_wrong = tags.empty() ? "Entry timing was average." : "Tagged: " + tags + ".";
    t.lesson_learned = even ? "Not every setup pays; small scratches are fine." : "Time stops keep capital free.";
    t.what_to_do_next_time = even ? "Be pickier about the entry." : "Size up only on the best setups.";
  }
  return t;
}

// Makes the checklist agree with the tags. For index 28, a Pullback tagged Chased and Oversized,
// Chased breaks position 28 % 2 = 0 of the entry rules. Pullback has no risk rule, so Oversized
// picks from the three left, 28 % 3 = 1, and breaks position 2.
void Builder::write_rule_checks(const TradeSpec& spec) {
  const auto it = m_rules.find(setup_id(spec.setup));
  if (it == m_rules.end() || it->second.empty()) return;
  const auto& rules = it->second;
  const int64_t seed = spec.index;
  std::vector<bool> broken(rules.size(), false);
  // Positions of rules not yet broken, limited to one type if given. Leaving out broken rules
  // makes a second tag mark a different rule.
  auto unbroken = [&](std::optional<std::string_view> type) {
    std::vector<size_t> out;
    for (size_t k = 0; k < rules.size(); ++k) {
      if (!broken[k] && (!type || rules[k].second.type == *type)) out.push_back(k);
    }
    return out;
  };
  for (auto tag : spec.tags) {
    std::vector<size_t> candidates = unbroken(rule_type_of_mistake(tag));
    if (candidates.empty()) candidates = unbroken(std::nullopt);
    if (candidates.empty()) continue;
    broken[candidates[static_cast<size_t>(seed) % candidates.size()]] = true;
  }
  const double t = std::max(0.0, 1.0 - spec.discipline);
  // Losers may break one more rule without a tag, but only while discipline is below 0.7, where t
  // - 0.3 is above zero.
  if (spec.loss && uniform2(seed + 11) < t - 0.3) {
    const std::vector<size_t> left = unbroken(std::nullopt);
    if (!left.empty()) broken[left[static_cast<size_t>(3 * seed) % left.size()]] = true;
  }
  db::Statement insert = m_conn.prepare(kInsertCheck);
  for (size_t k = 0; k < rules.size(); ++k) {
    // A check has three states: 1 followed, 0 broken, and null for unanswered. About 12% of the
    // unbroken target and exit rules are left unanswered.
    std::optional<int64_t> followed = 1;
    const auto type = rules[k].second.type;
    if (broken[k]) {
      followed = 0;
    } else if ((type == "target" || type == "exit") && uniform2(7 * seed + static_cast<int64_t>(k)) < 0.12) {
      followed = std::nullopt;
    }
    insert.run_with(spec.trade_id, rules[k].first, followed);
    ++m_result.rule_checks_seeded;
  }
}

// Needs the rebuilt trades, the lookup ids and the playbook rules in place. Trades without a stop
// get a quote and bars but no stop rows, so they appear as positions with undefined risk.
void Builder::write_trade_journal(TradeSpec& spec) {
  const int64_t account = account_of(spec);
  const std::string ticker(kSymbols[spec.symbol].ticker);
  const auto found = m_conn.query_int(kFindTrade, account, ticker, spec.open_time);
  // Without a matching trade nothing is written for this spec, and its trade_id stays 0.
  if (!found) return;
  spec.trade_id = *found;
  const std::string open_day = day_text(spec.open_day);
  const std::string today = day_text(m_today);

  db::Statement stop = m_conn.prepare(kInsertStop);
  if (is_closed(spec.kind)) {
    stop.run_with(spec.trade_id, "initial", open_day, spec.stop, db::null, 1, "Initial stop at entry",
                  "Seeded sample risk basis");
  } else if (spec.kind == Kind::OpenStop) {
    // With two legs each covers its own lot (one leg alone covers the whole position).
    const bool two_legs = spec.scale_in;
    const double open_shares = [&] {
      double left = 0;
      for (const Fill& f : spec.fills) left += (f.side == "Buy" || f.side == "Sell Short") ? f.shares : -f.shares;
      return left;
    }();
    const auto first_initial = two_legs ? std::optional<double>(spec.lot1) : std::nullopt;
    // Shares already sold are taken from the first leg. With lots of 90 and 60 and 60 shares sold,
    // 90 remain: 30 on leg one and 60 on leg two. Null stands for the whole position.
    const auto first_current = two_legs ? std::optional<double>(std::max(open_shares - spec.lot2, 0.0)) : std::nullopt;
    stop.run_with(spec.trade_id, "initial", open_day, spec.stop, first_initial, 1, "Initial stop at swing low",
                  "Seeded sample risk basis");
    stop.run_with(spec.trade_id, "current", today, spec.current_stop, first_current, 1, "Trailed to reduce risk",
                  "Raised after position moved in favour");
    if (two_legs) {
      const double up = spec.is_long ? 1.0 : -1.0;
      // The add-on lot has the tighter stop: 1.2% higher for a long and 1.2% lower for a short.
      stop.run_with(spec.trade_id, "initial", open_day, round2(spec.stop * (1.0 + up * 0.012)), spec.lot2, 2,
                    "Leg 2 initial stop", "Add-on lot risk basis");
      stop.run_with(spec.trade_id, "current", today, round2(spec.current_stop * (1.0 + up * 0.006)), spec.lot2, 2,
                    "Leg 2 trailed", "Trailing stop for add-on lot");
    }
  }

  if (!is_closed(spec.kind)) {
    m_conn.execute(kUpsertQuote, ticker, spec.quote);
  }

  if (spec.kind == Kind::ClosedHist) {
    const ReviewTexts t = review_texts(spec);
    const bool reviewed = spec.index % 6 != 0;
    // The first tag is also the trade's primary mistake, matching sort order 0 in trade_mistakes.
    const std::optional<int64_t> primary =
        spec.tags.empty() ? std::nullopt : std::optional<int64_t>(mistake_id(spec.tags.front()));
    m_conn.execute(kWriteJournal, spec.trade_id, setup_id(spec.setup), primary, t.notes, t.review_notes,
                   t.lesson_learned, t.what_went_well, t.what_went_wrong, t.what_to_do_next_time,
                   reviewed ? "reviewed" : "needs_review",
                   reviewed ? std::optional<std::string>(m_now) : std::nullopt);
    db::Statement tag = m_conn.prepare(kInsertTradeMistake);
    for (size_t k = 0; k < spec.tags.size(); ++k) tag.run_with(spec.trade_id, mistake_id(spec.tags[k]), static_cast<int64_t>(k));
    if (reviewed) write_rule_checks(spec);
  } else if (spec.kind == Kind::ClosedRecent) {
    // Recent closed trades are left blank with status needs_review, so the sample contains trades
    // still waiting for a journal entry.
    m_conn.execute(kWriteJournal, spec.trade_id, db::null, db::null, db::null, db::null, db::null, db::null, db::null,
                   db::null, "needs_review", db::null);
  }
  write_bars(spec);
}

struct Bar {
  std::string when;
  double open, high, low, close;
};

// Draws a price path from entry to exit, or to the quote of an open trade. Bars in the window move
// in a straight line, and one high and one low are then set to planned extremes. Calm bars around
// the window give it context.
void Builder::write_bars(const TradeSpec& spec) {
  const bool open_trade = !is_closed(spec.kind);
  const double end = open_trade ? spec.quote : spec.exit;
  // An open trade is drawn as a winner, in line with its quote, even if a losing r was drawn for
  // it.
  const double r = open_trade ? std::max(spec.r, 0.4) : spec.r;
  const bool winner = r > 0.05;
  const int64_t seed = spec.index;
  const double heat = 0.25 + 0.1 * static_cast<double>(seed % 4);
  const double extra = 0.3 + 0.2 * static_cast<double>(seed % 3);
  const double loss_heat = 0.95 + 0.07 * static_cast<double>(seed % 3);
  const double pop = 0.2 + 0.1 * static_cast<double>(seed % 3);
  const double e = spec.entry;
  const double risk = spec.risk;
  // For a long entered at 100 with risk 4, exit 105.60 and index 1, the best price is 105.60 + 0.5
  // * 4 = 107.60 and the worst 100 - 0.35 * 4 = 98.60.
  double favourable = 0, adverse = 0;  // extreme prices
  if (spec.is_long) {
    favourable = winner ? std::max(end, e) + extra * risk : e + pop * risk;
    adverse = winner ? e - heat * risk : e - loss_heat * risk;
  } else {
    favourable = winner ? std::min(end, e) - extra * risk : e - pop * risk;
    adverse = winner ? e + heat * risk : e + loss_heat * risk;
  }
  // For a short the favourable extreme is the low. The caps stop the wicks of other bars from
  // passing the two planned extremes.
  const double high_cap = spec.is_long ? favourable : adverse;
  const double low_cap = spec.is_long ? adverse : favourable;
  // Winners dip early and peak late; losers rise a little first and reach their worst price at
  // three quarters of the way.
  const double favourable_at = winner ? 0.7 : 0.2;
  const double adverse_at = winner ? 0.2 : 0.75;
  const double wick = std::max(0.08 * risk, 0.01);
  const double volume = std::max(std::nearbyint(2000000.0 / std::max(e, 1.0)), 1000.0);

  std::vector<Bar> before, window, after;
  std::string interval;
  // Trades opened in the last 16 days get two-minute bars, 195 per day from 09:30 to 15:58. Older
  // ones get daily bars, which keeps the table small.
  if (days_between(spec.open_day, m_today) <= 16) {
    interval = "2m";
    Day end_day = spec.close_day;
    std::string end_time = spec.close_time.empty() ? std::string() : iso(spec.close_day, spec.close_time);
    if (open_trade) {
      end_day = previous_weekday(m_today);
      end_time = iso(end_day, "15:30:00");
      // 30 minutes after entry when the session's last half hour is not later.
      const int entry_minutes = std::clamp(spec.minutes, 0, 385);
      const std::string late = iso(spec.open_day, session_time(entry_minutes + 30));
      if (end_time <= late) {
        end_time = late;
        end_day = spec.open_day;
      }
    }
    for (Day d : weekdays_between(spec.open_day, end_day)) {
      for (int m = 0; m <= 388; m += 2) {
        const int clock = 9 * 60 + 30 + m;
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d:00", clock / 60, clock % 60);
        Bar b{iso(d, t), 0, 0, 0, 0};
        // Comparing these strings works as a time comparison because the fields have fixed widths.
        // A bar at the exact exit time belongs to the window.
        if (b.when < spec.open_time) {
          before.push_back(b);
        } else if (b.when <= end_time) {
          window.push_back(b);
        } else {
          after.push_back(b);
        }
      }
    }
    // Keeps one hour on each side: the last 30 bars before the entry and the first 30 after the
    // end.
    if (before.size() > 30) before.erase(before.begin(), before.end() - 30);
    if (after.size() > 30) after.resize(30);
  } else {
    interval = "daily";
    std::vector<Day> lead;
    // Walks backwards and inserts at the front, so the three weekdays before the entry end up in
    // ascending order.
    for (Day d = spec.open_day - chr::days{1}; lead.size() < 3; d -= chr::days{1}) {
      if (is_weekday(d)) lead.insert(lead.begin(), d);
    }
    lead.push_back(spec.open_day);
    for (Day d : lead) before.push_back({iso(d, "00:00:00"), 0, 0, 0, 0});
    const Day end_day = open_trade ? previous_weekday(m_today) : spec.close_day;
    for (Day d : weekdays_between(spec.open_day + chr::days{1}, end_day)) window.push_back({iso(d, "00:00:00"), 0, 0, 0, 0});
  }

  // Bars that alternate 0.1% around a flat price: with base 100, from 99.90 to 100.10 and then
  // back.
  auto calm = [](std::vector<Bar>& bars, double base) {
    for (size_t k = 0; k < bars.size(); ++k) {
      const double s = k % 2 == 0 ? 1.0 : -1.0;
      bars[k].open = base * (1.0 - 0.001 * s);
      bars[k].close = base * (1.0 + 0.001 * s);
      bars[k].high = std::max(bars[k].open, bars[k].close);
      bars[k].low = std::min(bars[k].open, bars[k].close);
    }
  };
  calm(before, e);
  calm(after, end);
  const size_t n = window.size();
  for (size_t k = 0; k < n; ++k) {
    Bar& b = window[k];
    b.open = k == 0 ? e : window[k - 1].close;
    // The last bar takes the end price directly, so no rounding error separates the chart from the
    // exit or quote.
    b.close = k + 1 == n ? end : e + (end - e) * static_cast<double>(k + 1) / static_cast<double>(n);
    b.high = std::min(std::max(b.open, b.close) + wick, high_cap);
    b.low = std::max(std::min(b.open, b.close) - wick, low_cap);
  }
  // An empty window has no bar to hold the extremes, and n - 1 would wrap around. With a single
  // bar both land on it, one in the high and one in the low.
  if (n > 0) {
    const auto nearest = [&](double fraction) {
      return static_cast<size_t>(std::lround(fraction * static_cast<double>(n - 1)));
    };
    Bar& fav = window[nearest(favourable_at)];
    (spec.is_long ? fav.high : fav.low) = favourable;
    Bar& adv = window[nearest(adverse_at)];
    (spec.is_long ? adv.low : adv.high) = adverse;
  }

  const std::string ticker(kSymbols[spec.symbol].ticker);
  db::Statement insert = m_conn.prepare(kInsertBar);
  for (const auto* group : {&before, &window, &after}) {
    for (const Bar& b : *group) {
      const double open = std::max(round2(b.open), 0.01);
      const double close = std::max(round2(b.close), 0.01);
      // Restores the order of the four prices. A loss deeper than its planned extreme closes
      // beyond the cap: at r = -1.3, entry 100, risk 4 and index 2, the low is capped at 95.64
      // while the exit is 94.80.
      const double high = std::max({round2(b.high), open, close});
      const double low = std::max(std::min({round2(b.low), open, close}), 0.01);
      // The hash covers only ticker, interval and time. Bars around neighbouring trades in one
      // ticker can coincide; the insert then keeps the stored one, and changes() leaves it out of
      // the count.
      insert.run_with(ticker, interval, b.when, open, high, low, close, volume,
                      make_import_hash({std::string("samplebar"), ticker, interval, b.when}));
      m_result.intraday_bars_seeded += m_conn.changes();
    }
  }
}

// Writes plans for the trades picked by run() and a fixed watch list. Planned entries lie slightly
// below the real ones, so plan and execution differ a little.
void Builder::write_plans() {
  db::Statement insert = m_conn.prepare(kInsertPlan);
  for (size_t at : m_plan_closed) {
    const TradeSpec& s = m_specs[at];
    const double sign = s.is_long ? 1.0 : -1.0;
    const double risk = s.risk * s.shares;
    insert.run_with(account_of(s), kSymbols[s.symbol].ticker, s.is_long ? "Long" : "Short", day_text(s.open_day),
                    "Entered", setup_id(s.setup), std::string(s.setup) + " plan: entry near the trigger, stop under the structure.",
                    round2(s.entry * 0.997), s.stop, round2(s.entry + sign * 2.5 * s.risk), risk,
                    round4(risk / equity_of(s.ira) * 100.0), static_cast<int64_t>(s.shares), round2(s.entry * s.shares),
                    2.5, s.shares, s.entry, s.stop, risk, "Entered as planned.", db::null);
  }
  for (size_t at : m_plan_open) {
    const TradeSpec& s = m_specs[at];
    const double sign = s.is_long ? 1.0 : -1.0;
    const double risk = s.risk * s.shares;
    const bool has_stop = s.kind == Kind::OpenStop;
    // A trade without a stop still gets a planned one, 4% from the entry, while its actual and
    // desired stops stay null.
    const double planned_stop = has_stop ? s.stop : round2(s.entry * (s.is_long ? 0.96 : 1.04));
    const std::optional<double> current = has_stop ? std::optional<double>(s.current_stop) : std::nullopt;
    insert.run_with(account_of(s), kSymbols[s.symbol].ticker, s.is_long ? "Long" : "Short", day_text(s.open_day),
                    "Entered", setup_id(s.setup), std::string(s.setup) + " plan: let the position work toward 3R.",
                    round2(s.entry * 0.998), planned_stop, round2(s.entry + sign * 3.0 * s.risk), risk,
                    round4(risk / equity_of(s.ira) * 100.0), static_cast<int64_t>(s.shares), round2(s.entry * s.shares),
                    3.0, s.shares, s.entry, current, risk, "Position open.", current);
  }
  struct Watch {
    std::string_view ticker;
    bool ira;
    std::string_view setup;
    std::string_view status;
    Day date;
    int64_t shares;
    double r_target;
  };
  const Day yesterday = previous_weekday(m_today - chr::days{1});
  const std::array<Watch, 8> watch{{
      {"RKLB", false, "Breakout", "Ready", yesterday, 50, 2.0},
      {"IOVA", true, "Support bounce", "Ready", yesterday, 60, 2.0},
      {"MSTR", false, "Pullback", "Draft", m_today, 30, 2.5},
      {"SWKS", true, "Volatility contraction pattern", "Draft", m_today, 40, 2.5},
      {"TSLL", true, "Mean reversion", "Canceled", previous_weekday(m_today - chr::days{3}), 200, 2.0},
      {"ALKS", false, "Trend continuation", "Canceled", previous_weekday(m_today - chr::days{5}), 60, 2.0},
      {"LUNR", false, "Failed breakdown", "Expired", previous_weekday(m_today - chr::days{8}), 150, 3.0},
      {"CCJ", true, "Base breakout", "Expired", previous_weekday(m_today - chr::days{11}), 40, 3.0},
  }};
  for (const Watch& w : watch) {
    // The result is used without a check, so each watch-list ticker has to exist in kSymbols.
    const auto symbol = std::find_if(kSymbols.begin(), kSymbols.end(), [&](const Symbol& s) { return s.ticker == w.ticker; });
    // RKLB has an anchor of 32: entry 32.64, stop 31.33, target 32.64 * 1.08 = 35.25, and for 50
    // shares a risk of 65.50, or 0.0873% of 75000. The actual columns stay null because no trade
    // was opened.
    const double entry = round2(symbol->anchor * 1.02);
    const double stop = round2(entry * 0.96);
    const double target = round2(entry * (1.0 + 0.04 * w.r_target));
    const double shares = static_cast<double>(w.shares);
    const double risk = (entry - stop) * shares;
    insert.run_with(w.ira ? m_ira : m_swing, w.ticker, "Long", day_text(w.date), w.status, setup_id(w.setup),
                    "Watch list: " + std::string(w.setup) + " forming.", entry, stop, target, risk,
                    round4(risk / equity_of(w.ira) * 100.0), w.shares, round2(entry * shares), w.r_target, db::null,
                    db::null, db::null, db::null, db::null, db::null);
  }
  m_result.trade_plan_count = static_cast<int64_t>(m_plan_closed.size() + m_plan_open.size() + watch.size());
}

// Runs the steps in their required order. Planning works in memory only; fills come before
// matching, matching before the journal, and the playbook before the rule checks.
schemas::SampleBuildResult Builder::run() {
  empty_journal();
  write_lookups();
  write_accounts_and_settings();
  write_metadata();

  m_span = std::max<int64_t>(1, month_index(previous_weekday(m_today), m_year_start));
  // Symbols are free from January 1, so a request dated before that finds none and is skipped.
  // This keeps the sample inside the year when today is early in January.
  m_free_from.fill(m_year_start - chr::days{1});
  const std::vector<Request> requests = trade_requests(m_today, m_year_start);
  for (size_t i = 0; i < requests.size(); ++i) plan_trade(static_cast<int64_t>(i), requests[i]);
  write_fills();

  for (const int64_t account : {m_swing, m_ira}) {
    // The set removes repeats, so each ticker is rebuilt once per account from all of its fills.
    std::set<std::string> tickers;
    for (const TradeSpec& s : m_specs) {
      if (account_of(s) == account) tickers.emplace(kSymbols[s.symbol].ticker);
    }
    const matching::RebuildResult rebuilt = matching::rebuild_assignments_for_account_tickers(
        m_conn, account, std::vector<std::string>(tickers.begin(), tickers.end()));
    m_result.rebuilt_trades += rebuilt.trades;
    m_result.rebuilt_assignments += rebuilt.assignments;
  }

  write_playbook();
  for (size_t at = 0; at < m_specs.size(); ++at) {
    TradeSpec& spec = m_specs[at];
    write_trade_journal(spec);
    if (spec.trade_id == 0) continue;
    // Takes the first three open trades and the first six historical ones that have a trade row,
    // in date order.
    if (!is_closed(spec.kind) && m_plan_open.size() < 3) m_plan_open.push_back(at);
    if (spec.kind == Kind::ClosedHist && m_plan_closed.size() < 6) m_plan_closed.push_back(at);
  }
  write_plans();
  // Has to follow empty_journal, which clears the tables, or the marker would be deleted with the
  // rest.
  db::set_app_meta(m_conn, db::kSampleDataMarkerKey, now_iso());

  auto& r = m_result;
  // Counts the planned specs, not rows read back from the database.
  for (const TradeSpec& s : m_specs) {
    ++r.trade_count;
    if (is_closed(s.kind)) {
      ++r.closed_trade_count;
      if (s.close_day == s.open_day) ++r.intraday_round_trips;
      // Sixteen calendar days separate the holds of 13 or more weekdays, at least 17 days long,
      // from the short ones, which last 12 days at most.
      if (days_between(s.open_day, s.close_day) >= 16) ++r.multi_week_holds;
    } else {
      ++r.open_trade_count;
      if (s.kind == Kind::OpenStop) ++r.open_trades_with_stops;
      if (s.kind == Kind::OpenNoStop) ++r.open_trades_without_stops;
    }
    if (s.scale_in) ++r.scale_in_trades;
    if (!s.tags.empty()) ++r.tagged_trades;
    if (s.tags.size() >= 2) ++r.multi_mistake_trades;
  }
  r.symbols = static_cast<int64_t>(kSymbols.size());
  r.message = "Loaded full sample database with " + std::to_string(r.trade_count) + " trades across 2 accounts and " +
              std::to_string(r.symbols) + " symbols.";
  return r;
}

// One transaction covers the deletion and the rebuild, and the commit is reached only when run()
// returns normally.
schemas::SampleBuildResult build_in(db::Connection& conn, std::string_view today, std::string_view now) {
  db::Transaction tx(conn);
  Builder builder(conn, parse_day(today), std::string(now));
  schemas::SampleBuildResult result = builder.run();
  tx.commit();
  return result;
}

}  // namespace

// Builds directly, without the confirmation text, backup or lock wait of load_sample_database, so
// calling it on a database in use replaces its journal at once.
schemas::SampleBuildResult build_sample_database(const db::Database& db, std::string_view today, std::string_view now) {
  db::Connection conn = db.connect();
  return build_in(conn, today, now);
}

schemas::SampleLoadResult load_sample_database(const db::Database& db, const std::filesystem::path& backup_dir,
                                               std::string_view confirmation, std::string_view today,
                                               std::string_view now) {
  // Checked before any directory or file is touched, so a wrong text changes nothing on disk.
  if (confirmation != kLoadSampleConfirmation) {
    throw RequestError("Confirmation must exactly match: " + std::string(kLoadSampleConfirmation));
  }
  const std::filesystem::path database_path(db.path());
  if (database_path.has_parent_path()) std::filesystem::create_directories(database_path.parent_path());
  std::filesystem::create_directories(backup_dir);
  // Must be read before init_db, which can create the file. A database created just now holds no
  // journal worth a backup.
  const bool existed = std::filesystem::exists(database_path);
  db::init_db(db);

  db::Connection conn = db.connect();
  // Held from the backup to the commit, so no write of this process lands in between: the
  // backup holds exactly the journal the sample replaces. The lock is recursive; the build's
  // own transaction takes it again on this thread.
  std::unique_lock writer(conn.pool()->writer_lock(), std::defer_lock);
  // Waits up to ten minutes for other writers and then reports the database as locked, before the
  // backup and before any row is deleted.
  if (!writer.try_lock_for(std::chrono::minutes(10))) throw db::SqliteError(SQLITE_BUSY, "database is locked");

  schemas::SampleLoadResult result;
  if (existed) {
    result.pre_restore_backup_filename =
        backups::create_database_backup(db, backup_dir, kBackupPrefix, std::string(kBackupNote)).filename;
  }
  // Assigns only the base part of the result, so the backup filename set above is kept.
  static_cast<schemas::SampleBuildResult&>(result) = build_in(conn, today, now);
  result.restart_recommended = false;
  return result;
}

}  // namespace lw::sample_data
