/*
 * Checks the import of broker account statements at three depths: number and name helpers, the
 * parser on its own, and the whole import into a journal database. Most statement texts are
 * assembled in memory by two small builders, so a test states only the cash rows it cares about.
 * The database tests share a fixture with a temporary folder and a fresh journal, run an import,
 * then read the stored rows back through short-lived connections. Expected signatures and hashes
 * are written out in full, because a changed signature would make fills stored earlier look new on
 * the next import.
 */
#include "app/services/import_tos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "app/services/matching.hpp"
#include "app/services/utils.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using lw::import_tos::ParsedExecution;
using lw::import_tos::ParsedStatement;
using lw::testing::read_file;

// The account name is the text between "for" and "since", here "123456789 (margin)", and it
// reappears inside the expected signatures below.
constexpr const char* kAccountLine = "Account Statement for 123456789 (margin) since 3/1/24 through 3/8/24";
// Nine columns. A trade row with fewer cells than its header is skipped silently, so a row meant
// to be read must supply all nine, empty ones included.
constexpr const char* kCashHeader = "DATE,TIME,TYPE,REF #,DESCRIPTION,Misc Fees,Commissions & Fees,AMOUNT,BALANCE";

// A statement in the current layout: account line, Cash Balance with the given rows, a TOTAL row,
// then a Futures Statements section whose rows must never be read.
std::string statement(const std::vector<std::string>& cash_rows, const std::string& first_line = kAccountLine) {
  std::string s = first_line + "\n\nCash Balance\n" + kCashHeader + "\n";
  s += "3/1/24,01:00:00,BAL,,Cash balance at the start of business day 01.03 CST,,,,\"10,000.00\"\n";
  for (const auto& r : cash_rows) s += r + "\n";
  // The total has an empty TYPE cell, so it is no trade, and its quoted amounts contain commas
  // that a CSV reader must not split on.
  s += ",,,,TOTAL,($0.26),($1.00),\"$1,000.00\",\"$11,000.00\"\n\n";
  s += "Futures Statements\n";
  s += "Trade Date,Exec Date,Exec Time,Type,Ref #,Description,Misc Fees,Commissions & Fees,Amount,Balance\n";
  // Shaped like a real fill on purpose: if the parser ran past the end of the cash section, this
  // row would be the one to show it.
  s += "3/8/24,3/8/24,09:00:00,TRD,1,BOT +1 /ESH24 @5000,,,,\n";
  return s;
}

// One cash-balance trade row; the reference is written as ="..." the way current exports do.
std::string trd(const std::string& date, const std::string& time, const std::string& ref, const std::string& desc,
                const std::string& amount, const std::string& misc = "", const std::string& comm = "") {
  // A description such as "SOLD -1,200 XYZ @12.345" holds a comma and would otherwise split into
  // two cells and shift the columns after it. The same goes for an amount like "-4,510.00". The
  // fee arguments and the reference are written as given, so callers must pass those without
  // commas.
  const std::string quoted_desc = desc.find(',') != std::string::npos ? "\"" + desc + "\"" : desc;
  const std::string quoted_amount = amount.find(',') != std::string::npos ? "\"" + amount + "\"" : amount;
  // The reference goes out as ="1" without CSV quoting around the cell, so the markup is part of
  // the cell text and the parser has to strip it. The balance is a constant because no test here
  // looks at it.
  return date + "," + time + ",TRD,=\"" + ref + "\"," + quoted_desc + "," + misc + "," + comm + "," + quoted_amount +
         ",0.00";
}

// ---------------------------------------------------------------------------------------------
// Signature numbers

