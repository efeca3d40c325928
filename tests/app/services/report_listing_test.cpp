// The reports read from the database narrow the trade listing in SQL (closed trades, close dates,
// side, setup, ticker, one group for a detail) and tally the groups as the summaries stream. Each
// must answer exactly what the same report answers over the account's whole list of summaries.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/json_writer.hpp"
#include "app/services/reports.hpp"
#include "app/services/trades.hpp"
#include "support/journal.hpp"

namespace lw::testing {
namespace {

// Closed long and short trades over three tickers and two weeks, an open trade, a trade of a
// second account, two setups whose names differ only in letter case and a multi-tag mistake set.
class ReportListing : public JournalTest {
 protected:
  // Order matters here: fills must be rebuilt into trades before trade_ids can find them, and
  // setups, mistakes and stops are attached by those ids. ABC ends up with three closed trades,
  // XYZ with one short and DEF with one long, while OPN stays open because nothing sells it.
  void SetUp() override {
    JournalTest::SetUp();
    // Breakout and Pullback are not inserted here, so they have to exist once the base SetUp is
    // done. These two names differ in ü and Ü as well, so folding only A to Z would still keep
    // them apart.
    conn().execute("INSERT INTO setups (name) VALUES ('Rückkehr'), ('RÜCKKEHR')");
    add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
    add_fill("2024-03-05T10:00:00", "Sell", 100, 11);
    add_fill("2024-03-07T10:00:00", "Buy", 50, 10);
    // Closes a minute before midnight, so an upper bound of 2024-03-08 takes it in only when dates
    // are compared. As plain text, the full date-time sorts after the bare date.
    add_fill("2024-03-08T23:59:00", "Sell", 50, 9);
    add_fill("2024-03-11T10:00:00", "Buy", 10, 10);
    add_fill("2024-03-12T10:00:00", "Sell", 10, 10);
    add_fill("2024-03-06T10:00:00", "Sell Short", 20, 30, "XYZ");
    add_fill("2024-03-09T10:00:00", "Buy to Cover", 20, 28, "XYZ");
    add_fill("2024-03-13T10:00:00", "Buy", 5, 40, "DEF");
    add_fill("2024-03-14T10:00:00", "Sell", 5, 44, "DEF");
    add_fill("2024-03-15T10:00:00", "Buy", 5, 40, "OPN");
    rebuild({"ABC", "XYZ", "DEF", "OPN"});
    m_other = add_account("Other");
    add_fill("2024-03-06T10:00:00", "Buy", 10, 10, "ABC", "TOS", m_other);
    add_fill("2024-03-07T10:00:00", "Sell", 10, 12, "ABC", "TOS", m_other);
    rebuild({"ABC"}, m_other);

    const std::vector<int64_t> abc = trade_ids("ABC", account());
    // A fatal failure in SetUp keeps the test body from running, so the indexing below never sees
    // a shorter list. The third ABC trade gets no setup and supplies the Unassigned group.
    ASSERT_EQ(abc.size(), 3u);
    const int64_t xyz = trade_ids("XYZ").at(0);
    const int64_t def = trade_ids("DEF").at(0);
    set_setup(abc[0], "Breakout");
    set_setup(abc[1], "Rückkehr");
    set_setup(xyz, "RÜCKKEHR");
    set_setup(def, "Pullback");
    set_mistakes(abc[1], {"Chased", "Oversized"});
    set_mistakes(xyz, {"Chased"});
    add_stop(abc[0], "initial", 9.5);
    add_stop(xyz, "initial", 31);
  }

  // An unknown name makes the subquery yield NULL, which clears the trade's setup without an
  // error.
  void set_setup(int64_t trade_id, const std::string& name) {
    conn().execute("UPDATE trades SET setup_id = (SELECT setup_id FROM setups WHERE name = ?) WHERE trade_id = ?", name,
                   trade_id);
  }
  // Stores one row per tag with its position as sort_order, then copies the first tag into
  // trades.mistake_id as the primary mistake. The list must not be empty, because front() is
  // called on it.
  void set_mistakes(int64_t trade_id, const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      conn().execute("INSERT INTO trade_mistakes (trade_id, mistake_id, sort_order) VALUES (?, ?, ?)", trade_id,
                     mistake_id(names[i]), static_cast<int64_t>(i));
    }
    conn().execute("UPDATE trades SET mistake_id = ? WHERE trade_id = ?", mistake_id(names.front()), trade_id);
  }

  // Reads the reference side of the comparisons: summaries narrowed by account and at most a
  // ticker. Dates, side and setup are left for the list forms of the reports to apply.
  std::vector<schemas::TradeSummary> whole(std::optional<int64_t> account_id,
                                           const std::optional<std::string>& ticker = std::nullopt) {
    return trades::trade_summaries(db(), trades::TradeFilters{account_id, ticker, std::nullopt});
  }

