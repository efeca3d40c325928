/*
 * Feeds CSV text to lw::parse_csv, which returns the records of a text at once, and to
 * lw::CsvReader, which fills one caller-owned row per call and counts records and lines. Short
 * literal texts fix the rules for line ends, quotes and bytes that are not UTF-8, and a generated
 * text of 120000 records repeats several of them at size. Broker files go through two helpers:
 * expect_shape compares counts, width and first cell, while expect_quoted_status compares one
 * whole row. The last test covers the two UTF-8 functions on their own.
 */
#include "app/csv_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using lw::testing::read_file;
using Rows = std::vector<std::vector<std::string>>;

TEST(CsvReaderTest, ParsesRecords) {
  struct Case {
    const char* name;
    std::string_view text;
    Rows expected;
  };
  // Some literals are split, as in "\xBF" "DATE", because a hex escape takes every hex digit that
  // follows: unsplit, the D and A would become part of the escape. The line end rule in numbers:
  // in "a\r\r\nb" the first CR ends "a", the CRLF after it ends a record without fields, and "b"
  // is the third record.
  const Case cases[] = {
      {"empty text has no records", "", {}},
      {"LF", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"CRLF", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"lone CR", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
      {"mixed line ends", "a\r\nb\nc\rd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"last line without line break", "a,b\nc", {{"a", "b"}, {"c"}}},
      {"blank line is a record without fields", "a\n\nb\n", {{"a"}, {}, {"b"}}},
      {"blank CRLF lines", "\r\n\r\n", {{}, {}}},
      {"single line break", "\n", {{}}},
      {"CR then CRLF is two line ends", "a\r\r\nb", {{"a"}, {}, {"b"}}},
      {"ragged rows kept", "a,b,c\nd\ne,f\n", {{"a", "b", "c"}, {"d"}, {"e", "f"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"trailing separator closes an empty field", "a,\nb,", {{"a", ""}, {"b", ""}}},
      {"blanks are kept", " a , b \n", {{" a ", " b "}}},
      {"quoted separator", "\"$1,234.50\",x\n", {{"$1,234.50", "x"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}},
      {"empty quoted fields", "\"\",\"\"\n", {{"", ""}}},
      {"quoted LF kept", "\"line1\nline2\",b\nc\n", {{"line1\nline2", "b"}, {"c"}}},
      {"quoted CRLF kept", "\"line1\r\nline2\"\r\nc\r\n", {{"line1\r\nline2"}, {"c"}}},
      {"quote inside an unquoted field is literal", "ab\"c\"d,e\n", {{"ab\"c\"d", "e"}}},
      {"text after a closing quote joins the field", "\"ab\"cd\"e\",f\n", {{"abcd\"e\"", "f"}}},
      {"blank after a closing quote joins the field", "\"b\" ,c\n", {{"b ", "c"}}},
      {"quoted field open at the end", "a,\"bc\nd", {{"a", "bc\nd"}}},
      {"quote open at the very end", "a,\"", {{"a", ""}}},
      {"leading byte-order mark dropped", "\xEF\xBB\xBF" "DATE,TIME\n", {{"DATE", "TIME"}}},
      {"only the leading byte-order mark dropped", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\n", {{"\xEF\xBB\xBF" "a"}}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {}},
      {"invalid bytes dropped", "a\xFF" "b,c\x80\n", {{"ab", "c"}}},
      {"truncated sequence dropped, next byte kept", "x\xE2\x82" "A,\xC3\xA9\n", {{"xA", "\xC3\xA9"}}},
      {"overlong form and surrogate dropped", "\xC0\x80" "a\xED\xA0\x80" "b\n", {{"ab"}}},
      {"code point above U+10FFFF dropped", "\xF4\x90\x80\x80" "a,\xF0\x9F\x98\x80\n", {{"a", "\xF0\x9F\x98\x80"}}},
      {"invalid byte before a byte-order mark keeps the mark", "\xFF\xEF\xBB\xBF" "a", {{"\xEF\xBB\xBF" "a"}}},
  };
  for (const auto& c : cases) {
    // A failed EXPECT_EQ does not stop the loop, so the case name is what tells the failures
    // apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lw::parse_csv(c.text), c.expected);
  }
}

TEST(CsvReaderTest, StreamingReusesTheRowAndCountsRecordsAndLines) {
  const std::string text = "a,b,c\n\n\"x\ny\",z\r\nlast";
  lw::CsvReader reader(text);
  // Wider than any record in the text, so a cell left over from an earlier row would show in the
  // comparisons.
  std::vector<std::string> row = {"stale", "stale", "stale", "stale", "stale"};

  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(row, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(reader.record_number(), 1u);
  EXPECT_EQ(reader.line_number(), 1u);

  // A blank line still returns true. The return value, not an empty row, tells the caller that the
  // text has ended.
  ASSERT_TRUE(reader.next(row));
  EXPECT_TRUE(row.empty());
  EXPECT_EQ(reader.record_number(), 2u);
  EXPECT_EQ(reader.line_number(), 2u);

  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(row, (std::vector<std::string>{"x\ny", "z"}));
  EXPECT_EQ(reader.record_number(), 3u);
  // The line number is that of the line on which the record ends, and line breaks inside quotes
  // count too.
  EXPECT_EQ(reader.line_number(), 4u);

  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(row, (std::vector<std::string>{"last"}));
  EXPECT_EQ(reader.record_number(), 4u);
  EXPECT_EQ(reader.line_number(), 5u);

  // At the end the row and the record number stay as the last record left them, and asking again
  // gives the same answer.
  EXPECT_FALSE(reader.next(row));
  EXPECT_EQ(row, (std::vector<std::string>{"last"}));
  EXPECT_FALSE(reader.next(row));
  EXPECT_EQ(reader.record_number(), 4u);
}

TEST(CsvReaderTest, ReaderKeepsItsCleanedCopyWhenMoved) {
  // The leading invalid byte means the text has to be cleaned before it is parsed.
  std::string text = "\xFF" "a,b\nc\n";
  lw::CsvReader first(text);
  std::vector<std::string> row;
  ASSERT_TRUE(first.next(row));
  // Moved between two records, so the reading position has to travel along with the text: the next
  // record must be "c", not "a,b" again.
  lw::CsvReader moved = std::move(first);
  text.assign(text.size(), '#');  // the reader must not depend on the caller's bytes any more
  ASSERT_TRUE(moved.next(row));
  EXPECT_EQ(row, (std::vector<std::string>{"c"}));
  EXPECT_FALSE(moved.next(row));
}

TEST(CsvReaderTest, ManyRowsRoundTrip) {
  // A file of the size of a long account history: every kind of field in every row.
  constexpr int kRows = 120000;
  std::string text;
  Rows expected;
  expected.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    expected.push_back({n, "Buy", "ABC " + n, "$1," + n + ".50", "say \"" + n + "\"", "two\nlines", ""});
    // For i = 7 the record is 7,Buy,ABC 7,"$1,7.50","say ""7""","two(LF)lines", and the comma
    // before the CRLF closes the empty seventh field. This line and the expected row above must
    // change together.
    text += n + ",Buy,ABC " + n + ",\"$1," + n + ".50\",\"say \"\"" + n + "\"\"\",\"two\nlines\",\r\n";
  }
  const Rows rows = lw::parse_csv(text);
  // Has to come before std::mismatch, which is given no end for the expected rows and would read
  // past them if there were more parsed rows.
  ASSERT_EQ(rows.size(), expected.size());
  // Finds the first differing record, so that a failure reports one index instead of two huge
  // tables.
  const auto mismatch = std::mismatch(rows.begin(), rows.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == rows.end()) << "first difference at record " << (mismatch.first - rows.begin());

  lw::CsvReader reader(text);
  std::vector<std::string> row;
  // The body is empty because this pass is only about the two counters.
  while (reader.next(row)) {
  }
  EXPECT_EQ(reader.record_number(), static_cast<size_t>(kRows));
  // Each record spans two lines through its quoted LF, hence 240000 lines for 120000 records.
  EXPECT_EQ(reader.line_number(), static_cast<size_t>(2 * kRows));
}

// The shape of one broker file as the reader sees it.
struct FileShape {
  // Relative to the directory handed to expect_shape.
  const char* file;
  size_t records;
  // Records without fields. A line holding one blank, or nothing but commas, has fields and is not
  // counted here.
  size_t blank_records;
  // The largest number of fields in any one record; shorter records are not padded to it.
  size_t widest;
  const char* first_cell;  // nullptr: the first record is blank
};

// The ASSERT checks leave only this helper, so a caller's loop still goes on to its next file.
void expect_shape(const fs::path& dir, const FileShape& c) {
  SCOPED_TRACE(c.file);
  const std::string text = read_file(dir / c.file);
  ASSERT_FALSE(text.empty());
  const Rows rows = lw::parse_csv(text);
  // Must hold before rows[0] is read below; the record counts in the tables are all above zero, so
  // a match means that there is a first row.
  ASSERT_EQ(rows.size(), c.records);
  EXPECT_EQ(static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.empty(); })),
            c.blank_records);
  size_t widest = 0;
  for (const auto& r : rows) widest = std::max(widest, r.size());
  EXPECT_EQ(widest, c.widest);
  // A null pointer and "" are different expectations: null wants a first record without fields, ""
  // wants one whose first field is empty, as in a file padded with commas.
  if (c.first_cell == nullptr) {
    EXPECT_TRUE(rows[0].empty());
  } else {
    ASSERT_FALSE(rows[0].empty());
    EXPECT_EQ(rows[0][0], c.first_cell);
  }
}

TEST(CsvReaderTest, ReadsOurBrokerFixtures) {
  const FileShape cases[] = {
      // Byte-order mark, a cash section of header and TOTAL only, a line of one blank, a quoted
      // order status holding a comma.
      {"tos/virtual_account_no_cash_trades.csv", 44, 10, 15,
       "Account Statement for * (Virtual Account) since 6/21/22 through 6/21/22"},
      // The 7-column cash header of 2017 among wider sections.
      {"tos/legacy_2017_layout.csv", 112, 12, 15, "Account Statement for 000111222TDA () since 6/24/17 through 8/4/17"},
      // A disclaimer with a non-ASCII sign comes first; quoted descriptions hold commas.
      {"tos/papermoney_futures_options.csv", 66, 12, 15,
       "This document was exported from the paperMoney\xC2\xAE platform for simulated trading. Its figures are for "
       "practice only and the broker does not vouch for them."},
      // Byte-order mark and two empty lines before the header, quoted footer, no final line break.
      {"fidelity_history/bom_blank_lines_2025.csv", 17, 7, 13, nullptr},
      // CRLF, two empty lines first and five last.
      {"fidelity_history/crlf_price_before_quantity_2026.csv", 11, 6, 13, nullptr},
      // CRLF, every line padded with commas to the header's width.
      {"fidelity_history/combined_accounts_padded_2022.csv", 19, 1, 17, ""},
      // No preamble, blank lines before a bare footer line without a final line break.
      {"fidelity_history/all_accounts_unsorted_2025.csv", 14, 5, 18, "Run Date"},
      // CRLF records whose quoted last cell holds a bare LF; rows holding only that cell.
      {"fidelity_history/spreadsheet_resaved_order_time_2022_handmade.csv", 14, 0, 14, "Brokerage"},
  };
  for (const auto& c : cases) expect_shape(lw::testing::own_fixture(""), c);
}

TEST(CsvReaderTest, ReadsRealBrokerExports) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  const FileShape cases[] = {
      {"tos/jabontz09_thinkorswim-statement-converter__2022-06-21-AccountStatement.csv", 438, 10, 15,
       "Account Statement for * (Virtual Account) since 6/21/22 through 6/21/22"},
      {"tos/Kpatel6987_TDAmeritrade_Trade_History__2017-08-15-AccountStatement.csv", 360, 12, 15,
       "Account Statement for #########TDA () since 6/24/17 through 8/15/17"},
      {"tos/ClaytonDuffin_thinkorswim-Trading-Statement-Parser__exampleStatement.csv", 477, 12, 15,
       "This document was exported from the paperMoney\xC2\xAE platform which provides a simulated trading "
       "environment. All data contained herein is for educational and entertainment purposes only. TD "
       "Ameritrade its subsidiaries and/or affiliates are not responsible for the accuracy of any of these "
       "exported data."},
      {"fidelity_history/mooredan_ofxstatement-fidelity__History_for_Account_2TB000009__2025_BOM.csv", 25, 7, 13,
       nullptr},
      {"fidelity_history/mooredan_ofxstatement-fidelity__History_for_Account_TEST2139__2026_obfuscated.csv", 23, 7,
       13, nullptr},
      {"fidelity_history/redstreet_beancount_reds_importers__Combined-Accounts_History__2022.csv", 40, 2, 17, ""},
      {"fidelity_history/redstreet_beancount_reds_importers__fidelity_csv_all_accounts_transactions_20251204.csv",
       28, 5, 18, "Run Date"},
  };
  for (const auto& c : cases) expect_shape(lw::testing::shared_fixture(""), c);

  // The hand-modified download is found by the start of its name.
  const fs::path dir = lw::testing::shared_fixture("fidelity_history");
  std::string modified;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
    if (name.rfind("thomasalvatran_", 0) == 0 && name.find("HANDMODIFIED") != std::string::npos) modified = name;
  }
  ASSERT_FALSE(modified.empty()) << "no hand-modified download in " << dir;
  // FileShape stores just the pointer, so the string has to outlive the call.
  expect_shape(dir, {modified.c_str(), 88, 0, 14, "Brokerage"});
}

// The status "REJECTED: ... ($1,286.00) ..." is quoted and holds a comma.
void expect_quoted_status(const fs::path& file, size_t row, const std::vector<std::string>& expected) {
  const Rows rows = lw::parse_csv(read_file(file));
  ASSERT_GT(rows.size(), row);
  EXPECT_EQ(rows[row], expected);
}

// Split at the comma in "($1,286.00)", the row would have 16 cells instead of 15.
TEST(CsvReaderTest, QuotedStatusWithCommaStaysOneCell) {
  expect_quoted_status(
      lw::testing::own_fixture("tos/virtual_account_no_cash_trades.csv"), 22,
      {"", "", "6/21/22 14:15:06", "STOCK", "BUY", "+600", "AUTO", "WXYZ", "", "", "STOCK", "84.60", "LMT", "DAY",
       "REJECTED: Your buying power will be below zero ($1,286.00) if this order is accepted."});
}

TEST(CsvReaderTest, QuotedStatusWithCommaStaysOneCellInARealExport) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  expect_quoted_status(
      lw::testing::shared_fixture("tos/jabontz09_thinkorswim-statement-converter__2022-06-21-AccountStatement.csv"),
      72,
      {"", "", "6/21/22 14:15:06", "STOCK", "SELL", "-500", "AUTO", "NVDA", "", "", "STOCK", "167.03", "LMT", "DAY",
       "REJECTED: Your buying power will be below zero ($67,286.00) if this order is accepted."});
}