TEST(ImportTosSignature, NumbersUseEightDecimalsWithoutTrailingZeros) {
  struct Case {
    double value;
    const char* expected;
  };
  // Each value is rounded to eight decimals before trailing zeros go, so 0.123456789 gives
  // 0.12345679 and 0.000000004 shrinks to 0, while -0.00000001 keeps its last digit. Zeros before
  // the point must stay, as in 1200, and large values such as 1e20 are written in plain digits,
  // never with an exponent.
  const Case cases[] = {
      {100.0, "100"},
      {12.50, "12.5"},
      {0.0, "0"},
      // Negative zero keeps its sign, as in the hashes stored by earlier versions.
      {-0.0, "-0"},
      {-1234.5, "-1234.5"},
      {45.10, "45.1"},
      {12.345, "12.345"},
      {0.123456789, "0.12345679"},
      {1.0 / 3.0, "0.33333333"},
      {0.000000004, "0"},
      {-0.000000004, "-0"},
      {-0.00000001, "-0.00000001"},
      {1200.0, "1200"},
      {1e20, "100000000000000000000"},
      {123456789012.25, "123456789012.25"},
      {-9876543210.5, "-9876543210.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(lw::import_tos::signature_number(c.value), c.expected);
  }
  // 1e300 has 301 digits before the point. The exact size shows that nothing is cut off and that
  // no point or decimals are left over.
  EXPECT_EQ(lw::import_tos::signature_number(1e300).size(), 301u);
  // thinkorswim writes a zero amount as "(0.00)", which reads as negative zero.
  EXPECT_EQ(lw::import_tos::signature_number(lw::parse_number("(0.00)")), "-0");
}

// ---------------------------------------------------------------------------------------------
// Account name

TEST(ImportTosAccountName, TextBetweenForAndSince) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  // The first "since" followed by a blank ends the name, so "A since B since" gives A, while
  // "sincerely" and a "since" at the very end of the line do not count. The account line may come
  // third but not sixth; past that the default name is used. The byte order mark is a separate
  // literal because the "A" of "Account" is a hex digit and would be swallowed by the escape
  // before it.
  const Case cases[] = {
      {"plain", "Account Statement for 123456789 (margin) since 3/1/24 through 3/8/24", "123456789 (margin)"},
      {"bom and empty type", "\xEF\xBB\xBF" "Account Statement for #########TDA () since 6/24/17 through 8/15/17",
       "#########TDA ()"},
      {"any letter case", "ACCOUNT statement FOR Joint Acct SINCE 1/1/24", "Joint Acct"},
      {"anywhere in the line", "Export: Account Statement for ABC since 1/1/24", "ABC"},
      {"shortest text", "Account Statement for A since B since 1/1/24", "A"},
      {"extra blanks trimmed", "Account Statement for   X Y \t since  1/1/24", "X Y"},
      {"quoted csv cell", "\"Account Statement for 42 since 1/1/24 through 1/2/24\"", "42"},
      {"since needs a blank after it", "Account Statement for A sincerely since 2/2/24", "A sincerely"},
      {"crlf", "Account Statement for CR since 1/1/24\r\nDATE", "CR"},
      {"line three after a disclaimer",
       "This document was exported from the paperMoney\xC2\xAE platform.\n\n"
       "Account Statement for D-######## (margin) since 4/26/22 through 4/26/22\n",
       "D-######## (margin)"},
      {"no account line", "Cash Balance\nDATE,TIME\n", "TOS Account"},
      {"no since", "Account Statement for ABC through 1/1/24", "TOS Account"},
      {"since at the end of the line", "Account Statement for ABC since", "TOS Account"},
      {"not among the first lines", "a\nb\nc\nd\ne\nAccount Statement for LATE since 1/1/24", "TOS Account"},
      {"empty", "", "TOS Account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lw::import_tos::extract_account_name(c.text), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing

TEST(ImportTosParse, ReadsTradeRowsOfTheCurrentLayout) {
  // The second row carries a thousands comma in both the share count and the amount, and fees in
  // both fee columns, so it covers quoting and fee addition together.
  const std::string text = statement({
      trd("3/7/24", "07:30:00", "5319801833", "BOT +100 ABC @45.10", "-4,510.00", "-0.01"),
      trd("3/7/24", "07:45:10", "5319801900", "SOLD -1,200 XYZ @12.345", "14,814.00", "-0.25", "-1.00"),
  });
  const ParsedStatement parsed = lw::import_tos::parse_tos_account_statement(text, "stmt.csv");
  EXPECT_EQ(parsed.account_name, "123456789 (margin)");
  EXPECT_TRUE(parsed.warnings.empty());
  ASSERT_EQ(parsed.executions.size(), 2u);

  const ParsedExecution& buy = parsed.executions[0];
  EXPECT_EQ(buy.account_name, "123456789 (margin)");
  EXPECT_EQ(buy.broker, "thinkorswim");
  EXPECT_EQ(buy.ticker, "ABC");
  EXPECT_EQ(buy.side, "Buy");
  // Parsed values are compared exactly, since reading "45.10" and writing 45.1 must give the same
  // double. Fees are the exception: they are a sum of two columns, so they are compared with a
  // small tolerance.
  EXPECT_EQ(buy.shares, 100.0);
  EXPECT_EQ(buy.price, 45.1);
  EXPECT_DOUBLE_EQ(buy.fees, -0.01);
  // The parser keeps the statement's own clock and knows no time zone; only the import converts.
  // The date 3/7/24 is read month first.
  EXPECT_EQ(buy.execution_datetime, "2024-03-07T07:30:00");
  EXPECT_EQ(buy.trade_day, "2024-03-07");
  EXPECT_EQ(buy.source_file, "stmt.csv");
  EXPECT_EQ(buy.source_row_number, 6);  // account line, blank, title, header, BAL row, then this one
  EXPECT_EQ(buy.ref_number, "5319801833");
  EXPECT_EQ(buy.notes, "BOT +100 ABC @45.10");
  // The parts are a fixed prefix, account, date and time, reference, ticker, side, shares, price,
  // amount and fees, joined by bars. Numbers are in the shortened form, so 45.10 becomes 45.1 and
  // "-4,510.00" becomes -4510.
  EXPECT_EQ(buy.execution_signature, "TOS|123456789 (margin)|2024-03-07T07:30:00|5319801833|ABC|Buy|100|45.1|-4510|-0.01");
  EXPECT_EQ(buy.occurrence_index, 1);
  // SHA-256 of the signature, "|" and the occurrence index.
  EXPECT_EQ(buy.import_hash, "6aa747066cc59deb6199e3c7eae6bdf006633fc4224cbfb84f66403d78abf309");

  const ParsedExecution& sell = parsed.executions[1];
  EXPECT_EQ(sell.side, "Sell");
  // The minus sign of "-1,200" is dropped: the direction is held by the side alone, and shares are
  // positive for buys and sells alike.
  EXPECT_EQ(sell.shares, 1200.0);
  EXPECT_EQ(sell.price, 12.345);
  // -0.25 from Misc Fees plus -1.00 from Commissions & Fees. The sign stays as the statement
  // writes it, so a cost is negative.
  EXPECT_DOUBLE_EQ(sell.fees, -1.25);
  EXPECT_EQ(sell.source_row_number, 7);
  EXPECT_EQ(sell.notes, "SOLD -1,200 XYZ @12.345");
  EXPECT_EQ(sell.execution_signature,
            "TOS|123456789 (margin)|2024-03-07T07:45:10|5319801900|XYZ|Sell|1200|12.345|14814|-1.25");
}

TEST(ImportTosParse, ReferenceNumberForms) {
  struct Case {
    const char* name;
    std::string ref_cell;
    std::optional<std::string> expected;
  };
  // The first three forms are different spellings of a present reference and must come out as bare
  // digits, or the same fill exported in another form would get another signature. A blank cell
  // and one holding only the markup both mean that there is no reference.
  const Case cases[] = {
      {"equals and quotes", "=\"5319801833\"", "5319801833"},
      {"quoted csv form", "\"=\"\"5319801833\"\"\"", "5319801833"},
      {"plain number", "1468475970", "1468475970"},
      {"blank", " ", std::nullopt},
      {"only markup", "=\"\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by hand instead of with the row builder, which would wrap the reference in its own
    // ="..." form.
    const std::string text =
        statement({"3/7/24,07:30:00,TRD," + c.ref_cell + ",BOT +1 ABC @1.00,,,-1.00,0.00"});
    const auto parsed = lw::import_tos::parse_tos_account_statement(text, "s.csv");
    ASSERT_EQ(parsed.executions.size(), 1u);
    EXPECT_EQ(parsed.executions[0].ref_number, c.expected);
    // A missing reference leaves an empty field between two bars, so the number of parts in a
    // signature stays the same. The two empty fee cells add up to 0.
    EXPECT_EQ(parsed.executions[0].execution_signature,
              "TOS|123456789 (margin)|2024-03-07T07:30:00|" + c.expected.value_or("") + "|ABC|Buy|1|1|-1|0");
  }
}

TEST(ImportTosParse, SkipsWhatIsNoStockTradeWithoutWarning) {
  // What is skipped here: a row of another type, two option trades whose text does not end right
  // after the ticker, a money-market move, and rows too short for the header. Only the last row is
  // a plain stock trade. Real statements are full of such rows, so a warning for each would bury
  // the useful ones.
  const std::string text = statement({
      "3/7/24,08:05:00,DOI,,ORDINARY DIVIDEND~ABC,,,12.00,0.00",
      trd("3/7/24", "08:00:00", "1", "SOLD -1 ABC 100 (Weeklys) 15 MAR 24 50 CALL @2.10", "209.33"),
      trd("3/7/24", "08:01:00", "2", "tIP BOT +1 /NQM22:XCME 1/20 APR 22 /Q4CJ22:XCME 13450 CALL @140.50", "-2810"),
      "3/7/24,08:02:00,TRD,Money Market Purchase,,-1.76,0.00",
      "3/7/24,08:03:00,TRD,=\"3\",BOT +5 ABC @1.00",  // fewer cells than the header
      " TRD ,x",                                      // fewer cells
      trd("3/7/24", "08:04:00", "4", "BOT +7 DEF @2.00", "-14.00"),
  });
  const auto parsed = lw::import_tos::parse_tos_account_statement(text, "s.csv");
  EXPECT_TRUE(parsed.warnings.empty());
  ASSERT_EQ(parsed.executions.size(), 1u);
  EXPECT_EQ(parsed.executions[0].ticker, "DEF");
  EXPECT_EQ(parsed.executions[0].source_row_number, 12);
}

TEST(ImportTosParse, SectionBoundsAndHeaderByName) {
  // Trade-looking rows before the section, before its header and after the next section's title
  // are ignored; a lone cell with a "/" does not end the section; the old 2017 header (no REF #,
  // no Misc Fees, columns elsewhere) is read by name; a repeated title restarts the section.
  const std::string text =
      "Account Statement for OLD () since 6/24/17 through 8/15/17\n"
      "DATE,TIME,TYPE,DESCRIPTION,Commissions & Fees,AMOUNT,BALANCE\n"
      "6/26/17,09:00:00,TRD,BOT +1 PRE @1.00,,-1.00,0\n"
      "Cash Balance\n"
      "6/26/17,09:00:00,TRD,BOT +1 NOHDR @1.00,,-1.00,0\n"
      "DATE,TIME,TYPE,DESCRIPTION,Commissions & Fees,AMOUNT,BALANCE\n"
      "6/27/17,12:32:52,TRD,BOT +0.049 SPYD @35.71429,-0.50,-1.76,\"2,028.92\"\n"
      "6/27/17\n"
      ",,,\n"
      "6/28/17,10:00:00,TRD,SOLD -0.049 SPYD @36,,1.76,0\n"
      "Cash Balance\n"
      "6/29/17,10:00:00,TRD,BOT +1 RESTART @1,,-1,0\n"
      "DATE,TIME,TYPE,REF #,DESCRIPTION,AMOUNT\n"
      "6/30/17,10:00:00,TRD,77,BOT +2 LAST @3,-6\n"
      "Futures Statements\n"
      "6/30/17,11:00:00,TRD,78,BOT +2 AFTER @3,-6\n";
  const auto parsed = lw::import_tos::parse_tos_account_statement(text, "old.csv");
  EXPECT_TRUE(parsed.warnings.empty());
  // Seven rows look like trades and three survive. PRE comes before the section, NOHDR before its
  // header, RESTART after the repeated title but before a new header, and AFTER in the next
  // section.
  ASSERT_EQ(parsed.executions.size(), 3u);
  EXPECT_EQ(parsed.executions[0].ticker, "SPYD");
  EXPECT_EQ(parsed.executions[0].shares, 0.049);
  EXPECT_EQ(parsed.executions[0].fees, -0.5);
  EXPECT_EQ(parsed.executions[0].ref_number, std::nullopt);
  // With no REF # column the reference field is empty, and with no Misc Fees column the fees are
  // the commission of -0.50 alone.
  EXPECT_EQ(parsed.executions[0].execution_signature,
            "TOS|OLD ()|2017-06-27T12:32:52||SPYD|Buy|0.049|35.71429|-1.76|-0.5");
  EXPECT_EQ(parsed.executions[1].side, "Sell");
  EXPECT_EQ(parsed.executions[1].source_row_number, 10);
  EXPECT_EQ(parsed.executions[2].ticker, "LAST");
  // The second header puts REF # back and moves the amount to the end, so columns must be looked
  // up afresh after a restart. It has no fee column at all, which gives the final 0 in the
  // signature.
  EXPECT_EQ(parsed.executions[2].ref_number, "77");
  EXPECT_EQ(parsed.executions[2].execution_signature, "TOS|OLD ()|2017-06-30T10:00:00|77|LAST|Buy|2|3|-6|0");
}

TEST(ImportTosParse, UnreadableTradeRowsBecomeWarnings) {
  // Unlike the silently skipped rows, these are recognisable stock trades with one unreadable
  // field each: a time, a fee and a date. Each loses only itself, and the good row after them is
  // still read.
  const std::string text = statement({
      trd("3/7/24", "25:00", "1", "BOT +5 ABC @1.00", "-5.00"),
      trd("3/7/24", "09:00:00", "2", "BOT +5 ABC @1.00", "-5.00", "abc"),
      trd("13/45/24", "09:00:00", "3", "BOT +5 ABC @1.00", "-5.00"),
      trd("3/7/24", "09:01:00", "4", "BOT +5 ABC @1.00", "-5.00"),
  });
  const auto parsed = lw::import_tos::parse_tos_account_statement(text, "s.csv");
  ASSERT_EQ(parsed.executions.size(), 1u);
  EXPECT_EQ(parsed.executions[0].source_row_number, 9);
  // The warning shows the cells as they were read, with the reference markup still in place, so a
  // user can find the row in the export. It gives the row number and the value that failed, and
  // warnings follow the order of the statement.
  const std::vector<std::string> expected{
      "Could not parse row 6: ['3/7/24', '25:00', 'TRD', '=\"1\"', 'BOT +5 ABC @1.00', '', '', '-5.00', '0.00']. "
      "Error: Unrecognized time value: '25:00'",
      "Could not parse row 7: ['3/7/24', '09:00:00', 'TRD', '=\"2\"', 'BOT +5 ABC @1.00', 'abc', '', '-5.00', "
      "'0.00']. Error: Unrecognized number value: 'abc'",
      "Could not parse row 8: ['13/45/24', '09:00:00', 'TRD', '=\"3\"', 'BOT +5 ABC @1.00', '', '', '-5.00', "
      "'0.00']. Error: Unrecognized date value: '13/45/24'",
  };
  EXPECT_EQ(parsed.warnings, expected);
}

TEST(ImportTosParse, IdenticalFillsAreNumberedAndReported) {
  const std::string a = trd("3/7/24", "07:30:00", "9", "BOT +100 ABC @45.10", "-4,510.00");
  // Shares the reference of the row above but differs in time, shares, price and amount. One order
  // filled in parts looks like this, and it must count as a separate fill, not as a repeat.
  const std::string b = trd("3/7/24", "07:31:00", "9", "BOT +50 ABC @45.20", "-2,260.00");
  {
    const auto parsed = lw::import_tos::parse_tos_account_statement(statement({a, a}), "s.csv");
    ASSERT_EQ(parsed.executions.size(), 2u);
    EXPECT_EQ(parsed.executions[0].execution_signature, parsed.executions[1].execution_signature);
    EXPECT_EQ(parsed.executions[0].occurrence_index, 1);
    EXPECT_EQ(parsed.executions[1].occurrence_index, 2);
    // The signatures are equal, so the occurrence index is what keeps the two hashes apart.
    // Without it the second of two genuine identical fills could not be told from a re-import of
    // the first.
    EXPECT_NE(parsed.executions[0].import_hash, parsed.executions[1].import_hash);
    EXPECT_EQ(parsed.executions[1].import_hash,
              lw::make_import_hash({lw::HashPart{parsed.executions[1].execution_signature}, lw::HashPart{int64_t{2}}}));
    EXPECT_EQ(parsed.warnings, std::vector<std::string>{
                                   "Preserved 1 duplicate-looking TOS execution row(s) across 1 identical execution "
                                   "signature group(s)."});
  }
  {
    // Numbering runs within each signature, not over neighbouring rows: the last row is the third
    // a, and the one before it is the second b. The warning counts the extra copies, two of a and
    // one of b, which makes 3 in 2 groups.
    const auto parsed = lw::import_tos::parse_tos_account_statement(statement({a, b, a, b, a}), "s.csv");
    ASSERT_EQ(parsed.executions.size(), 5u);
    EXPECT_EQ(parsed.executions[4].occurrence_index, 3);
    EXPECT_EQ(parsed.executions[3].occurrence_index, 2);
    EXPECT_EQ(parsed.warnings, std::vector<std::string>{
                                   "Preserved 3 duplicate-looking TOS execution row(s) across 2 identical execution "
                                   "signature group(s)."});
  }
}

// ---------------------------------------------------------------------------------------------
// Upload names

TEST(ImportTosUploadName, OnlyTheLastComponentEverNamesTheFile) {
  struct Case {
    const char* given;
    const char* expected;
  };
  // Both slashes separate components whatever the platform, so a path from another system is cut
  // down too. The fallback is used when nothing nameable remains: an empty name, "." or "..", or a
  // path that ends in a separator. Three dots are an ordinary file name and pass through.
  const Case cases[] = {
      {"statement.csv", "statement.csv"},
      {"../../evil.csv", "evil.csv"},
      {"..", "tos_import.csv"},
      {".", "tos_import.csv"},
      {"", "tos_import.csv"},
      {"dir\\x.csv", "x.csv"},
      {"C:\\Users\\me\\..\\stmt.csv", "stmt.csv"},
      {"/etc/passwd", "passwd"},
      {"a/b/", "tos_import.csv"},
      {"a\\..", "tos_import.csv"},
      {"...", "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(lw::import_tos::safe_upload_name(c.given, "tos_import.csv"), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Accounts and the whole import

struct StoredFill {
  // Filled by position from the query in fills(), so the members must stay in the order of its
  // columns; a new column has to be added in both places and in the reading list. The two optional
  // references are the ones read as nullable.
  int64_t account_id;
  std::string ticker, execution_datetime, execution_datetime_et, trade_day, execution_datetime_utc;
  std::string source_execution_datetime, execution_timezone, side;
  double shares, price, fees;
  std::string source, source_file, import_hash;
  std::optional<std::string> broker_order_id, ref_number;
  std::string notes;
  int64_t source_row_number;
  std::string execution_signature;
  int64_t occurrence_index;
  std::string date_precision;
};

// Filled by position from the query in trades(). An open trade has no close_datetime, and notes
// may be absent as well.
struct ImportedTrade {
  std::string ticker, direction, open_datetime, status;
  std::optional<std::string> close_datetime, notes;
};

// A fresh journal and an import folder that does not exist yet.
class ImportTosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database sits in an optional because its path depends on the temporary folder, and
    // because a test can then put a second, empty journal in its place halfway through.
    m_db.emplace((m_dir.path() / "journal.db").string());
    lw::db::init_db(*m_db);
  }

  const lw::db::Database& db() const { return *m_db; }
  // Nothing here creates the folder. Tests use that to see both that a successful import makes it
  // and that a refused one does not.
  fs::path import_dir() const { return m_dir.path() / "imports"; }

  // An empty zone stands for the default, which the first import test shows to be America/Denver.
  // Each call goes through the full import, so it also saves the text in the import folder.
  lw::schemas::ImportResult import(const std::string& text, const std::string& filename = "stmt.csv",
                                   const std::string& zone = "") {
    return lw::import_tos::import_tos_file(db(), text, filename, import_dir(), zone);
  }

  int64_t count(const char* sql) {
    auto conn = db().connect();
    // -1 marks a query that yields no value, so it cannot be mistaken for a real count of zero.
    return conn.query_int(sql).value_or(-1);
  }

  std::vector<StoredFill> fills() {
    // The connection is declared before the statement and so is destroyed after it; the statement
    // must not outlive it. The order by id returns fills in the order they were inserted, which
    // the tests rely on when they index into the result.
    auto conn = db().connect();
    auto st = conn.prepare(
        "SELECT account_id, ticker, execution_datetime, execution_datetime_et, trade_day, execution_datetime_utc, "
        "source_execution_datetime, execution_timezone, side, shares, price, fees, source, source_file, import_hash, "
        "broker_order_id, ref_number, notes, source_row_number, execution_signature, occurrence_index, date_precision "
        "FROM raw_executions ORDER BY raw_execution_id");
    std::vector<StoredFill> out;
    while (st.step()) {
      out.push_back({st.get_int(0), st.get_text(1), st.get_text(2), st.get_text(3), st.get_text(4), st.get_text(5),
                     st.get_text(6), st.get_text(7), st.get_text(8), st.get_double(9), st.get_double(10),
                     st.get_double(11), st.get_text(12), st.get_text(13), st.get_text(14), st.get_opt_text(15),
                     st.get_opt_text(16), st.get_text(17), st.get_int(18), st.get_text(19), st.get_int(20),
                     st.get_text(21)});
    }
    return out;
  }

  std::vector<ImportedTrade> trades() {
    auto conn = db().connect();
    // The order by ticker, opening time and id makes the list repeatable. Tests that take the
    // first trade count on it being the earliest one of the first ticker.
    auto st = conn.prepare(
        "SELECT ticker, direction, open_datetime, status, close_datetime, notes FROM trades ORDER BY ticker, "
        "open_datetime, trade_id");
    std::vector<ImportedTrade> out;
    while (st.step()) {
      out.push_back({st.get_text(0), st.get_text(1), st.get_text(2), st.get_text(3), st.get_opt_text(4),
                     st.get_opt_text(5)});
    }
    return out;
  }

  // Trades as comparable text (ids change with every rebuild).
  std::string trade_shape() {
    std::string out;
    for (const auto& t : trades()) {
      out += t.ticker + "|" + t.direction + "|" + t.open_datetime + "|" + t.status + "|" +
             t.close_datetime.value_or("-") + "\n";
    }
    return out;
  }

  // Declared before the database so that it is destroyed after it: the folder must still exist
  // while the journal inside it is being closed.
  lw::testing::TempDir m_dir;
  std::optional<lw::db::Database> m_db;
};

TEST_F(ImportTosFile, DefaultZoneStoresEasternTimeAndKeepsTheStatementClock) {
  // The second fill is late in the evening so that the time conversion also crosses midnight.
  const std::string text = statement({
      trd("3/7/24", "07:30:00", "5319801833", "BOT +100 ABC @45.10", "-4,510.00", "-0.01"),
      trd("3/7/24", "22:45:10", "5319801900", "SOLD -1,200 XYZ @12.345", "14,814.00", "-0.25", "-1.00"),
  });
  const auto result = import(text);
  EXPECT_EQ(result.account_name, "123456789 (margin)");
  EXPECT_EQ(result.source_file, "stmt.csv");
  EXPECT_EQ(result.parsed_raw_executions, 2);
  EXPECT_EQ(result.inserted_raw_executions, 2);
  EXPECT_EQ(result.duplicate_raw_executions, 0);
  EXPECT_EQ(result.possible_duplicate_raw_executions, 0);
  EXPECT_EQ(result.affected_tickers, (std::vector<std::string>{"ABC", "XYZ"}));
  EXPECT_EQ(result.timestamp_timezone, "America/Denver");
  EXPECT_EQ(result.normalized_timezone, "America/New_York");
  EXPECT_TRUE(result.warnings.empty());

  const auto rows = fills();
  ASSERT_EQ(rows.size(), 2u);
  const StoredFill& a = rows[0];
  EXPECT_EQ(a.account_id, result.account_id);
  EXPECT_EQ(a.ticker, "ABC");
  // Denver is seven hours behind UTC on this winter date and New York five, so 07:30 becomes 14:30
  // UTC and 09:30 Eastern. The statement's own time is kept beside them in
  // source_execution_datetime.
  EXPECT_EQ(a.execution_datetime, "2024-03-07T09:30:00");
  EXPECT_EQ(a.execution_datetime_et, "2024-03-07T09:30:00");
  EXPECT_EQ(a.trade_day, "2024-03-07");
  EXPECT_EQ(a.execution_datetime_utc, "2024-03-07T14:30:00Z");
  EXPECT_EQ(a.source_execution_datetime, "2024-03-07T07:30:00");
  EXPECT_EQ(a.execution_timezone, "America/Denver");
  EXPECT_EQ(a.side, "Buy");
  EXPECT_EQ(a.shares, 100.0);
  EXPECT_EQ(a.price, 45.1);
  EXPECT_DOUBLE_EQ(a.fees, -0.01);
  EXPECT_EQ(a.source, "TOS");
  EXPECT_EQ(a.source_file, "stmt.csv");
  // The same hash as in the parser test: it is built from the statement's clock, before any
  // conversion, so the zone chosen for an import has no part in recognising a fill.
  EXPECT_EQ(a.import_hash, "6aa747066cc59deb6199e3c7eae6bdf006633fc4224cbfb84f66403d78abf309");
  // The statement has one reference per row, and it is stored in both columns.
  EXPECT_EQ(a.broker_order_id, "5319801833");
  EXPECT_EQ(a.ref_number, "5319801833");
  EXPECT_EQ(a.notes, "BOT +100 ABC @45.10");
  EXPECT_EQ(a.source_row_number, 6);
  EXPECT_EQ(a.execution_signature,
            "TOS|123456789 (margin)|2024-03-07T07:30:00|5319801833|ABC|Buy|100|45.1|-4510|-0.01");
  EXPECT_EQ(a.occurrence_index, 1);
  EXPECT_EQ(a.date_precision, "datetime");
  // Late evening in Denver is the next day in New York, and the trade day follows Eastern time.
  EXPECT_EQ(rows[1].execution_datetime, "2024-03-08T00:45:10");
  EXPECT_EQ(rows[1].trade_day, "2024-03-08");
  EXPECT_EQ(rows[1].source_execution_datetime, "2024-03-07T22:45:10");

  // The upload is kept in the import folder, which the import created.
  EXPECT_EQ(read_file(import_dir() / "stmt.csv"), text);

  // Two trades: the buy opens a long, the sell has no earlier long and opens a provisional short.
  const auto t = trades();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(result.rebuilt_trades, 2);
  EXPECT_EQ(result.rebuilt_assignments, 2);
}

TEST_F(ImportTosFile, OtherZonesAndTheirNames) {
  const std::string text = statement({trd("3/7/24", "07:30:00", "1", "BOT +100 ABC @45.10", "-4,510.00")});
  // Blanks around the zone name are trimmed before it is looked up and stored. New York time needs
  // no shift, so 07:30 stays 07:30.
  const auto result = import(text, "ny.csv", "  America/New_York ");
  EXPECT_EQ(result.timestamp_timezone, "America/New_York");
  const auto rows = fills();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].execution_datetime, "2024-03-07T07:30:00");
  EXPECT_EQ(rows[0].execution_timezone, "America/New_York");
}

TEST_F(ImportTosFile, ShortSaleIsStoredAsSellAndOpensAProvisionalShort) {
  // The sale comes first and there is no earlier long for it to close, so the journal cannot tell
  // a real short from a position opened before the statement begins.
  const auto result = import(statement({
      trd("3/7/24", "07:35:00", "11", "SOLD -300 SHRT @20.00", "6,000.00"),
      trd("3/7/24", "09:10:00", "12", "BOT +300 SHRT @19.00", "-5,700.00"),
  }));
  EXPECT_EQ(result.inserted_raw_executions, 2);
  const auto rows = fills();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].side, "Sell");
  EXPECT_EQ(rows[1].side, "Buy");
  const auto t = trades();
  // The test fixes only the first trade and leaves open how many the later buy produces. That
  // first trade is the short, because the list is sorted by opening time.
  ASSERT_GE(t.size(), 1u);
  EXPECT_EQ(t[0].direction, "Short");
  EXPECT_EQ(t[0].open_datetime, "2024-03-07T09:35:00");
  ASSERT_TRUE(t[0].notes.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // full note goes to the output if it fails.
  EXPECT_EQ(t[0].notes->rfind("Opening-balance review", 0), 0u) << *t[0].notes;
}

TEST_F(ImportTosFile, ReimportStoresNothingAndLeavesTradesAlone) {
  const std::string text = statement({
      trd("3/7/24", "07:30:00", "1", "BOT +100 ABC @45.10", "-4,510.00"),
      trd("3/7/24", "08:30:00", "2", "SOLD -100 ABC @46.10", "4,610.00"),
      trd("3/7/24", "08:40:00", "3", "BOT +10 DEF @5", "-50.00"),
  });
  const auto first = import(text);
  EXPECT_EQ(first.inserted_raw_executions, 3);
  const std::string before = trade_shape();
  // Statement times move two hours forward to Eastern: 07:30 opens ABC at 09:30 and 08:30 closes
  // it at 10:30. DEF has only a buy, so it stays open with a dash for its closing time.
  EXPECT_EQ(before,
            "ABC|Long|2024-03-07T09:30:00|Closed|2024-03-07T10:30:00\n"
            "DEF|Long|2024-03-07T10:40:00|Open|-\n");

  // The other file name makes no difference, because a fill is recognised by its hash and the file
  // name is not part of it.
  const auto second = import(text, "again.csv");
  EXPECT_EQ(second.account_id, first.account_id);
  EXPECT_EQ(second.parsed_raw_executions, 3);
  EXPECT_EQ(second.inserted_raw_executions, 0);
  EXPECT_EQ(second.duplicate_raw_executions, first.inserted_raw_executions);
  // Tickers are reported as affected when the statement has readable fills for them, even if those
  // were all stored before.
  EXPECT_EQ(second.affected_tickers, (std::vector<std::string>{"ABC", "DEF"}));
  EXPECT_TRUE(second.warnings.empty());
  EXPECT_EQ(fills().size(), 3u);
  EXPECT_EQ(trade_shape(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 1);
}

// Every stored trade and assignment of an account's ticker with its ids and stamps, as text.
std::vector<std::string> derived_rows(const lw::db::Database& db, int64_t account_id, const std::string& ticker) {
  auto conn = db.connect();
  // Joining text with NULL gives NULL in SQL, so the nullable columns are replaced by a dash;
  // otherwise an open trade's whole line would vanish. The numbered parameters let both halves of
  // the union use the same two bound values. Sorting the text puts "assignment" lines before
  // "trade" lines, so the last line is a trade.
  auto st = conn.prepare(R"sql(
    SELECT 'trade ' || trade_id || ' ' || direction || ' ' || open_datetime || ' ' || status || ' ' ||
           IFNULL(close_datetime, '-') || ' ' || IFNULL(notes, '-') || ' ' || created_at || ' ' || updated_at
    FROM trades WHERE account_id = ?1 AND ticker = ?2
    UNION ALL
    SELECT 'assignment ' || a.assignment_id || ' ' || a.raw_execution_id || ' ' || a.trade_id || ' ' ||
           a.assigned_shares || ' ' || a.side || ' ' || a.realized_pl || ' ' || a.position_after_assignment || ' ' ||
           a.assignment_order || ' ' || a.created_at
    FROM execution_assignments a JOIN trades t USING (trade_id) WHERE t.account_id = ?1 AND t.ticker = ?2
    ORDER BY 1)sql");
  st.bind_all(account_id, ticker);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

// A ticker whose rows the new file does not bring, or brings only as rows stored before, keeps its
// trades and assignments exactly, ids and stamps included, open and provisional trades too; the
// tickers with new fills are rebuilt as always. Each case has an account of its own.
TEST_F(ImportTosFile, TickersWithoutNewFillsKeepTheirTrades) {
  const std::string abc_buy = trd("3/5/24", "07:30:00", "1", "BOT +100 ABC @10", "-1,000.00");
  const std::string def_buy = trd("3/5/24", "08:00:00", "2", "BOT +50 DEF @20", "-1,000.00");
  const std::string def_sell = trd("3/5/24", "09:00:00", "3", "SOLD -20 DEF @21", "420.00");
  const std::string ghi_sell = trd("3/5/24", "09:30:00", "4", "SOLD -5 GHI @3", "15.00");
  const std::string abc_sell = trd("3/6/24", "07:45:00", "5", "SOLD -100 ABC @11", "1,100.00");
  struct Case {
    const char* name;
    std::vector<std::string> second_file;
    int64_t inserted, duplicates, rebuilt_trades, rebuilt_assignments;
  };
  // The numbers are inserted, duplicates, rebuilt trades and rebuilt assignments. In the first two
  // cases just ABC has a new fill, so one trade with a buy and a sale is rebuilt, whether or not
  // the file repeats the older rows. DEF and GHI must never appear in these counts.
  const Case cases[] = {
      {"other tickers absent from the new file", {abc_sell}, 1, 0, 1, 2},
      {"other tickers present only as rows stored before", {abc_buy, def_buy, def_sell, ghi_sell, abc_sell}, 1, 4, 1,
       2},
      {"the same file again: nothing is rebuilt", {abc_buy, def_buy, def_sell, ghi_sell}, 0, 4, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string account_line = "Account Statement for ACC-" + std::to_string(++n) + " since 3/5/24 through 3/6/24";
    const auto first = import(statement({abc_buy, def_buy, def_sell, ghi_sell}, account_line), "first.csv");
    const int64_t account = first.account_id;
    // Gives the trades an unmistakably old stamp. A rebuild within the same second could otherwise
    // write equal stamps and pass unnoticed.
    db().connect().execute("UPDATE trades SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
    const auto abc_before = derived_rows(db(), account, "ABC");
    const auto def_before = derived_rows(db(), account, "DEF");
    const auto ghi_before = derived_rows(db(), account, "GHI");
    ASSERT_EQ(abc_before.size(), 2u);  // the open long and its assignment
    ASSERT_EQ(def_before.size(), 3u);  // the open long and its two assignments
    ASSERT_EQ(ghi_before.size(), 2u);  // the provisional short and its assignment

    const auto second = import(statement(c.second_file, account_line), "second.csv");
    EXPECT_EQ(second.account_id, account);
    EXPECT_EQ(second.inserted_raw_executions, c.inserted);
    EXPECT_EQ(second.duplicate_raw_executions, c.duplicates);
    EXPECT_EQ(second.rebuilt_trades, c.rebuilt_trades);
    EXPECT_EQ(second.rebuilt_assignments, c.rebuilt_assignments);
    // Equal text here means equal ids, stamps and notes, so the rows were left in place and not
    // deleted and written again with the same content.
    EXPECT_EQ(derived_rows(db(), account, "DEF"), def_before);
    EXPECT_EQ(derived_rows(db(), account, "GHI"), ghi_before);
    const auto abc_after = derived_rows(db(), account, "ABC");
    if (c.inserted == 0) {
      EXPECT_EQ(abc_after, abc_before);
    } else {
      // The sale closes ABC's long on a new trade row with both fills.
      ASSERT_EQ(abc_after.size(), 3u);
      EXPECT_NE(abc_after, abc_before);
      // The last line is the trade because of the sort. The sale at 07:45 in Denver closes it at
      // 09:45 Eastern.
      EXPECT_NE(abc_after.back().find(" Closed 2024-03-06T09:45:00 "), std::string::npos) << abc_after.back();
    }
  }
}

TEST_F(ImportTosFile, OverlappingStatementStoresOnlyTheNewDays) {
  const std::string day5 = trd("3/5/24", "07:30:00", "1", "BOT +100 ABC @10", "-1,000.00");
  const std::string day6a = trd("3/6/24", "07:30:00", "2", "BOT +100 ABC @11", "-1,100.00");
  const std::string day6b = trd("3/6/24", "08:00:00", "3", "SOLD -50 ABC @12", "600.00");
  const std::string day7 = trd("3/7/24", "09:00:00", "4", "SOLD -150 ABC @13", "1,950.00");
  // The second statement will repeat the two fills of the 6th and add the one of the 7th, as
  // happens when a user exports overlapping date ranges.
  const auto first = import(statement({day5, day6a, day6b}), "early.csv");
  EXPECT_EQ(first.inserted_raw_executions, 3);
  // The later statement covers other dates in its title; the fills' signatures do not depend on it.
  const auto later = import(statement({day6a, day6b, day7}, "Account Statement for 123456789 (margin) since 3/6/24 "
                                                            "through 3/7/24"),
                            "later.csv");
  EXPECT_EQ(later.account_id, first.account_id);
  EXPECT_EQ(later.inserted_raw_executions, 1);
  EXPECT_EQ(later.duplicate_raw_executions, 2);
  const auto rows = fills();
  ASSERT_EQ(rows.size(), 4u);
  // The new fill has the highest id, so it is last. The repeated fills stay as they were and are
  // not written again under the new file name.
  EXPECT_EQ(rows[3].source_file, "later.csv");
  EXPECT_EQ(rows[3].execution_datetime, "2024-03-07T11:00:00");
  // Each day's buy opens its own trade; the later sells close them last in, first out.
  EXPECT_EQ(trade_shape(),
            "ABC|Long|2024-03-05T09:30:00|Closed|2024-03-07T11:00:00\n"
            "ABC|Long|2024-03-06T09:30:00|Closed|2024-03-07T11:00:00\n");
}

TEST_F(ImportTosFile, IdenticalFillsAreBothStoredOnceAcrossImports) {
  const std::string a = trd("3/7/24", "07:30:00", "9", "BOT +100 ABC @45.10", "-4,510.00");
  // Two identical lines in one statement are two real fills, not an accidental repeat, so both are
  // stored.
  const std::string text = statement({a, a});
  const auto first = import(text);
  EXPECT_EQ(first.inserted_raw_executions, 2);
  EXPECT_EQ(first.warnings, std::vector<std::string>{
                                "Preserved 1 duplicate-looking TOS execution row(s) across 1 identical execution "
                                "signature group(s)."});
  const auto rows = fills();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].occurrence_index, 1);
  EXPECT_EQ(rows[1].occurrence_index, 2);

  // The second import numbers the rows 1 and 2 again and so arrives at the same two hashes, which
  // are already stored.
  const auto second = import(text);
  EXPECT_EQ(second.inserted_raw_executions, 0);
  EXPECT_EQ(second.duplicate_raw_executions, 2);
  EXPECT_EQ(fills().size(), 2u);

  // A statement that lists the fill three times adds only the third occurrence.
  const auto third = import(statement({a, a, a}));
  // Occurrences 1 and 2 match stored hashes and the third has a new one. Had numbering continued
  // from what the journal holds, all three would have been inserted.
  EXPECT_EQ(third.inserted_raw_executions, 1);
  EXPECT_EQ(third.duplicate_raw_executions, 2);
  EXPECT_EQ(fills().back().occurrence_index, 3);
}

TEST_F(ImportTosFile, BadZoneStoresNothing) {
  const std::string text = statement({trd("3/7/24", "07:30:00", "1", "BOT +100 ABC @45.10", "-4,510.00")});
  // The exception is caught by hand because the message text is checked as well as the type.
  try {
    import(text, "stmt.csv", "Mars/Base");
    FAIL() << "expected a RequestError";
  } catch (const lw::RequestError& e) {
    EXPECT_STREQ(e.what(), "Unsupported timezone: Mars/Base");
  }
  // The zone is checked before anything is written: no account, no fill, and not even the import
  // folder.
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 0);
  EXPECT_FALSE(fs::exists(import_dir()));
}

TEST_F(ImportTosFile, StatementWithoutAccountLineOrTradesStillFindsItsAccount) {
  // A cash section with a header is enough to be taken as a statement. It has no trades, yet its
  // account is created under the default name.
  const auto empty = import("Cash Balance\n" + std::string(kCashHeader) + "\n,,,,TOTAL,,,,\n", "empty.csv");
  EXPECT_EQ(empty.account_name, "TOS Account");
  EXPECT_EQ(empty.parsed_raw_executions, 0);
  EXPECT_EQ(empty.inserted_raw_executions, 0);
  EXPECT_TRUE(empty.affected_tickers.empty());
  EXPECT_EQ(empty.rebuilt_trades, 0);

  // Neither an account line nor a cash-balance section: no statement, nothing created or saved.
  EXPECT_THROW(import("just some text\n", "other.csv"), lw::RequestError);
  EXPECT_FALSE(fs::exists(import_dir() / "other.csv"));

  // This text has a cash section but no account line, so it falls back to the same default name
  // and finds the account made by the first import instead of adding another.
  const auto with_trade =
      import(statement({trd("3/7/24", "07:30:00", "1", "BOT +1 ABC @1", "-1.00")}, "no account here"), "t.csv");
  EXPECT_EQ(with_trade.account_id, empty.account_id);
  EXPECT_EQ(with_trade.inserted_raw_executions, 1);
  EXPECT_EQ(fills()[0].execution_signature, "TOS|TOS Account|2024-03-07T07:30:00|1|ABC|Buy|1|1|-1|0");

  auto conn = db().connect();
  auto st = conn.prepare("SELECT name, display_name, import_account_key, broker FROM accounts");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "TOS Account");
  EXPECT_EQ(st.get_text(1), "TOS Account");
  EXPECT_EQ(st.get_text(2), "TOS Account");
  EXPECT_EQ(st.get_text(3), "thinkorswim");
  // A second successful step would mean a second account. The refused text must not have created
  // one either.
  EXPECT_FALSE(st.step());
}

TEST_F(ImportTosFile, UploadIsSavedInsideTheImportFolderOnly) {
  struct Case {
    const char* given;
    const char* saved;
  };
  const Case cases[] = {
      {"../../evil.csv", "evil.csv"},
      {"..", "tos_import.csv"},
      {"dir\\x.csv", "x.csv"},
      {"", "tos_import.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // An account line alone, without any cash section, is accepted as a statement with no trades,
    // which keeps this test about the file name.
    const std::string text = "Account Statement for " + std::string(c.saved) + " since 1/1/24\n";
    const auto result = import(text, c.given);
    // The result reports the name as it was given; only the name on disk is cut down to its last
    // component.
    EXPECT_EQ(result.source_file, c.given);
    EXPECT_EQ(read_file(import_dir() / c.saved), text);
  }
  // Looks where the path would have led if it had been followed: "../../" from the import folder
  // is the parent of the temporary folder, and one level up is the temporary folder itself. The
  // third check looks for a file whose name contains a literal backslash.
  EXPECT_FALSE(fs::exists(m_dir.path().parent_path() / "evil.csv"));
  EXPECT_FALSE(fs::exists(m_dir.path() / "evil.csv"));
  EXPECT_FALSE(fs::exists(import_dir() / "dir\\x.csv"));
  // A later upload of the same name replaces the file.
  import("Account Statement for replaced since 1/1/24\n", "../x.csv");
  EXPECT_EQ(read_file(import_dir() / "x.csv"), "Account Statement for replaced since 1/1/24\n");
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort. Two uploads share the fallback name and two
  // share x.csv, so five imports leave three files, with no leftovers beside them.
  for (const auto& entry : fs::directory_iterator(import_dir())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"evil.csv", "tos_import.csv", "x.csv"}));
}

TEST_F(ImportTosFile, FailedInsertBecomesWarningAndTheRestIsStored) {
  {
    auto conn = db().connect();
    // The trigger makes the database itself refuse one ticker, which is how a failure can be
    // caused in the middle of an import. The connection closes at the end of the block, before the
    // import opens its own.
    conn.exec(
        "CREATE TRIGGER block_bad BEFORE INSERT ON raw_executions WHEN NEW.ticker = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'blocked by test'); END");
  }
  const auto result = import(statement({
      trd("3/7/24", "07:30:00", "1", "BOT +1 BAD @1", "-1.00"),
      trd("3/7/24", "07:31:00", "2", "BOT +1 ABC @1", "-1.00"),
  }));
  EXPECT_EQ(result.parsed_raw_executions, 2);
  EXPECT_EQ(result.inserted_raw_executions, 1);
  // The refused fill is neither inserted nor a duplicate; it is accounted for by its warning
  // alone, and its ticker is left out of the affected ones. The warning shows the statement's
  // time, 07:30, not the Eastern one.
  EXPECT_EQ(result.duplicate_raw_executions, 0);
  EXPECT_EQ(result.affected_tickers, std::vector<std::string>{"ABC"});
  EXPECT_EQ(result.warnings, std::vector<std::string>{"Insert failed for BAD 2024-03-07T07:30:00: blocked by test"});
  ASSERT_EQ(fills().size(), 1u);
}

// "HH:MM:00", one minute per fill from 07:00.
std::string clock_at(int minute) {
  // The text takes eight characters and the terminator. The hour is not wrapped at 24, so minutes
  // must stay below 1020; the tests use at most 199, which is 10:19.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:00", 7 + minute / 60, minute % 60);
  return buf;
}

// Fills are written many to a statement; a statement that mixes stored and new fills, or holds a
// fill the journal refuses, must count, store and number each fill as if they went one by one.
TEST_F(ImportTosFile, LongStatementsMixingStoredNewAndRefusedFills) {
  std::vector<std::string> all;
  std::vector<std::string> every_third;
  for (int i = 0; i < 200; ++i) {
    // Seven tickers take turns, AXY to GXY, so neighbouring rows belong to different tickers. Row
    // 130 is the one the trigger will refuse; its time is 07:00 plus 130 minutes, 09:10.
    const std::string ticker = i == 130 ? "BAD" : std::string(1, static_cast<char>('A' + i % 7)) + "XY";
    const std::string time = clock_at(i);
    // A fixed formula in place of random choices, so a failure can be repeated. Even rows are buys
    // and so are a few odd ones: row 57 is a buy because 57 % 7 and 57 / 7 % 7 are both 1, while
    // row 1 is a sale.
    const bool buy = i % 7 == i / 7 % 7 || i % 2 == 0;
    const std::string row = trd("3/7/24", time, std::to_string(1000 + i),
                                std::string(buy ? "BOT +10 " : "SOLD -5 ") + ticker + " @" + std::to_string(10 + i % 5),
                                buy ? "-100.00" : "50.00");
    all.push_back(row);
    if (i % 3 == 0 && i != 130) every_third.push_back(row);
  }
  // The journal with every third fill, then the whole statement, beside a fresh journal that gets
  // the whole statement at once.
  EXPECT_EQ(import(statement(every_third), "part.csv").inserted_raw_executions, 67);
  {
    auto conn = db().connect();
    conn.exec(
        "CREATE TRIGGER block_bad BEFORE INSERT ON raw_executions WHEN NEW.ticker = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'blocked by test'); END");
  }
  const auto whole = import(statement(all), "whole.csv");
  // Of 200 rows, 67 are stored already and one is refused, which leaves 132 new ones and 199 in
  // total.
  EXPECT_EQ(whole.inserted_raw_executions, 132);
  EXPECT_EQ(whole.duplicate_raw_executions, 67);
  EXPECT_EQ(whole.warnings, std::vector<std::string>{"Insert failed for BAD 2024-03-07T09:10:00: blocked by test"});

  const auto rows = fills();
  ASSERT_EQ(rows.size(), 199u);
  // The new fills follow the stored ones in the order of the statement.
  std::vector<int64_t> new_rows;
  for (const auto& r : rows) {
    if (r.source_file == "whole.csv") new_rows.push_back(r.source_row_number);
  }
  ASSERT_EQ(new_rows.size(), 132u);
  // Each new fill was inserted in turn: read in id order, their statement rows only go up,
  // although stored and refused fills lie between them.
  EXPECT_TRUE(std::is_sorted(new_rows.begin(), new_rows.end()));

  // The same statement into a fresh journal at once.
  const std::string shape = trade_shape();
  const int64_t assignments = count("SELECT COUNT(*) FROM execution_assignments");
  m_db.emplace((m_dir.path() / "fresh.db").string());
  lw::db::init_db(*m_db);
  {
    // A trigger belongs to its database file, so the fresh journal needs its own.
    auto conn = db().connect();
    conn.exec(
        "CREATE TRIGGER block_bad BEFORE INSERT ON raw_executions WHEN NEW.ticker = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'blocked by test'); END");
  }
  const auto at_once = import(statement(all), "whole.csv");
  EXPECT_EQ(at_once.inserted_raw_executions, 199);
  EXPECT_EQ(at_once.warnings, whole.warnings);
  // Importing in two parts and importing at once must end in the same trades. The comparison
  // leaves ids out, as those depend on how many rebuilds have run.
  EXPECT_EQ(trade_shape(), shape);
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_assignments"), assignments);
}

// Trades are written with the ids AUTOINCREMENT would give: never an id used before, assignments
// on the trade they belong to, and the counter kept.
TEST_F(ImportTosFile, RebuiltTradesNeverReuseIdsAndKeepTheirAssignments) {
  std::vector<std::string> rows;
  for (int i = 0; i < 150; ++i) {
    const std::string time = clock_at(i);
    // XYZ opens and closes a trade every two fills; ABC adds and reduces.
    const bool xyz = i < 150 - 10;
    const bool sell = xyz ? i % 2 == 1 : i % 3 == 2;
    rows.push_back(trd("3/7/24", time, std::to_string(i + 1),
                       std::string(sell ? "SOLD -10 " : "BOT +10 ") + (xyz ? "XYZ" : "ABC") + " @" +
                           std::to_string(20 + i % 4),
                       sell ? "200.00" : "-200.00"));
  }
  const int64_t account_id = import(statement(rows)).account_id;
  const std::string shape = trade_shape();
  // The highest id given so far, the base for the two checks on ids below.
  const int64_t first_max = count("SELECT MAX(trade_id) FROM trades");
  // A trade added and removed by hand leaves its id used.
  {
    auto conn = db().connect();
    // This row takes first_max + 1. Deleting it frees the number in the table, but an
    // AUTOINCREMENT counter does not go back.
    conn.execute("INSERT INTO trades (account_id, ticker, direction, open_datetime) VALUES (?, 'ZZZ', 'Long', 'x')",
                 account_id);
    conn.exec("DELETE FROM trades WHERE ticker = 'ZZZ'");
  }
  // Closed trades are replaced as well. If they were preserved, their old ids would remain and the
  // smallest id would prove nothing.
  const auto rebuilt = lw::matching::rebuild_assignments_for_account_tickers(db(), account_id, {"ABC", "XYZ"},
                                                                           /*preserve_closed=*/false);
  // The seventy XYZ trades alone exceed this.
  EXPECT_GT(rebuilt.trades, 64);
  EXPECT_EQ(trade_shape(), shape);
  // All old trades are gone and the hand-made row used first_max + 1, so the new ids start at
  // first_max + 2.
  EXPECT_EQ(count("SELECT MIN(trade_id) FROM trades"), first_max + 2);
  // SQLite keeps the last id it gave out in sqlite_sequence. A writer that chooses ids itself must
  // keep this entry in step, or a later plain insert could start from an old value.
  EXPECT_EQ(count("SELECT seq FROM sqlite_sequence WHERE name = 'trades'"), count("SELECT MAX(trade_id) FROM trades"));
  // Every assignment sits on a trade of its own fill's ticker, and every trade has one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM execution_assignments a JOIN trades t ON t.trade_id = a.trade_id "
                  "JOIN raw_executions r ON r.raw_execution_id = a.raw_execution_id WHERE t.ticker <> r.ticker"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades t WHERE NOT EXISTS "
                  "(SELECT 1 FROM execution_assignments a WHERE a.trade_id = t.trade_id)"),
            0);
}

