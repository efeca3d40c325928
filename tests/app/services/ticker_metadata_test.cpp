/*
 * Checks how ticker metadata is classified, stored, refreshed from a quote service and used to
 * group closed trades in reports. The table tests call plain functions without a database, while
 * the fixture tests write fills, plans and metadata rows to a journal and read them back, with a
 * local fake Yahoo answering the refreshes. Raw columns turn into effective values through
 * add_effective_values, and the report tests feed rows prepared by it, together with hand-built
 * trades, into the sector and size reports. Many tickers are given in lower case, because they are
 * expected to match their upper-case form.
 */
#include "app/services/ticker_metadata.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/services/report_core.hpp"
#include "support/fake_yahoo.hpp"
#include "support/journal.hpp"

namespace lw::ticker_metadata {
namespace {

using nlohmann::json;
using schemas::PerformanceMetrics;
using testing::FakeReply;
using testing::FakeYahoo;
using testing::JournalTest;

// Loopback answers come at once; a hang would fail the test rather than stall it.
constexpr std::chrono::milliseconds kFastTimeout{5000};

// ---- size classes, asset types, effective values ----

TEST(CompanySizeTest, ClassesByMarketCapAndQuoteType) {
  // NaN compares false with every bound, so a check that merely rejects caps at or below zero
  // would let it through to a size class. It has to come out as no class.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<double> cap;
    const char* quote_type;
    // An empty optional means that no class can be given, which is different from a class with an
    // empty name.
    std::optional<std::string> expected;
  };
  // Each lower bound belongs to its class: 200e9 is Mega Cap, one dollar less is Large Cap, and
  // 1,999,999,999 falls from Mid to Small. Fund and index types are settled before the cap is
  // looked at, so 5e12 with "etf" is still ETF/Fund, and a missing cap does no harm there. An
  // empty quote type is classed by cap like a company.
  const Case cases[] = {
      {"missing cap", std::nullopt, "EQUITY", std::nullopt},
      {"zero cap", 0.0, "EQUITY", std::nullopt},
      {"negative cap", -5e9, "EQUITY", std::nullopt},
      {"not a number", nan, "EQUITY", std::nullopt},
      {"fund whatever the cap (lower case)", 5e12, "etf", "ETF/Fund"},
      {"fund without a cap", std::nullopt, "ETF", "ETF/Fund"},
      {"index", 1e9, "INDEX", "ETF/Fund"},
      {"mutual fund", std::nullopt, "MutualFund", "ETF/Fund"},
      {"mega at the bound", 200e9, "EQUITY", "Mega Cap"},
      {"large just under mega", 199'999'999'999.0, "EQUITY", "Large Cap"},
      {"large at the bound", 10e9, "", "Large Cap"},
      {"mid at the bound", 2'000'000'000.0, "EQUITY", "Mid Cap"},
      {"small just under mid", 1'999'999'999.0, "EQUITY", "Small Cap"},
      {"small at the bound", 300e6, "EQUITY", "Small Cap"},
      {"micro just under small", 299'999'999.0, "EQUITY", "Micro Cap"},
      {"micro above zero", 1.0, "EQUITY", "Micro Cap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(company_size_from_market_cap(c.cap, c.quote_type), c.expected);
  }
}

TEST(AssetTypeTest, FundsByNameAndTickerOtherTypesInTitleCase) {
  struct Case {
    const char* ticker;
    // An absent info is spelled json::object() in the table, since empty braces would build a JSON
    // null rather than an object without keys.
    json info;
    const char* expected;
  };
  // The order of the checks shows where several could match. The same Direxion name gives the
  // single-stock type for TSLL but plain Leveraged ETF for XYZ, so the ticker matters too. BITX
  // names both 2x and Bitcoin, and leverage wins. Bitcoin in the name counts for funds but not for
  // BTC-USD, whose quote type decides. An empty quoteType gives way to quote_type, and a quoteType
  // that is a number is treated as missing, which ends in Equity.
  const Case cases[] = {
      {"TSLL", {{"quoteType", "ETF"}, {"longName", "Direxion Daily TSLA Bull 2X Shares"}},
       "Leveraged Single-Stock ETF"},
      {"tsll", {{"quoteType", "ETF"}, {"longName", "Direxion 2x tsla"}}, "Leveraged Single-Stock ETF"},
      {"XYZ", {{"quoteType", "ETF"}, {"longName", "Direxion Daily TSLA Bull 2X Shares"}}, "Leveraged ETF"},
      {"TQQQ", {{"quoteType", "ETF"}, {"shortName", "ProShares UltraPro QQQ"}}, "Leveraged ETF"},
      {"SOXL", {{"quote_type", "etf"}, {"longName", "Daily Target semis"}}, "Leveraged ETF"},
      {"BITX", {{"quoteType", "ETF"}, {"longName", "2x Bitcoin Strategy"}}, "Leveraged ETF"},
      {"IBIT", {{"quoteType", "ETF"}, {"longName", "iShares Trust"}}, "Bitcoin ETF"},
      {"FBTC", {{"quoteType", "MUTUALFUND"}, {"longName", "Fidelity Wise Origin Bitcoin Fund"}}, "Bitcoin ETF"},
      {"SPY", {{"quoteType", "ETF"}, {"longName", "SPDR S&P 500 ETF Trust"}}, "ETF"},
      {"^GSPC", {{"quoteType", "INDEX"}}, "ETF"},
      {"BTC-USD", {{"quoteType", "CRYPTOCURRENCY"}, {"longName", "Bitcoin USD"}}, "Cryptocurrency"},
      {"AAPL", {{"quoteType", "EQUITY"}, {"longName", "Apple Inc."}}, "Equity"},
      {"ABC", {{"quoteType", "private_company"}}, "Private_Company"},
      {"ABC", {{"quoteType", ""}, {"quote_type", "FUTURE"}}, "Future"},
      {"ABC", json::object(), "Equity"},
      {"ABC", {{"quoteType", 7}}, "Equity"},
  };
  for (const Case& c : cases) {
    // ABC stands in several cases, so the trace needs the info as well to tell them apart.
    SCOPED_TRACE(std::string(c.ticker) + " " + c.info.dump());
    EXPECT_EQ(asset_type_from_info(c.ticker, c.info), c.expected);
  }
}

TEST(EffectiveValuesTest, OverridesWinBlanksCountAsAbsent) {
  struct Case {
    const char* name;
    TickerMetadataRow row;
    // Expected results after the fallbacks. These are plain texts, not optionals, because each
    // effective value has a last resort: an empty string, "Unclassified" and "Unknown".
    const char* asset, *sector, *size;
  };
  // Takes the three pairs with the override first and the downloaded or stored value second;
  // swapping the two would turn the precedence cases round. Empty braces leave a column null.
  auto row = [](std::optional<std::string> custom_asset, std::optional<std::string> asset,
                std::optional<std::string> custom_sector, std::optional<std::string> sector,
                std::optional<std::string> custom_size, std::optional<std::string> size) {
    TickerMetadataRow r;
    r.ticker = "ABC";
    r.custom_asset_type = custom_asset;
    r.asset_type = asset;
    r.custom_sector = custom_sector;
    r.downloaded_sector = sector;
    r.custom_company_size = custom_size;
    r.company_size_bucket = size;
    return r;
  };
  // The sector has the longest chain: custom sector, downloaded sector, effective asset type, then
  // "Unclassified". With "  Crypto " over "ETF" and no sector, the trimmed "Crypto" therefore
  // appears as both asset type and sector. A blank override must not hide a real value below it,
  // so " " over "Equity" yields "Equity".
  const Case cases[] = {
      {"nothing set", row({}, {}, {}, {}, {}, {}), "", "Unclassified", "Unknown"},
      {"custom beats downloaded", row({}, "Equity", "Energy", "Technology", "Large Cap", "Mid Cap"), "Equity",
       "Energy", "Large Cap"},
      {"downloaded when no custom", row({}, "Equity", {}, "Technology", {}, "Mid Cap"), "Equity", "Technology",
       "Mid Cap"},
      {"asset type stands in for a sector", row({}, "ETF", {}, {}, {}, {}), "ETF", "ETF", "Unknown"},
      {"custom asset type wins and is trimmed", row("  Crypto ", "ETF", {}, {}, {}, {}), "Crypto", "Crypto",
       "Unknown"},
      {"blank texts count as absent", row(" ", "Equity", "  ", "Technology", "", "Small Cap"), "Equity",
       "Technology", "Small Cap"},
      {"all blank", row("", " ", "", "\t", " ", ""), "", "Unclassified", "Unknown"},
  };
  // Copied on purpose of the call below: the table is const, and add_effective_values writes its
  // results into the row it is given.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    add_effective_values(c.row);
    EXPECT_EQ(c.row.effective_asset_type, c.asset);
    EXPECT_EQ(c.row.effective_sector, c.sector);
    EXPECT_EQ(c.row.effective_company_size, c.size);
  }
}

// ---- listing, overrides, refresh ----

const std::regex kUtcStamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+00:00)");

// Adds small readers to the journal fixture, so that tests can look at the stored table directly
// and not just at what the service functions return.
class TickerMetadataTest : public JournalTest {
 protected:
  int64_t row_count() { return conn().query_int("SELECT COUNT(*) FROM ticker_metadata").value(); }
  // A column name cannot be a bound parameter, so it is joined into the SQL text and should be a
  // literal from the test. The ticker is bound and compared as stored, so pass it in upper case.
  std::optional<std::string> column(const std::string& ticker, const std::string& name) {
    return conn().query_text("SELECT " + name + " FROM ticker_metadata WHERE ticker = ?", ticker);
  }
  // Keeps the order of the rows, so comparing the result with a list also checks the sorting.
  static std::vector<std::string> tickers_of(const std::vector<TickerMetadataRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.ticker);
    return out;
  }
};

TEST_F(TickerMetadataTest, TradedTickersComeFromFillsTradesAndPlansCleaned) {
  // This and the next fill differ only in blanks and case and must collapse into a single XYZ.
  add_fill("2024-03-01T10:00:00", "Buy", 10, 5, " xyz ");
  add_fill("2024-03-01T10:00:00", "Buy", 10, 5, "XYZ");
  add_fill("2024-03-01T10:00:00", "Buy", 10, 5, "ABC");
  // A ticker of nothing but blanks is empty once trimmed and must not appear in the result.
  add_fill("2024-03-01T10:00:00", "Buy", 10, 5, "   ");
  // PLAN has no fill, so it can reach the result only through this plan. Its lower-case spelling
  // shows that plan tickers are cleaned like those of fills.
  conn().execute("INSERT INTO trade_plans (account_id, ticker, direction, plan_date) VALUES (?, 'plan', 'Long', "
                 "'2024-03-02')",
                 account());
  // The expected list is sorted by ticker, not by the order of insertion, in which XYZ came first.
  EXPECT_EQ(traded_tickers(db()), (std::vector<std::string>{"ABC", "PLAN", "XYZ"}));
}

TEST_F(TickerMetadataTest, ListingAddsPlaceholdersForTradedTickersOnly) {
  EXPECT_TRUE(list_metadata(db()).empty());
  add_fill("2024-03-01T10:00:00", "Buy", 10, 5, "ABC");
  add_fill("2024-03-01T10:00:00", "Buy", 10, 5, "XYZ");
  // Together with the fills this sets up three situations: ABC is traded and has a row, XYZ is
  // traded without one, and ZZZ has a row but no trades. The word 'kept' is no real time stamp, so
  // any rewrite of a row would show.
  conn().execute(
      "INSERT INTO ticker_metadata (ticker, custom_sector, metadata_source, updated_at) "
      "VALUES ('ABC', 'Energy', 'yfinance', 'kept'), ('ZZZ', 'Utilities', 'manual', 'kept')");

  // With untraded tickers: every row as stored, nothing inserted.
  EXPECT_EQ(tickers_of(list_metadata(db(), /*include_untraded=*/true)), (std::vector<std::string>{"ABC", "ZZZ"}));
  // Still two, although XYZ is traded and has no row: placeholders are inserted by the default
  // listing, not by this one.
  EXPECT_EQ(row_count(), 2);

  const auto rows = list_metadata(db());
  // Has to stop the test on a mismatch, since the rows are read by index below.
  ASSERT_EQ(tickers_of(rows), (std::vector<std::string>{"ABC", "XYZ"}));
  EXPECT_EQ(rows[0].custom_sector, "Energy");  // an existing row is never touched
  EXPECT_EQ(rows[0].updated_at, "kept");
  EXPECT_EQ(rows[0].effective_sector, "Energy");
  const TickerMetadataRow& placeholder = rows[1];
  EXPECT_EQ(placeholder.asset_type, "Unclassified");
  EXPECT_EQ(placeholder.metadata_source, "manual");
  EXPECT_TRUE(std::regex_match(placeholder.updated_at.value_or(""), kUtcStamp)) << *placeholder.updated_at;
  // The placeholder's stored asset type is real text, so it is used as it is and then also stands
  // in for the missing sector.
  EXPECT_EQ(placeholder.effective_asset_type, "Unclassified");
  EXPECT_EQ(placeholder.effective_sector, "Unclassified");
  EXPECT_EQ(placeholder.effective_company_size, "Unknown");
  EXPECT_FALSE(placeholder.company_name);
  // ABC and ZZZ plus the new XYZ. ZZZ is left out of the default listing but stays in the table.
  EXPECT_EQ(row_count(), 3);

  // A second listing finds every row and inserts nothing more.
  EXPECT_EQ(tickers_of(list_metadata(db())), (std::vector<std::string>{"ABC", "XYZ"}));
  EXPECT_EQ(row_count(), 3);
}

TEST_F(TickerMetadataTest, OverrideWritesSentFieldsAndClearsNulls) {
  conn().execute(
      "INSERT INTO ticker_metadata (ticker, downloaded_sector, custom_industry, underlying_exposure, updated_at) "
      "VALUES ('ABC', 'Technology', 'Chips', 'NVDA', 'old')");

  TickerMetadataOverride energy;
  // The first member says that the field was sent, the second carries its value. This is what
  // separates "leave it alone" from "set it to null"; a default override has sent nothing.
  energy.custom_sector = {true, "Energy"};
  // The ticker is trimmed and put in upper case before the lookup, so " abc " changes the existing
  // ABC row instead of adding a second one.
  TickerMetadataRow row = update_metadata_override(db(), " abc ", energy);
  EXPECT_EQ(row.ticker, "ABC");
  EXPECT_EQ(row.effective_sector, "Energy");
  EXPECT_EQ(row.custom_industry, "Chips");  // not sent: stays
  EXPECT_EQ(row.underlying_exposure, "NVDA");
  EXPECT_TRUE(std::regex_match(row.updated_at.value_or(""), kUtcStamp));

  TickerMetadataOverride clear;
  // Sent without a value, which clears the column. The effective sector then falls back from
  // Energy to the downloaded Technology, checked below.
  clear.custom_sector = {true, std::nullopt};
  clear.underlying_exposure = {true, std::nullopt};
  clear.asset_type = {true, "ETF"};
  row = update_metadata_override(db(), "ABC", clear);
  EXPECT_FALSE(row.custom_sector);
  EXPECT_FALSE(row.underlying_exposure);
  EXPECT_EQ(row.custom_industry, "Chips");
  EXPECT_EQ(row.effective_sector, "Technology");
  EXPECT_EQ(row.effective_asset_type, "ETF");

  // Nothing sent: the row is returned unchanged, its stamp included.
  conn().execute("UPDATE ticker_metadata SET updated_at = 'old' WHERE ticker = 'ABC'");
  // The stamp was set back to 'old' just before, because after the earlier updates it held a real
  // time and a needless rewrite within the same second could go unnoticed.
  row = update_metadata_override(db(), "ABC", {});
  EXPECT_EQ(row.updated_at, "old");

  // A ticker without a row gets one.
  TickerMetadataOverride size;
  size.custom_company_size = {true, "Mega Cap"};
  row = update_metadata_override(db(), "new", size);
  EXPECT_EQ(row.ticker, "NEW");
  EXPECT_EQ(row.effective_company_size, "Mega Cap");
  // A row created by an override has no source, unlike the placeholder from a listing, which is
  // marked "manual".
  EXPECT_FALSE(row.metadata_source);
  EXPECT_EQ(row_count(), 2);

  // The blank ticker is refused before anything is written, as the unchanged count of two rows
  // (ABC and NEW) confirms.
  EXPECT_EQ(testing::request_error_of([&] { update_metadata_override(db(), "  ", size); }), "Ticker is required.");
  EXPECT_EQ(row_count(), 2);
}

// Wraps the three modules in the envelope of a quoteSummary answer. The extra braces around them
// make "result" an array with one object; without them it would be the object itself.
FakeReply summary_of(const json& quote_type, const json& detail, const json& profile) {
  return {200, json{{"quoteSummary",
                     {{"result", {{{"quoteType", quote_type}, {"summaryDetail", detail}, {"assetProfile", profile}}}},
                      {"error", nullptr}}}}
                   .dump()};
}

TEST_F(TickerMetadataTest, RefreshStoresSuccessesAndTheFailureOfOneTicker) {
  FakeYahoo fake;
  // The cap of 2,000,000,000 sits exactly on the lower bound of Mid Cap. With both names given,
  // the long one is expected as the company name.
  fake.set_summary("AAA", summary_of({{"quoteType", "EQUITY"}, {"longName", "Aaa Corp"}, {"shortName", "Aaa"}},
                                     {{"marketCap", {{"raw", 2000000000LL}, {"fmt", "2B"}}}},
                                     {{"sector", "Technology"}, {"industry", "Software"}}));
  // With no longName, the short name must serve both as company name and as the text in which
  // leverage is recognised. The 900 billion cap would be Mega Cap for a company, but the ETF type
  // overrules it. The empty profile leaves the sector null.
  fake.set_summary("CCC", summary_of({{"quoteType", "ETF"}, {"shortName", "ProShares Ultra QQQ"}},
                                     {{"marketCap", {{"raw", 900000000000LL}}}}, json::object()));
  // BBB has no answer: the fake says "Quote not found for symbol: BBB".
  conn().execute(
      "INSERT INTO ticker_metadata (ticker, company_name, downloaded_sector, company_size_bucket, custom_sector, "
      "metadata_source, metadata_error, updated_at) VALUES "
      "('AAA', 'Old name', 'Old sector', 'Micro Cap', 'Energy', 'manual', 'old failure', 'old'), "
      "('BBB', 'Bbb Inc', 'Utilities', 'Large Cap', NULL, 'yfinance', NULL, 'old')");
  // Creates the CCC row ahead of the refresh with a value that the refresh must leave in place.
  TickerMetadataOverride exposure;
  exposure.underlying_exposure = {true, "QQQ"};
  update_metadata_override(db(), "CCC", exposure);

  // Five entries shrink to three: " bbb" is trimmed, "aaa" repeats "AAA" and the blank one is
  // dropped. The failure of BBB must not keep CCC, which comes after it in sorted order, from
  // being updated.
  const auto result = refresh_metadata(db(), fake.endpoints(),
                                       std::vector<std::string>{"ccc", " bbb", "AAA", "aaa", " "}, kFastTimeout);
  EXPECT_EQ(result.requested, (std::vector<std::string>{"AAA", "BBB", "CCC"}));
  EXPECT_EQ(result.updated, (std::vector<std::string>{"AAA", "CCC"}));
  ASSERT_EQ(result.failed.size(), 1u);
  EXPECT_EQ(result.failed[0].ticker, "BBB");
  // Searches for the text instead of comparing the whole message, which leaves room for wording
  // around the server's description.
  EXPECT_NE(result.failed[0].message.find("Quote not found for symbol: BBB"), std::string::npos)
      << result.failed[0].message;
  EXPECT_EQ(result.message, "Updated 2 of 3 tickers.");
  EXPECT_TRUE(std::regex_match(result.updated_at, kUtcStamp)) << result.updated_at;

  // No fills exist here, so the default listing would find no traded ticker; untraded rows must be
  // included. They come sorted, which fixes the indexes used below.
  const auto rows = list_metadata(db(), /*include_untraded=*/true);
  ASSERT_EQ(rows.size(), 3u);
  const TickerMetadataRow& aaa = rows[0];
  EXPECT_EQ(aaa.company_name, "Aaa Corp");
  EXPECT_EQ(aaa.quote_type, "EQUITY");
  EXPECT_EQ(aaa.asset_type, "Equity");
  EXPECT_EQ(aaa.market_cap, 2e9);
  EXPECT_EQ(aaa.company_size_bucket, "Mid Cap");
  EXPECT_EQ(aaa.downloaded_sector, "Technology");
  EXPECT_EQ(aaa.downloaded_industry, "Software");
  EXPECT_EQ(aaa.custom_sector, "Energy");  // overrides are never written by a refresh
  EXPECT_EQ(aaa.effective_sector, "Energy");
  EXPECT_EQ(aaa.metadata_source, "yfinance");
  // A success removes the error of an earlier attempt; the row started with 'old failure'.
  EXPECT_FALSE(aaa.metadata_error);
  // One stamp serves the whole run, for the result and for successful and failed rows alike.
  EXPECT_EQ(aaa.updated_at, result.updated_at);

  const TickerMetadataRow& bbb = rows[1];  // the failure keeps what was downloaded before
  EXPECT_EQ(bbb.company_name, "Bbb Inc");
  EXPECT_EQ(bbb.downloaded_sector, "Utilities");
  EXPECT_EQ(bbb.company_size_bucket, "Large Cap");
  EXPECT_EQ(bbb.metadata_error, result.failed[0].message);
  EXPECT_EQ(bbb.metadata_source, "yfinance");
  EXPECT_EQ(bbb.updated_at, result.updated_at);

  const TickerMetadataRow& ccc = rows[2];
  EXPECT_EQ(ccc.company_name, "ProShares Ultra QQQ");
  EXPECT_EQ(ccc.asset_type, "Leveraged ETF");
  EXPECT_EQ(ccc.company_size_bucket, "ETF/Fund");
  EXPECT_FALSE(ccc.downloaded_sector);
  EXPECT_EQ(ccc.effective_sector, "Leveraged ETF");
  EXPECT_EQ(ccc.underlying_exposure, "QQQ");
}

TEST_F(TickerMetadataTest, RefreshWithoutAListTakesTheTradedTickersAndCutsLongErrors) {
  FakeYahoo fake;
  // A refusal whose description runs past 500 characters, multi-byte ones included.
  std::string description;
  // Each é takes two bytes, so the description has 600 characters in 1200 bytes. A cut at 500
  // bytes would keep far fewer than 500 characters and could split one in the middle.
  for (int i = 0; i < 600; ++i) description += "é";
  fake.set_summary("ABC", {404, json{{"quoteSummary", {{"result", nullptr},
                                                       {"error", {{"code", "Not Found"},
                                                                  {"description", description}}}}}}
                                    .dump()});
  // Makes ABC a traded ticker, the sole source of the name in this test, as no list is passed on.
  add_fill("2024-03-01T10:00:00", "Buy", 10, 5, "abc");

  // A missing list and an empty one must mean the same: refresh what is traded. The second round
  // also overwrites the error stored by the first.
  for (const auto& given : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{})}) {
    const auto result = refresh_metadata(db(), fake.endpoints(), given, kFastTimeout);
    EXPECT_EQ(result.requested, (std::vector<std::string>{"ABC"}));
    EXPECT_EQ(result.message, "Updated 0 of 1 tickers.");
    ASSERT_EQ(result.failed.size(), 1u);
    const std::string& message = result.failed[0].message;
    // Forty bytes are twenty whole é, so the sample does not end inside a character.
    ASSERT_NE(message.find(description.substr(0, 40)), std::string::npos) << message;

    // The stored error is the message's first 500 characters (é is two bytes).
    const std::string stored = column("ABC", "metadata_error").value_or("");
    size_t characters = 0;
    // Counts the bytes that start a UTF-8 character. Continuation bytes have the form 10xxxxxx and
    // are skipped: é is C3 A9, where C3 counts and A9 does not.
    for (unsigned char c : stored) characters += (c & 0xC0) != 0x80;
    EXPECT_EQ(characters, 500u);
    // Checks that the stored text is a prefix of the returned message. An empty text would pass
    // this too, so the count above is needed beside it.
    EXPECT_EQ(message.compare(0, stored.size(), stored), 0);
  }
}