  int64_t m_other = 0;
};

struct FilterCase {
  std::string name;
  std::optional<std::string> date_from, date_to, setup, side, symbol;
  bool other_account = false;
};

// Values follow the field order: both dates, setup, side, symbol, then the account switch; {}
// leaves a filter unset. In the date-time case, the trade closed on 12 March at 10:00 lies past
// the 08:00 bound and stays in only if the bound is cut to its date.
const FilterCase kCases[] = {
    {"no filter", {}, {}, {}, {}, {}},
    {"date range", "2024-03-06", "2024-03-09", {}, {}, {}},
    {"date-time bounds read as their dates", "2024-03-08T23:00:00", "2024-03-12 08:00", {}, {}, {}},
    {"an unreadable bound is ignored", "someday", "2024-03-08", {}, {}, {}},
    {"side in other letter case", {}, {}, {}, "LONG", {}},
    {"short side", {}, {}, {}, "short", {}},
    {"a side no trade has", {}, {}, {}, "sideways", {}},
    {"setup matched ignoring case beyond ASCII", {}, {}, "rÜckkehr", {}, {}},
    {"setup in other case", {}, {}, "breakout", {}, {}},
    {"unknown setup", {}, {}, "Fade", {}, {}},
    {"symbol in lower case", {}, {}, {}, {}, "abc"},
    {"everything at once", "2024-03-05", "2024-03-10", "RÜCKKEHR", "Long", "abc"},
    {"second account", {}, {}, {}, {}, {}, true},
    {"empty texts filter nothing", "", "", "", "", ""},
};

TEST_F(ReportListing, DatabaseFormsAnswerAsTheWholeList) {
  for (const FilterCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<int64_t> account_id = c.other_account ? m_other : account();
    const auto all = whole(account_id);
    // The symbol report's filters have no symbol field, so it is checked over the whole list. The
    // setup and mistake filters do, and their reference list is read for that ticker.
    const auto of_symbol = whole(account_id, c.symbol);

    // The trailing 1 is the minimum trade count. No group then counts as too small, so even
    // single-trade groups are rated and ranked.
    const schemas::SymbolReportFilters symbol{account_id, c.date_from, c.date_to, c.setup, c.side, 1};
    // Comparing the JSON text covers the rows, their order, the totals and the echoed filters in
    // one check.
    EXPECT_EQ(to_json_text(reports::symbol_report(db(), symbol)), to_json_text(reports::symbol_report(all, symbol)));
    for (const char* ticker : {"abc", "XYZ", "NONE"}) {
      EXPECT_EQ(to_json_text(reports::symbol_detail(db(), ticker, symbol)),
                to_json_text(reports::symbol_detail(all, ticker, symbol)))
          << ticker;
    }

    const schemas::SetupReportFilters setup{account_id, c.date_from, c.date_to, c.symbol, c.side, 1};
    EXPECT_EQ(to_json_text(reports::setup_report(db(), setup)), to_json_text(reports::setup_report(of_symbol, setup)));
    for (const char* name : {"Rückkehr", "RÜCKKEHR", "Unassigned", "Breakout"}) {
      EXPECT_EQ(to_json_text(reports::setup_detail(db(), name, setup)),
                to_json_text(reports::setup_detail(of_symbol, name, setup)))
          << name;
    }

    const schemas::MistakeReportFilters mistake{account_id, c.date_from, c.date_to, c.symbol, c.setup, c.side, 1};
    EXPECT_EQ(to_json_text(reports::mistake_report(db(), mistake)),
              to_json_text(reports::mistake_report(of_symbol, mistake)));
    // Oversized is only ever a second tag, so a query that looked at the primary mistake alone
    // would miss it.
    for (const char* name : {"Chased", "Oversized", "None"}) {
      EXPECT_EQ(to_json_text(reports::mistake_detail(db(), name, mistake)),
                to_json_text(reports::mistake_detail(of_symbol, name, mistake)))
          << name;
    }
  }
}

// The narrowing must not hide the cases from the comparison above: the journal gives each
// dimension more than one group.
TEST_F(ReportListing, TheJournalSpreadsOverEveryDimension) {
  const auto symbols = reports::symbol_report(db(), schemas::SymbolReportFilters{account(), {}, {}, {}, {}, 1});
  // Three ABC trades, one XYZ and one DEF; the open OPN trade and the second account's trade stay
  // out.
  EXPECT_EQ(symbols.totals.closed_trade_count, 5);
  EXPECT_EQ(symbols.symbols.size(), 3u);
  const auto setups = reports::setup_report(db(), schemas::SetupReportFilters{account(), {}, {}, {}, {}, 1});
  EXPECT_EQ(setups.setups.size(), 5u);  // Breakout, Rückkehr, RÜCKKEHR, Pullback, Unassigned
  const auto folded = reports::setup_report(db(), schemas::SetupReportFilters{account(), {}, {}, {}, "short", 1});
  EXPECT_EQ(folded.totals.closed_trade_count, 1);
  const auto mistakes = reports::mistake_report(db(), schemas::MistakeReportFilters{account(), {}, {}, {}, "rückkehr",
                                                                                     {}, 1});
  // The lower-case filter reaches one trade under each spelling of the setup, an ABC and the XYZ
  // trade.
  EXPECT_EQ(mistakes.totals.closed_trade_count, 2);
  EXPECT_EQ(mistakes.mistakes.size(), 2u);  // Chased (both trades), Oversized
}

}  // namespace
}  // namespace lw::testing