// ---------------------------------------------------------------------------------------------
// Account lookup

class ImportTosAccounts : public ImportTosFile {
 protected:
  // The name is required and the other three texts are optional, which lets tests tell a missing
  // value from an empty one.
  struct Account {
    int64_t id;
    std::string name;
    std::optional<std::string> display_name, broker, key;
  };
  std::vector<Account> accounts() {
    auto conn = db().connect();
    auto st = conn.prepare(
        "SELECT account_id, name, display_name, broker, import_account_key FROM accounts ORDER BY account_id");
    std::vector<Account> out;
    while (st.step()) {
      out.push_back({st.get_int(0), st.get_text(1), st.get_opt_text(2), st.get_opt_text(3), st.get_opt_text(4)});
    }
    return out;
  }
  // Writes the row directly, without the lookup under test, so a test can set up accounts the
  // import itself would not create.
  int64_t add(const char* name, std::optional<std::string> display, std::optional<std::string> broker,
              std::optional<std::string> key) {
    auto conn = db().connect();
    conn.execute("INSERT INTO accounts (name, display_name, broker, import_account_key) VALUES (?, ?, ?, ?)", name,
                 display, broker, key);
    // Must be asked on the connection that did the insert, since SQLite keeps this value per
    // connection.
    return conn.last_insert_rowid();
  }
};