// A quoted cell that holds a line break inside a CRLF file keeps the bare LF; a stray row of only
// that cell keeps its width.
TEST(CsvReaderTest, QuotedLineBreakInASpreadsheetResave) {
  const Rows rows = lw::parse_csv(
      read_file(lw::testing::own_fixture("fidelity_history/spreadsheet_resaved_order_time_2022_handmade.csv")));
  ASSERT_EQ(rows.size(), 14u);
  // Guards the reads up to index 13 below.
  ASSERT_EQ(rows[3].size(), 14u);
  EXPECT_EQ(rows[3][0], " 05/13/2022");
  EXPECT_EQ(rows[3][11], "5/17/2022");
  EXPECT_EQ(rows[3][13], "10:44:43 AM\n05/13/2022");
  // Thirteen empty cells and the quoted one make up the full width of 14.
  std::vector<std::string> stray(13, "");
  stray.push_back("11:02:10 AM\n05/13/2022");
  EXPECT_EQ(rows[6], stray);
}

TEST(CsvUtf8Test, ValidityAndCleaning) {
  EXPECT_TRUE(lw::is_valid_utf8(""));
  EXPECT_TRUE(lw::is_valid_utf8("plain ascii text longer than eight bytes"));
  // Sequences of two, three and four bytes, ending with U+10FFFF, the highest code point there is.
  EXPECT_TRUE(lw::is_valid_utf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
  // The bad byte comes right after eight good ones, so a check that stops after the first eight
  // bytes would miss it.
  EXPECT_FALSE(lw::is_valid_utf8("abcdefgh\xFF"));
  EXPECT_FALSE(lw::is_valid_utf8("\xC3"));
  // An overlong form of U+0000; the next line would encode U+DFFF, a surrogate. Both have
  // well-formed continuation bytes, so checking the bit patterns alone is not enough.
  EXPECT_FALSE(lw::is_valid_utf8("\xE0\x80\x80"));
  EXPECT_FALSE(lw::is_valid_utf8("\xED\xBF\xBF"));
  EXPECT_EQ(lw::drop_invalid_utf8("abcdefgh\xFFijk\xC3"), "abcdefghijk");
  // The complete sign stays, while the two-byte start of a second one is dropped as a whole.
  EXPECT_EQ(lw::drop_invalid_utf8("\xE2\x82\xAC\xE2\x82"), "\xE2\x82\xAC");
}

}  // namespace