// ---- sector and company-size reports ----

TradeSummary closed_trade(int64_t id, const std::string& ticker, double pl, std::optional<double> r,
                          std::optional<std::string> close, const std::string& direction = "Long") {
  // Builds a trade with just the fields set here and leaves the rest at their defaults. Tests that
  // need a trade the reports must ignore change the status afterwards.
  TradeSummary t;
  t.trade_id = id;
  t.account_id = 1;
  t.ticker = ticker;
  t.direction = direction;
  t.status = "Closed";
  t.close_datetime = std::move(close);
  t.realized_pl = pl;
  t.r_multiple = r;
  return t;
}

TickerMetadataRow metadata(const std::string& ticker, std::optional<std::string> sector,
                           std::optional<std::string> size = std::nullopt) {
  TickerMetadataRow row;
  row.ticker = ticker;
  row.downloaded_sector = std::move(sector);
  row.company_size_bucket = std::move(size);
  // Has to come after the raw columns are set, since the effective values are worked out from them
  // at the time of the call and do not follow later changes.
  add_effective_values(row);
  return row;
}

// Compares doubles exactly, without a tolerance. That works because the inputs add up without
// rounding, so a different order of summing cannot change a result. New metrics fields need a line
// here, or differences in them pass unnoticed.
void expect_same_metrics(const PerformanceMetrics& got, const PerformanceMetrics& want) {
  EXPECT_EQ(got.trade_count, want.trade_count);
  EXPECT_EQ(got.winning_trade_count, want.winning_trade_count);
  EXPECT_EQ(got.losing_trade_count, want.losing_trade_count);
  EXPECT_EQ(got.net_pl, want.net_pl);
  EXPECT_EQ(got.gross_wins, want.gross_wins);
  EXPECT_EQ(got.gross_losses, want.gross_losses);
  EXPECT_EQ(got.win_rate, want.win_rate);
  EXPECT_EQ(got.profit_factor, want.profit_factor);
  EXPECT_EQ(got.avg_r, want.avg_r);
  EXPECT_EQ(got.total_r, want.total_r);
  EXPECT_EQ(got.avg_win, want.avg_win);
  EXPECT_EQ(got.avg_loss, want.avg_loss);
  EXPECT_EQ(got.expectancy_dollars, want.expectancy_dollars);
  EXPECT_EQ(got.expectancy_r, want.expectancy_r);
  EXPECT_EQ(got.best_trade, want.best_trade);
  EXPECT_EQ(got.worst_trade, want.worst_trade);
  EXPECT_EQ(got.last_trade_date, want.last_trade_date);
  EXPECT_EQ(got.recent_5_net_pl, want.recent_5_net_pl);
  EXPECT_EQ(got.recent_5_avg_r, want.recent_5_avg_r);
  EXPECT_EQ(got.recent_10_net_pl, want.recent_10_net_pl);
  EXPECT_EQ(got.recent_10_avg_r, want.recent_10_avg_r);
  EXPECT_EQ(got.bucket, want.bucket);
}