TEST_F(ImportTosAccounts, CreatesWithTrimmedNameOrTheDefault) {
  const int64_t a = lw::import_tos::upsert_account(db(), "  Main 123  ");
  // A name made only of blanks counts as empty, and the empty name further down finds the same
  // default account. That lookup passes no broker, and the one stored first stays.
  const int64_t b = lw::import_tos::upsert_account(db(), " \t", "Fidelity");
  EXPECT_EQ(lw::import_tos::upsert_account(db(), "Main 123"), a);
  EXPECT_EQ(lw::import_tos::upsert_account(db(), ""), b);
  const auto rows = accounts();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Main 123");
  EXPECT_EQ(rows[0].display_name, "Main 123");
  EXPECT_EQ(rows[0].key, "Main 123");
  EXPECT_EQ(rows[0].broker, "thinkorswim");
  EXPECT_EQ(rows[1].name, "Imported Account");
  EXPECT_EQ(rows[1].broker, "Fidelity");
}

TEST_F(ImportTosAccounts, FindsRenamedAccountsByImportKeyFirst) {
  // The user renamed the imported account; a second account is now called like its key.
  const int64_t renamed = add("My Margin", "Margin", "thinkorswim", "123456789 (margin)");
  const int64_t same_name = add("123456789 (margin)", "Other", "thinkorswim", "other-key");
  // This text is the import key of one account and the visible name of the other. The key wins, so
  // renaming an account does not send its later imports elsewhere.
  EXPECT_EQ(lw::import_tos::upsert_account(db(), "123456789 (margin)"), renamed);
  EXPECT_EQ(lw::import_tos::upsert_account(db(), "other-key"), same_name);
  EXPECT_EQ(accounts().size(), 2u);
}