// The report gathers each group as the trades arrive; its rows must equal the shared performance
// row computed over the whole group. P/Ls are multiples of 0.25, so sums are exact in any order.
TEST(SectorReportTest, GroupRowsEqualTheSharedPerformanceRow) {
  std::vector<TradeSummary> trades;
  const double pls[] = {100, -50, 0, 25.5, -12.25, 300, -80, 40, 40, -1, 7.75, 60, -20, 5};
  const std::optional<double> rs[] = {2, -1, std::nullopt, 0.5, -0.25, 3, -1, std::nullopt, 1, -0.5, 0.25, 1.5, -1, 0};
  // Listed newest-opened first, not in close order: ids and close times are shuffled.
  for (int i = 0; i < 14; ++i) {
    // Since 5 and 14 share no factor, the slots 0 to 13 are each hit once: i = 0, 1, 2, 3 gives 0,
    // 5, 10, 1. The first trade listed thus closes earliest, on 1 March, and the latest close, 14
    // March, belongs to i = 11. The recent-trade figures would come out wrong if list order were
    // taken for close order.
    const int slot = (i * 5) % 14;
    char close[32];
    std::snprintf(close, sizeof close, "2024-03-%02dT15:00:00", 1 + slot);
    // The ids fall from 100 to 87. Here "abc" meets metadata for "ABC" and "XYZ" meets "xyz", so
    // the match must ignore case on both sides.
    trades.push_back(closed_trade(100 - i, i % 2 ? "abc" : "XYZ", pls[i], rs[i], close));
  }
  trades.push_back(closed_trade(200, "XYZ", 9, 1, std::nullopt));  // no close: sorts first
  // Slot 8 falls to i = 10, so the trade with id 90 also closes on 9 March at the same time.
  trades.push_back(closed_trade(201, "XYZ", 1, 1, "2024-03-09T15:00:00"));  // same close, id decides
  // This trade and the review below carry large amounts, so counting either would visibly upset
  // the sums. Their statuses must keep them out, whether or not a close time is set.
  TradeSummary open = closed_trade(300, "XYZ", 1000, 10, std::nullopt);
  open.status = "Open";
  trades.push_back(open);
  TradeSummary review = closed_trade(301, "ABC", -1000, -10, "2024-03-20T10:00:00");
  review.status = "Review";
  trades.push_back(review);

  const std::vector<TickerMetadataRow> meta{metadata("ABC", "Technology"), metadata("xyz", "Technology")};
  // Sixteen trades are in the group, so the limits lie well below, exactly at and one above its
  // size. The rating bucket may change with the limit while the sums stay the same.
  for (int64_t min_trades : {1, 16, 17}) {
    SCOPED_TRACE(min_trades);
    SectorSizeReportFilters filters;
    filters.min_trades = min_trades;
    const auto report = sector_report(trades, meta, filters);
    ASSERT_EQ(report.rows.size(), 1u);
    const auto closed = report_core::closed_trade_filter(report_core::refs_of(trades));
    // Fourteen from the loop and the two extra closed ones, out of eighteen trades in the list.
    ASSERT_EQ(closed.size(), 16u);
    expect_same_metrics(report.rows[0], report_core::compute_performance_metrics(closed, min_trades));
    EXPECT_EQ(report.rows[0].sector, "Technology");
    EXPECT_EQ(report.rows[0].symbol_count, 2);
    EXPECT_EQ(report.rows[0].symbols, "ABC, XYZ");
    EXPECT_EQ(report.totals.closed_trade_count, 16);
    EXPECT_EQ(report.totals.net_pl, report.rows[0].net_pl);
  }
}