TEST_F(ImportTosAccounts, FillsInWhatAFoundAccountLacks) {
  // An account typed by hand has no import key, broker or display name yet.
  const int64_t bare = add("Main", std::nullopt, std::nullopt, std::nullopt);
  const int64_t kept = add("Kept", "Shown", "Schwab", "Kept");
  // No key matches, so the account is found by its name. The key is then filled in, and from there
  // on the account can be renamed without losing its imports.
  EXPECT_EQ(lw::import_tos::upsert_account(db(), "Main", "Fidelity"), bare);
  // No broker is passed, so the default applies, but it only fills a gap: the stored broker and
  // display name are left as they are.
  EXPECT_EQ(lw::import_tos::upsert_account(db(), "Kept"), kept);
  const auto rows = accounts();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "Main");
  EXPECT_EQ(rows[0].broker, "Fidelity");
  EXPECT_EQ(rows[0].display_name, "Main");
  EXPECT_EQ(rows[1].display_name, "Shown");
  EXPECT_EQ(rows[1].broker, "Schwab");
  EXPECT_EQ(rows[1].key, "Kept");
}

// ---------------------------------------------------------------------------------------------
// Whole statements: our own small ones in tests/fixtures, each written after the quirks of a real
// export, and the real exports themselves when their shared folder is there.

struct StatementCase {
  // The count parsed is of stock trades the parser must find, not of rows in the file. The tickers
  // are listed in sorted order, and trades is the number rebuilt by the first import.
  const char* file;
  const char* account_name;
  int64_t parsed;
  std::vector<std::string> tickers;
  int64_t trades;
};

class ImportTosStatements : public ImportTosFile {
 protected:
  // Imports each statement twice: the first time stores every trade row, the second stores
  // nothing and counts them all as duplicates. Each statement has an account of its own.
  void import_each(const fs::path& dir, const std::vector<StatementCase>& cases) {
    // Collects the expected total over all statements for the check at the end.
    int64_t stored = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file);
      const std::string text = read_file(dir / c.file);
      // Stops at a missing or empty file, which would otherwise show up as a confusing series of
      // failures. It leaves this helper only, so the totals below are not checked either.
      ASSERT_FALSE(text.empty());
      const auto result = import(text, c.file);
      EXPECT_EQ(result.account_name, c.account_name);
      EXPECT_EQ(result.parsed_raw_executions, c.parsed);
      EXPECT_EQ(result.inserted_raw_executions, c.parsed);
      EXPECT_EQ(result.duplicate_raw_executions, 0);
      EXPECT_EQ(result.affected_tickers, c.tickers);
      EXPECT_TRUE(result.warnings.empty());
      EXPECT_EQ(result.rebuilt_trades, c.trades);
      const auto again = import(text, c.file);
      EXPECT_EQ(again.account_id, result.account_id);
      EXPECT_EQ(again.inserted_raw_executions, 0);
      EXPECT_EQ(again.duplicate_raw_executions, c.parsed);
      stored += c.parsed;
    }
    // Holds only while every case has a different account name; two statements of one account
    // would share a row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM accounts"), static_cast<int64_t>(cases.size()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), stored);
  }
};