TEST(SectorReportTest, GroupsOrderAndFallbacks) {
  std::vector<TradeSummary> trades;
  int64_t id = 0;
  // Gives the trades of a ticker the same P/L and R, so a group's totals are simply the count
  // times these values. All close at the same moment, which leaves the order of groups to the
  // figures alone.
  auto add = [&](const std::string& ticker, double pl, std::optional<double> r, int count = 1) {
    for (int i = 0; i < count; ++i) trades.push_back(closed_trade(++id, ticker, pl, r, "2024-03-01T15:00:00"));
  };
  add("NRG", 10, 1, 2);         // Energy: rated, total R 2
  add("NVDA", 50, std::nullopt, 2);  // Technology: rated, no R at all
  add("JPM", -10, -1, 2);       // Financials: rated, total R -2
  add("KO", 100, 5);            // Staples: one trade, too few
  add("UNKNOWN", 5, 0, 2);      // no metadata: Unclassified, total R exactly 0
  add("SPY", 1, 0, 2);          // only an asset type: sector "ETF", total R 0, smaller net P/L
  const std::vector<TickerMetadataRow> meta{
      metadata("NRG", "Energy", "Mid Cap"), metadata("NVDA", "Technology", "Mega Cap"),
      metadata("JPM", "Financials", "Mega Cap"), metadata("KO", "Staples"), [] {
        // Built by hand because metadata() cannot set an asset type. With no sector stored, "ETF"
        // becomes the effective sector.
        TickerMetadataRow r;
        r.ticker = "SPY";
        r.asset_type = "ETF";
        r.company_size_bucket = "ETF/Fund";
        add_effective_values(r);
        return r;
      }()};

  SectorSizeReportFilters filters;
  filters.min_trades = 2;
  const auto sectors = sector_report(trades, meta, filters);
  std::vector<std::string> order;
  for (const auto& row : sectors.rows) order.push_back(row.sector);
  // Groups with enough trades come first, by total R from high to low. Unclassified and ETF tie at
  // 0 and net P/L decides, 10 against 2. Technology has no R and follows even the negative
  // Financials, despite its net 100. Staples has the highest R, 5, but a single trade, so it comes
  // last.
  EXPECT_EQ(order, (std::vector<std::string>{"Energy", "Unclassified", "ETF", "Financials", "Technology",
                                             "Staples"}));
  EXPECT_EQ(sectors.rows.back().bucket, "Too Few Trades");
  EXPECT_EQ(sectors.totals.group_count, 6);
  EXPECT_EQ(sectors.totals.closed_trade_count, 11);
  // The terms follow the order of the add calls; the total is 212 and includes the group with too
  // few trades.
  EXPECT_EQ(sectors.totals.net_pl, 20 + 100 - 20 + 100 + 10 + 2);

  // The same trades regroup by size. KO has metadata without a size and UNKNOWN has no metadata,
  // yet both land in "Unknown".
  const auto sizes = company_size_report(trades, meta, filters);
  std::vector<std::pair<std::string, int64_t>> size_rows;
  for (const auto& row : sizes.rows) size_rows.emplace_back(row.company_size, row.trade_count);
  // Mega Cap: total R -2 (NVDA has none, JPM -2); Unknown: KO and UNKNOWN, total R 5.
  EXPECT_EQ(size_rows, (std::vector<std::pair<std::string, int64_t>>{
                           {"Unknown", 3}, {"Mid Cap", 2}, {"ETF/Fund", 2}, {"Mega Cap", 4}}));
  // NVDA was added before JPM, so the symbols are sorted by name and not listed by arrival.
  EXPECT_EQ(sizes.rows[3].symbols, "JPM, NVDA");
}