TEST_F(ImportTosStatements, OurStatementsImport) {
  import_each(lw::testing::own_fixture("tos"),
              {
                  // paperMoney: a disclaimer with a non-ASCII sign before the account line; every
                  // cash row is a "tIP" futures option, one reference twice (a partial fill); the
                  // trade history runs past the cash cutoff.
                  {"papermoney_futures_options.csv", "D-31415926 (margin)", 0, {}, 0},
                  // 2017 layout: no REF # or Misc Fees; dividends, money-market moves, interest and
                  // option removals are TRD too; five fractional dividend reinvestments among option
                  // legs, two of DIVY on different days and so two open trades.
                  {"legacy_2017_layout.csv", "000111222TDA ()", 5, {"BNKX", "DIVY", "SMVL", "WRLD"}, 5},
                  // Cash Balance holds a header and a TOTAL row only; the fills are only in the
                  // order and trade histories.
                  {"virtual_account_no_cash_trades.csv", "* (Virtual Account)", 0, {}, 0},
              });
}

TEST_F(ImportTosStatements, RealStatementsImport) {
  // Comes first so that the test is skipped, not failed, on a machine without the shared folder.
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  import_each(lw::testing::shared_fixture("tos"),
              {
                  // paperMoney: a disclaimer before the account line; all trades are futures options.
                  {"ClaytonDuffin_thinkorswim-Trading-Statement-Parser__exampleStatement.csv", "D-######## (margin)",
                   0, {}, 0},
                  // 2017 layout: no REF # or Misc Fees; six fractional dividend reinvestments among option legs.
                  {"Kpatel6987_TDAmeritrade_Trade_History__2017-08-15-AccountStatement.csv",
                   "#########TDA ()",
                   6,
                   {"BAC", "REET", "SPY", "SPYD", "VBR", "VEU"},
                   6},
                  // Cash Balance has no trade rows; the fills are only in the order and trade histories.
                  {"jabontz09_thinkorswim-statement-converter__2022-06-21-AccountStatement.csv",
                   "* (Virtual Account)", 0, {}, 0},
              });
}