TEST(SectorReportTest, SymbolsListTheFirstTwelveTickers) {
  std::vector<TradeSummary> trades;
  std::vector<TickerMetadataRow> meta;
  for (int i = 0; i < 15; ++i) {
    // Runs backwards from TO to TA, so taking the first twelve as they arrive would give a
    // different list from taking them in sorted order.
    const std::string ticker = std::string("T") + static_cast<char>('O' - i);  // TO, TN, ... TA
    trades.push_back(closed_trade(i + 1, ticker, 1, 1, "2024-03-01T15:00:00"));
    // A second trade for each ticker, with ids from 100 up to stay clear of 1 to 15. Symbols must
    // be counted once per ticker, giving 15 for 30 trades.
    trades.push_back(closed_trade(i + 100, ticker, 1, 1, "2024-03-02T15:00:00"));
    meta.push_back(metadata(ticker, "Technology"));
  }
  const auto report = sector_report(trades, meta, {});
  ASSERT_EQ(report.rows.size(), 1u);
  // The count covers all fifteen tickers, even though the text beside it stops after twelve.
  EXPECT_EQ(report.rows[0].symbol_count, 15);
  EXPECT_EQ(report.rows[0].symbols, "TA, TB, TC, TD, TE, TF, TG, TH, TI, TJ, TK, TL");
  EXPECT_EQ(report.rows[0].trade_count, 30);
}

}  // namespace
}  // namespace lw::ticker_metadata