TEST(ImportTosStatementRows, OurLegacyStatementIsReadExactly) {
  const std::string text = read_file(lw::testing::own_fixture("tos/legacy_2017_layout.csv"));
  const auto parsed = lw::import_tos::parse_tos_account_statement(text, "legacy.csv");
  EXPECT_EQ(parsed.account_name, "000111222TDA ()");
  EXPECT_TRUE(parsed.warnings.empty());
  // The side, fees, reference and occurrence index are the same for all the rows and are checked
  // in the loop instead. The row numbers have gaps because the option legs, dividends and other
  // cash moves between them are passed over but still counted.
  struct Row {
    int64_t row_number;
    const char* datetime;
    const char* ticker;
    double shares;
    double price;
    const char* notes;
  };
  const Row expected[] = {
      {16, "2017-06-27T12:32:52", "DIVY", 0.052, 33.84615, "BOT +0.052 DIVY @33.84615"},
      {19, "2017-06-28T16:24:54", "WRLD", 0.061, 44.91803, "BOT +0.061 WRLD @44.91803"},
      {26, "2017-07-03T16:17:52", "BNKX", 0.021, 18.09524, "BOT +0.021 BNKX @18.09524"},
      {29, "2017-07-10T15:40:09", "SMVL", 0.087, 27.47126, "BOT +0.087 SMVL @27.47126"},
      {40, "2017-08-01T16:08:56", "DIVY", 0.018, 35.55556, "BOT +0.018 DIVY @35.55556"},
  };
  // Must stop the test on a mismatch, as the loop indexes both lists by the same position.
  ASSERT_EQ(parsed.executions.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].notes);
    const ParsedExecution& e = parsed.executions[i];
    EXPECT_EQ(e.source_row_number, expected[i].row_number);
    EXPECT_EQ(e.execution_datetime, expected[i].datetime);
    EXPECT_EQ(e.ticker, expected[i].ticker);
    EXPECT_EQ(e.side, "Buy");
    EXPECT_EQ(e.shares, expected[i].shares);
    EXPECT_EQ(e.price, expected[i].price);
    EXPECT_EQ(e.fees, 0.0);  // the old layout has no fee on a reinvestment and no Misc Fees column
    EXPECT_EQ(e.ref_number, std::nullopt);
    EXPECT_EQ(e.notes, expected[i].notes);
    EXPECT_EQ(e.occurrence_index, 1);
  }
  // The amount is checked here through the signature: 0.052 shares at 33.84615 make the 1.76 paid.
  // The two bars in a row are the reference this layout does not have.
  EXPECT_EQ(parsed.executions[0].execution_signature,
            "TOS|000111222TDA ()|2017-06-27T12:32:52||DIVY|Buy|0.052|33.84615|-1.76|0");
  EXPECT_EQ(parsed.executions[4].execution_signature,
            "TOS|000111222TDA ()|2017-08-01T16:08:56||DIVY|Buy|0.018|35.55556|-0.64|0");
}

TEST(ImportTosStatementRows, RealStatementRowsAreReadExactly) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  const std::string text = read_file(
      lw::testing::shared_fixture("tos/Kpatel6987_TDAmeritrade_Trade_History__2017-08-15-AccountStatement.csv"));
  const auto parsed = lw::import_tos::parse_tos_account_statement(text, "k.csv");
  // A sample is enough here: the count, the first row in full and the last row's ticker and time
  // show that reading started and ended at the right places.
  ASSERT_EQ(parsed.executions.size(), 6u);
  const ParsedExecution& first = parsed.executions[0];
  EXPECT_EQ(first.ticker, "SPYD");
  EXPECT_EQ(first.shares, 0.049);
  EXPECT_EQ(first.price, 35.71429);
  EXPECT_EQ(first.fees, 0.0);
  EXPECT_EQ(first.ref_number, std::nullopt);
  EXPECT_EQ(first.execution_signature, "TOS|#########TDA ()|2017-06-27T12:32:52||SPYD|Buy|0.049|35.71429|-1.76|0");
  EXPECT_EQ(first.notes, "BOT +0.049 SPYD @35.71429");
  EXPECT_EQ(parsed.executions[5].ticker, "SPY");
  EXPECT_EQ(parsed.executions[5].execution_datetime, "2017-08-01T16:08:56");
}

}  // namespace
