/*
 * Checks how the broker's account history and its filled-order export are parsed, imported into a
 * journal and joined. The string builders near the top produce CSV text whose columns and line
 * numbers the expectations count on, and the parser tests feed such text straight to the parsers.
 * The fixture tests run the imports against a new temporary journal and read the outcome back with
 * SQL. Where orders are to find fills, the history must be imported first: it stores date-only
 * fills at 16:00, and the orders import then gives them a time and order number or leaves a review
 * item. The last part imports whole files twice each and compares counts.
 */
#include "app/services/import_fidelity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "app/errors.hpp"
#include "app/number_format.hpp"
#include "support/db_rows.hpp"
#include "support/fixtures.hpp"
#include "support/journal.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace fid = lw::import_fidelity;
using lw::testing::read_file;
using lw::testing::request_error_of;

// The digits end in 1234, like the account X61231234 that the order rows carry, so both kinds of
// import resolve to the same account, "Fidelity *1234". Tests that need another account pass a
// file name with other digits.
constexpr const char* kHistoryFile = "History_for_Account_X61231234.csv";
constexpr const char* kHistoryHeader =
    "Run Date,Action,Symbol,Security Description,Security Type,Quantity,Price ($),Commission ($),Fees ($),"
    "Accrued Interest ($),Amount ($),Settlement Date";

// A history download as the broker writes it: blank lines and a "Brokerage" title before the
// header, leading blanks in the cells, then a quoted disclaimer and the download stamp.
std::string history(const std::vector<std::string>& rows) {
  std::string s = "\n\nBrokerage\n\n";
  s += kHistoryHeader;
  s += "\n";
  for (const auto& r : rows) s += r + "\n";
  // The blank lines and the quoted texts come after the last trade. They must end the data without
  // leaving a warning, which the tests that expect an empty warning list depend on.
  s += "\n\n\"The data and information in this spreadsheet is provided to you solely for your use,\"\n";
  s += "\"Date downloaded 03/08/2024 5:00 PM\"\n";
  return s;
}

// The arguments follow the tests' needs and not the column order: commission and fees come after
// the amount here but are written before it, with an empty accrued interest cell between. Nothing
// is quoted, so a comma inside an argument would shift the later columns.
std::string hist(const std::string& date, const std::string& action, const std::string& symbol,
                 const std::string& quantity, const std::string& price, const std::string& amount,
                 const std::string& commission = "", const std::string& fees = "",
                 const std::string& settlement = "03/11/2024") {
  return " " + date + ", " + action + ", " + symbol + ", ACME CORP COM,Cash," + quantity + "," + price + "," +
         commission + "," + fees + ",," + amount + "," + settlement;
}

// The order of these names must match the cells that atp() writes below.
constexpr const char* kAtpHeader =
    "Symbol,Account,Status,Action,Order Time,Filled,Amount,Order Number,CUSIP,Security Description";

// An orders file made for these tests in the layout the orders export is read in (no public
// export exists): header, order rows, then the disclosure text.
std::string orders(const std::vector<std::string>& rows) {
  std::string s = std::string(kAtpHeader) + "\n";
  for (const auto& r : rows) s += r + "\n";
  s += "\"Disclosure: orders shown are for information only, with a comma.\"\n";
  // This row would pass as a filled order if it were read. It shows up as one order too many, with
  // the ticker ABC, as soon as the parser fails to stop at the disclosure.
  s += "ABC,X61231234,Filled at $1.00,Buy,09:30:00 AM ET Mar-07-2024,1/1,1,9,,never read\n";
  return s;
}

// The order number comes before the amount in the arguments but after it in the row. Only the
// status is quoted. The CUSIP has a default, so a test that wants none must pass an empty string.
std::string atp(const std::string& symbol, const std::string& status, const std::string& action,
                const std::string& time, const std::string& filled, const std::string& order_number = "",
                const std::string& amount = "", const std::string& cusip = "000000AB1") {
  return symbol + ",X61231234,\"" + status + "\"," + action + "," + time + "," + filled + "," + amount + "," +
         order_number + "," + cusip + ",ACME CORP COM";
}

// ---------------------------------------------------------------------------------------------
// Account names

TEST(FidelityAccountName, DigitsFromValueThenFileName) {
  // A usable value wins over the file name: "Brokerage *9876" beats the 55556666 of its file,
  // while "Individual" has no digits and falls back to it. After a star the first four digits
  // count (*12345 gives 1234); from a plain run the last four do (98765432 gives 5432). Two-digit
  // runs such as 12-34 are not enough and lead to the general name.
  struct Case {
    const char* filename;
    std::optional<std::string> value;
    const char* expected;
  } cases[] = {
      {"History_for_Account_*1234.csv", std::nullopt, "Fidelity *1234"},
      {"History_for_Account_X98765432.csv", std::nullopt, "Fidelity *5432"},
      {"Account_ -_123456789_2024.csv", std::nullopt, "Fidelity *6789"},
      // The run after "Account" is too short, so the last run of digits decides.
      {"Account_12 copy 20240307.csv", std::nullopt, "Fidelity *0307"},
      {"history 12-34.csv", std::nullopt, "Fidelity Account"},
      {"*12345 and 99999999.csv", std::nullopt, "Fidelity *1234"},
      {"orders.csv", std::string("X61231234"), "Fidelity *1234"},
      {"orders_55556666.csv", std::string("Individual"), "Fidelity *6666"},
      {"orders_55556666.csv", std::string("Brokerage *9876"), "Fidelity *9876"},
      {"", std::nullopt, "Fidelity Account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // The view borrows from the string held in the case, which outlives the call. Leaving it unset
    // stands for a file that offers no account value, which is different from an empty one.
    std::optional<std::string_view> value;
    if (c.value) value = *c.value;
    EXPECT_EQ(fid::fidelity_account_name_from_filename_or_value(c.filename, value), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// History parsing

TEST(FidelityHistoryParse, ReadsTradeRowsAndStopsAtTheNotes) {
  // Seven rows go in and four come out. The dividend and the transfer are no purchases or sales,
  // and the last row says "YOU BOUGHT" but has a blank symbol. The four kept rows also vary the
  // date format (3/8/24 and 2024-03-08 are the same day) and the side wording.
  const std::string text = history({
      hist("03/07/2024", "YOU BOUGHT ACME CORP (ACM) (Cash)", "acm", "100", "50.00", "-5000.00", "", "0.02"),
      hist("03/07/2024", "YOU SOLD ACME CORP (ACM) (Cash)", "ACM", "-100", "51.25", "5125.00", "1.00", "0.03"),
      hist("3/8/24", "YOU SOLD SHORT ACME CORP (ACM) (Margin)", "ACM", "-10", "52", "520"),
      hist("2024-03-08", "YOU BOUGHT TO COVER ACME CORP (ACM) (Margin)", "ACM", "10", "51", "-510", "", "", ""),
      hist("03/08/2024", "DIVIDEND RECEIVED ACME CORP (ACM) (Cash)", "ACM", "0.000", "", "12.00"),
      hist("03/08/2024", "TRANSFERRED FROM VS X12-345678-1", "", "", "", "1000.00"),
      hist("03/08/2024", "YOU BOUGHT PROSPECTUS UNDER SEPARATE COVER", " ", "5", "1", "-5"),
  });
  const auto parsed = fid::parse_fidelity_history_csv(text, kHistoryFile);
  ASSERT_TRUE(parsed.has_header);
  EXPECT_EQ(parsed.account_name, "Fidelity *1234");
  // Rows that are not trades are passed over silently. A warning is kept for rows that look like
  // trades but cannot be read.
  EXPECT_TRUE(parsed.warnings.empty());
  ASSERT_EQ(parsed.rows.size(), 4u);

  const auto& buy = parsed.rows[0];
  EXPECT_EQ(buy.ticker, "ACM");
  EXPECT_EQ(buy.side, "Buy");
  EXPECT_EQ(buy.shares, 100);
  EXPECT_EQ(buy.price, 50);
  EXPECT_DOUBLE_EQ(buy.fees, 0.02);
  EXPECT_EQ(buy.cash_amount, -5000);
  // The history gives a day without a time, so the row is set to 16:00 of that day. The orders
  // import later replaces this placeholder.
  EXPECT_EQ(buy.execution_datetime, "2024-03-07T16:00:00");
  EXPECT_EQ(buy.trade_day, "2024-03-07");
  EXPECT_EQ(buy.settlement_date, "2024-03-11");
  EXPECT_EQ(buy.notes, "YOU BOUGHT ACME CORP (ACM) (Cash)");
  EXPECT_EQ(buy.source_row_number, 6);
  // The signature is built from account, day, ticker, side, shares and the amount without its
  // sign: -5000.00 becomes 5000. The price of 50 and the fee of 0.02 are not in it, so rows that
  // differ in those alone share a signature.
  EXPECT_EQ(buy.execution_signature, "FIDELITY_HISTORY|Fidelity *1234|2024-03-07|ACM|Buy|100|5000");
  EXPECT_EQ(buy.occurrence_index, 1);
  EXPECT_EQ(buy.import_hash.size(), 64u);

  EXPECT_EQ(parsed.rows[1].side, "Sell");
  // The file says -100. The direction is held by the side, and the shares are stored as a positive
  // number.
  EXPECT_EQ(parsed.rows[1].shares, 100);
  // Commission and fees are added into one figure: 1.00 + 0.03.
  EXPECT_DOUBLE_EQ(parsed.rows[1].fees, 1.03);
  EXPECT_EQ(parsed.rows[2].side, "Sell Short");
  EXPECT_EQ(parsed.rows[2].trade_day, "2024-03-08");
  EXPECT_EQ(parsed.rows[3].side, "Buy to Cover");
  // An empty settlement cell becomes a missing value and not an empty string.
  EXPECT_EQ(parsed.rows[3].settlement_date, std::nullopt);
}

TEST(FidelityHistoryParse, WarningsForShortBadAndRepeatedRows) {
  const std::string text = history({
      " 03/07/2024, YOU BOUGHT ACME, ACM",
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "abc", "50", "-5000"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "100", "-50", "5000"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "1e400", "50", "-5000"),
      hist("13/45/2024", "YOU BOUGHT ACME", "ACM", "1", "50", "-50"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "10", "5", "-50"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "10", "5", "-50"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "10", "5", "-50"),
      hist("03/07/2024", "YOU SOLD ACME", "ACM", "-1", "5", "5"),
      hist("03/07/2024", "YOU SOLD ACME", "ACM", "-1", "5", "5"),
  });
  const auto parsed = fid::parse_fidelity_history_csv(text, "history.csv");
  EXPECT_EQ(parsed.account_name, "Fidelity Account");
  // Five refused rows give one warning each, in file order, and the repeated rows add one summary
  // at the end. A refused row does not stop the rows after it.
  ASSERT_EQ(parsed.warnings.size(), 6u);
  // The warning prints the cells as they were read, leading blanks included, so the row can be
  // found again in the file.
  EXPECT_EQ(parsed.warnings[0], "Skipped short Fidelity History row 6: [' 03/07/2024', ' YOU BOUGHT ACME', ' ACM']");
  EXPECT_EQ(parsed.warnings[1],
            "Could not parse Fidelity History row 7: [' 03/07/2024', ' YOU BOUGHT ACME', ' ACM', ' ACME CORP COM', "
            "'Cash', 'abc', '50', '', '', '', '-5000', '03/11/2024']. Error: Unrecognized number value: 'abc'");
  EXPECT_NE(parsed.warnings[2].find("row 8: "), std::string::npos);
  EXPECT_NE(parsed.warnings[2].find("Error: Price must be a finite number of at least 0."), std::string::npos);
  // 1e400 is beyond the range of a double, so it is refused by the finite-number rule for shares
  // and not stored as infinity.
  EXPECT_NE(parsed.warnings[3].find("Error: Shares must be a finite number greater than 0."), std::string::npos);
  EXPECT_NE(parsed.warnings[4].find("row 10: "), std::string::npos);
  // Only the repeats are counted, not the first of each group: (3 - 1) + (2 - 1) = 3 rows, in 2
  // groups.
  EXPECT_EQ(parsed.warnings[5],
            "Preserved 3 duplicate-looking Fidelity History row(s) across 2 identical accounting signature group(s).");
  ASSERT_EQ(parsed.rows.size(), 5u);
  // The index counts identical signatures within the file from 1: the purchases get 1, 2, 3 and
  // the sales start again at 1, 2.
  EXPECT_EQ(parsed.rows[0].occurrence_index, 1);
  EXPECT_EQ(parsed.rows[2].occurrence_index, 3);
  // The rows have the same text, yet their hashes differ. Without that, the second of two real,
  // equal fills would be dropped as already imported.
  EXPECT_NE(parsed.rows[0].import_hash, parsed.rows[1].import_hash);
  EXPECT_EQ(parsed.rows[4].occurrence_index, 2);
}

TEST(FidelityHistoryParse, HeaderIsFoundByItsFirstCellOnly) {
  // A byte-order mark, letter case and blanks around the first cell; plain money column names.
  const std::string text =
      "\xEF\xBB\xBF  run date ,Action,Symbol,Quantity,Price,Commission,Fees,Amount\n"
      "2024-03-07,YOU BOUGHT,ABC,3,10.5,0.5,0.25,-31.50\n"
      "Date downloaded 03/08/2024\n"
      "2024-03-08,YOU BOUGHT,ABC,3,10.5,,,-31.50\n";
  // Only the first trade may be read. The one after the "Date downloaded" line is well formed and
  // would give a second row if that line did not end the data.
  const auto parsed = fid::parse_fidelity_history_csv(text, "x.csv");
  ASSERT_TRUE(parsed.has_header);
  ASSERT_EQ(parsed.rows.size(), 1u);
  EXPECT_EQ(parsed.rows[0].price, 10.5);
  EXPECT_EQ(parsed.rows[0].fees, 0.75);
  EXPECT_EQ(parsed.rows[0].cash_amount, -31.5);

  // The third text does contain "Run Date", but in its second cell, and so it is no history
  // header. An unrecognised text is reported through has_header and does not throw here; refusing
  // it is left to the import.
  for (const char* not_history : {"", "Symbol,Action\nABC,Buy\n", "Date,Run Date\n1/2/24,x\n", "\xFF\xFE\x00R"}) {
    EXPECT_FALSE(fid::parse_fidelity_history_csv(not_history, "x.csv").has_header);
  }
}

// ---------------------------------------------------------------------------------------------
// Active Trader Pro parsing

TEST(FidelityAtpParse, OrderTimesAndSides) {
  // Seconds, "ET" and letter case are optional, while AM or PM is required. The hour 12 is the
  // trap: 12:00:01 AM is 00:00:01 and 12:15 PM stays 12:15, while 03:59 pm becomes 15:59. Hour 13
  // with PM, February 30 and an unknown month name are refused.
  struct TimeCase {
    const char* raw;
    const char* expected;  // "" when refused
  } times[] = {
      {"09:31:05 AM ET Mar-07-2024", "2024-03-07T09:31:05"},
      {" 9:31:05 am mar-7-2024 ", "2024-03-07T09:31:05"},
      {"12:00:01 AM ET Dec-31-2023", "2023-12-31T00:00:01"},
      {"12:15 PM ET Mar-07-2024", "2024-03-07T12:15:00"},
      {"03:59 pm  Feb-29-2024", "2024-02-29T15:59:00"},
      {"13:00:00 PM ET Mar-07-2024", ""},
      {"09:31:05 ET Mar-07-2024", ""},
      {"09:31:05 AM ET Feb-30-2024", ""},
      {"09:31:05 AM ET Mrz-07-2024", ""},
      {"2024-03-07 09:31:05", ""},
      {"", ""},
  };
  for (const auto& c : times) {
    SCOPED_TRACE(c.raw);
    // An empty expectation marks a text that must be refused, so the first character decides which
    // branch applies.
    if (*c.expected) {
      EXPECT_EQ(fid::parse_atp_order_time(c.raw).datetime, c.expected);
      EXPECT_EQ(fid::parse_atp_order_time(c.raw).date, std::string(c.expected).substr(0, 10));
    } else {
      // A time that cannot be read throws a request error that repeats the raw text. When a whole
      // file is parsed, the same message ends up in a row warning instead.
      EXPECT_EQ(request_error_of([&] { fid::parse_atp_order_time(c.raw); }),
                std::string("Could not parse Fidelity ATP order time: ") + c.raw);
    }
  }

  // An action that names two orders has a side only if both agree: "OCO - Sell / Sell" is a sale,
  // "Buy / Sell" is undecided. Words must match whole, so "Buyback" is not a purchase.
  const std::map<std::string, std::optional<std::string>> sides = {
      {"Buy", "Buy"},
      {"SELL", "Sell"},
      {"Sell Short", "Sell Short"},
      {"Buy to Cover", "Buy to Cover"},
      {"OCO - Sell / Sell", "Sell"},
      {"Buy / Sell", std::nullopt},
      {"Buyback", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [action, side] : sides) {
    SCOPED_TRACE(action);
    EXPECT_EQ(fid::atp_side(action), side);
  }
}

TEST(FidelityAtpParse, ReadsFilledOrdersOnly) {
  // Two lines stand before the header here, so the first order is row 4 and the short last one is
  // row 12. Of the nine rows only the first two can become orders; each of the others breaks one
  // requirement.
  const std::string text =
      "Orders for Mar-07-2024\n\n" +
      orders({
          atp("acm", "Filled at $80.6647", "Buy", "09:31:05 AM ET Mar-07-2024", "45 / 50", " 1234AB ", "50"),
          atp("ACM", "FILLED AT 81", "Sell", "10:00 AM ET Mar-07-2024", "", "", "-45", ""),
          atp("ACM", "Verified Canceled", "Buy", "garbage", "0/10"),
          atp("ACM", "Filled at $81.00", "Buy / Sell", "10:00 AM ET Mar-07-2024", "1/1"),
          atp("ACM", "Filled", "Buy", "10:00 AM ET Mar-07-2024", "1/1"),
          atp("ACM", "Filled at $0", "Buy", "10:00 AM ET Mar-07-2024", "1/1"),
          atp("ACM", "Filled at $81", "Buy", "10:00 AM ET Mar-07-2024", "0/1"),
          atp("ACM", "Filled at $81", "Buy", "yesterday", "1/1"),
          "ACM,X61231234,Filled at $81",
      });
  const auto parsed = fid::parse_fidelity_atp_orders_csv(text, "orders.csv");
  ASSERT_TRUE(parsed.has_header);
  EXPECT_EQ(parsed.account_name, "Fidelity *1234");
  ASSERT_EQ(parsed.orders.size(), 2u);
  const auto& o = parsed.orders[0];
  EXPECT_EQ(o.account_name, "Fidelity *1234");
  EXPECT_EQ(o.ticker, "ACM");
  EXPECT_EQ(o.side, "Buy");
  EXPECT_EQ(o.execution_datetime, "2024-03-07T09:31:05");
  EXPECT_EQ(o.trade_day, "2024-03-07");
  // The shares come from the left side of "45 / 50", the part that was filled. The amount cell
  // says 50 and is ignored when the pair is there.
  EXPECT_EQ(o.shares, 45);
  EXPECT_EQ(o.price, 80.6647);
  // Worked out from the filled shares and the price in the status, 45 * 80.6647 = 3629.9115, since
  // the export has no money column. The matching against history rows compares this figure.
  EXPECT_DOUBLE_EQ(o.estimated_amount, 45 * 80.6647);
  EXPECT_EQ(o.source_row_number, 4);
  EXPECT_EQ(o.broker_order_id, "1234AB");
  EXPECT_EQ(o.cusip, "000000AB1");
  EXPECT_EQ(o.raw_status, "Filled at $80.6647");
  EXPECT_EQ(o.notes, "ACME CORP COM");
  // Without a filled pair the order amount gives the shares.
  EXPECT_EQ(parsed.orders[1].shares, 45);
  // The price is found in "FILLED AT 81" too, so neither the letter case nor the dollar sign
  // matters.
  EXPECT_EQ(parsed.orders[1].price, 81);
  EXPECT_EQ(parsed.orders[1].broker_order_id, std::nullopt);
  EXPECT_EQ(parsed.orders[1].cusip, std::nullopt);

  // Rows 6, 10 and 12 are missing here on purpose: a cancelled order, one with nothing filled
  // (0/1) and one with too few cells are dropped without a warning. The cancelled one has
  // "garbage" as its time, which shows that the status is checked before the time is parsed.
  EXPECT_EQ(parsed.warnings,
            (std::vector<std::string>{
                "Skipped ATP filled row 7 with unsupported/ambiguous action: Buy / Sell",
                "Skipped ATP row 8: could not parse filled price from status 'Filled'",
                "Skipped ATP row 9: could not parse filled price from status 'Filled at $0'",
                "Could not parse ATP row 11: ['ACM', 'X61231234', 'Filled at $81', 'Buy', 'yesterday', '1/1', '', '', "
                "'000000AB1', 'ACME CORP COM']. Error: Could not parse Fidelity ATP order time: yesterday",
            }));
  EXPECT_FALSE(fid::parse_fidelity_atp_orders_csv("Run Date,Action\n", "x.csv").has_header);
}

// ---------------------------------------------------------------------------------------------
// Imports on a journal

class FidelityImport : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with an empty journal
  // in its own folder and execution ids count from 1. Many expectations below name those ids.
  void SetUp() override {
    m_db.emplace((m_dir.path() / "journal.db").string());
    lw::db::init_db(*m_db);
  }

  const lw::db::Database& db() const { return *m_db; }
  // The fixture does not create this folder. The test for refused files depends on that: if the
  // folder exists afterwards, an import has saved something.
  fs::path import_dir() const { return m_dir.path() / "imports"; }

  // An empty zone selects the default, America/New_York, as the first import test confirms.
  lw::schemas::ImportResult import_history(const std::string& text, const std::string& filename = kHistoryFile,
                                           const std::string& zone = "") {
    return fid::import_fidelity_history_file(db(), text, filename, import_dir(), zone);
  }
  lw::schemas::FidelityAtpEnrichmentResult import_orders(const std::string& text,
                                                         const std::string& filename = "orders.csv",
                                                         const std::string& zone = "") {
    return fid::enrich_fidelity_from_atp_orders_file(db(), text, filename, import_dir(), zone);
  }

  // Opens its own connection for each query, so it sees what has been committed. A query without a
  // result gives -1, which cannot be taken for a real count of 0.
  int64_t count(const std::string& sql) {
    auto conn = db().connect();
    return conn.query_int(sql).value_or(-1);
  }
  // In SQL, joining text with || gives NULL as soon as one part is NULL. One unexpectedly missing
  // column therefore turns the whole joined answer into "<null>" and fails the comparison.
  std::string text(const std::string& sql) {
    auto conn = db().connect();
    return conn.query_text(sql).value_or("<null>");
  }

  // Each stored execution as "id|execution_datetime|date_precision|price|broker_order_id|notes".
  std::vector<std::string> executions() {
    auto conn = db().connect();
    // The two columns that may be NULL are turned into "-" so that a missing order number or note
    // is visible in the text. Sorting by id gives the order in which the rows were stored.
    auto st = conn.prepare(
        "SELECT raw_execution_id, execution_datetime, date_precision, price, COALESCE(broker_order_id, '-'), "
        "COALESCE(notes, '-') FROM raw_executions ORDER BY raw_execution_id");
    std::vector<std::string> out;
    while (st.step()) {
      out.push_back(std::to_string(st.get_int(0)) + "|" + st.get_text(1) + "|" + st.get_text(2) + "|" +
                    lw::numfmt::general(st.get_double(3)) + "|" + st.get_text(4) + "|" + st.get_text(5));
    }
    return out;
  }

  // Must stay declared before m_db. Members are destroyed in reverse order, so the database object
  // goes first and never outlives the folder object that holds its file.
  lw::testing::TempDir m_dir;
  std::optional<lw::db::Database> m_db;
};

TEST_F(FidelityImport, HistoryStoresDateOnlyFillsAtTheCloseAndReimportStoresNothing) {
  const std::string file = history({
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "100", "50.00", "-5000.00", "", "0.02"),
      hist("03/07/2024", "YOU SOLD ACME", "ACM", "-40", "51.00", "2040.00"),
      hist("03/07/2024", "YOU BOUGHT ZETA", "ZET", "10", "5", "-50"),
      hist("03/07/2024", "YOU BOUGHT ZETA", "ZET", "10", "5", "-50"),
  });
  // The two ZET rows are identical and both are stored, as occurrences 1 and 2, so they count
  // neither as duplicates nor as possible duplicates. Each ticker gives one trade.
  const auto first = import_history(file);
  EXPECT_EQ(first.account_name, "Fidelity *1234");
  EXPECT_EQ(first.source_file, kHistoryFile);
  EXPECT_EQ(first.parsed_raw_executions, 4);
  EXPECT_EQ(first.inserted_raw_executions, 4);
  EXPECT_EQ(first.duplicate_raw_executions, 0);
  EXPECT_EQ(first.possible_duplicate_raw_executions, 0);
  EXPECT_EQ(first.affected_tickers, (std::vector<std::string>{"ACM", "ZET"}));
  EXPECT_EQ(first.rebuilt_trades, 2);
  EXPECT_EQ(first.timestamp_timezone, "America/New_York");
  EXPECT_EQ(text("SELECT broker FROM accounts WHERE account_id = " + std::to_string(first.account_id)), "Fidelity");
  // All time columns are checked in one query. New York is five hours behind UTC on 7 March 2024,
  // before the change to summer time, so 16:00 is stored as 21:00 UTC. The order number is still
  // NULL, since a history has none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE execution_datetime = '2024-03-07T16:00:00' "
                  "AND execution_datetime_et = execution_datetime AND trade_day = '2024-03-07' "
                  "AND execution_datetime_utc = '2024-03-07T21:00:00Z' AND date_precision = 'date_only' "
                  "AND source_type = 'fidelity_history' AND source = 'Fidelity' AND broker_order_id IS NULL "
                  "AND settlement_date = '2024-03-11'"),
            4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE ticker = 'ZET' AND occurrence_index = 2"), 1);
  EXPECT_EQ(read_file(import_dir() / kHistoryFile), file);

  // The rows are recognised by their hashes. The tickers are still reported as affected although
  // nothing new was stored.
  const auto again = import_history(file);
  EXPECT_EQ(again.account_id, first.account_id);
  EXPECT_EQ(again.inserted_raw_executions, 0);
  EXPECT_EQ(again.duplicate_raw_executions, 4);
  EXPECT_EQ(again.affected_tickers, first.affected_tickers);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 4);

  // One more identical row than before: only the new occurrence is stored.
  const auto grown = import_history(history({
      hist("03/07/2024", "YOU BOUGHT ZETA", "ZET", "10", "5", "-50"),
      hist("03/07/2024", "YOU BOUGHT ZETA", "ZET", "10", "5", "-50"),
      hist("03/07/2024", "YOU BOUGHT ZETA", "ZET", "10", "5", "-50"),
  }));
  // Occurrences 1 and 2 have the hashes stored by the first import, and only the third is new.
  // This is why a later, longer download of the same day can be imported over an earlier one.
  EXPECT_EQ(grown.inserted_raw_executions, 1);
  EXPECT_EQ(grown.duplicate_raw_executions, 2);
}

TEST_F(FidelityImport, OtherZoneIsNormalisedToEastern) {
  const auto result = import_history(history({hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "1", "5", "-5")}),
                                     kHistoryFile, "America/Los_Angeles");
  EXPECT_EQ(result.timestamp_timezone, "America/Los_Angeles");
  // The placeholder of 16:00 is taken in the zone of the import: 16:00 in Los Angeles is 19:00 in
  // New York. The unshifted time and the zone are stored beside the converted one.
  EXPECT_EQ(text("SELECT execution_datetime || ' ' || source_execution_datetime || ' ' || execution_timezone "
                 "FROM raw_executions"),
            "2024-03-07T19:00:00 2024-03-07T16:00:00 America/Los_Angeles");
}

TEST_F(FidelityImport, LookalikeRowsAreHeldWithTheirPayloadOnce) {
  // Same day, ticker, side, shares and price, different amounts: the second is held.
  const std::string file = history({
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "100", "50", "-5000.00"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "100", "50", "-5000.01", "", "", "3/11/2024"),
  });
  // The amounts give the two rows different signatures, so the second is no exact duplicate. It is
  // compared with the row stored a moment earlier by the same import, and goes to the review items
  // instead of the fills.
  const auto first = import_history(file);
  EXPECT_EQ(first.inserted_raw_executions, 1);
  EXPECT_EQ(first.possible_duplicate_raw_executions, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 1);

  auto conn = db().connect();
  const auto items = lw::testing::query_rows(conn, "SELECT * FROM import_review_items");
  ASSERT_EQ(items.size(), 1u);
  std::map<std::string, lw::testing::Value> item(items[0].begin(), items[0].end());
  EXPECT_EQ(item["review_type"].s, "fidelity_history_possible_duplicate");
  EXPECT_EQ(item["status"].s, "open");
  EXPECT_EQ(item["ticker"].s, "ACM");
  EXPECT_EQ(item["trade_day"].s, "2024-03-07");
  EXPECT_EQ(item["execution_datetime"].s, "2024-03-07T16:00:00");
  EXPECT_EQ(item["side"].s, "Buy");
  // For a history row this column takes the signed cash amount of the file, not shares times
  // price, which would be 5000.
  EXPECT_EQ(item["estimated_amount"].d, -5000.01);
  EXPECT_EQ(item["source_row_number"].i, 7);
  EXPECT_EQ(item["broker_order_id"].kind, lw::testing::Value::Kind::Null);
  EXPECT_EQ(item["existing_raw_execution_id"].i, 1);
  EXPECT_EQ(item["message"].s,
            "Possible duplicate: incoming Buy 100 ACM @ 50 ($-5000.01, History_for_Account_X61231234.csv) matches "
            "existing execution #1 ($-5000.00, 2024-03-07T16:00:00).");

  // The payload holds the 26 columns an insert would write, in insert order.
  const auto keys = lw::testing::query_rows(
      conn, "SELECT key, type FROM json_each((SELECT candidate_payload FROM import_review_items))");
  // The keys are collected in the order in which the object lists them, so the comparison checks
  // the order of the columns as well as their names.
  std::vector<std::string> names;
  for (const auto& k : keys) names.push_back(k[0].second.s);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "account_id", "ticker", "execution_datetime", "trade_day", "side", "shares", "price", "fees",
                       "source", "source_file", "import_hash", "broker_order_id", "notes", "source_row_number",
                       "execution_signature", "occurrence_index", "ref_number", "source_type", "date_precision",
                       "cash_amount", "settlement_date", "raw_status", "source_execution_datetime",
                       "execution_timezone", "execution_datetime_utc", "execution_datetime_et"}));
  EXPECT_EQ(text("SELECT json_extract(candidate_payload, '$.cash_amount') || ' ' || "
                 "json_extract(candidate_payload, '$.date_precision') || ' ' || "
                 "json_extract(candidate_payload, '$.execution_signature') || ' ' || "
                 "json_extract(candidate_payload, '$.execution_datetime_utc') FROM import_review_items"),
            "-5000.01 date_only FIDELITY_HISTORY|Fidelity *1234|2024-03-07|ACM|Buy|100|5000.01 "
            "2024-03-07T21:00:00Z");

  // A re-import judges the rows afresh: the hold is made again, not doubled.
  const auto again = import_history(file);
  // The first row is found by its hash and counts as a duplicate. The second was never stored as a
  // fill, so it has no hash to be found by and is held once more.
  EXPECT_EQ(again.duplicate_raw_executions, 1);
  EXPECT_EQ(again.possible_duplicate_raw_executions, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items"), 1);
}

TEST_F(FidelityImport, HandTypedFillHoldsTheHistoryRowOnlyOnce) {
  // This import only serves to create the account. Its fill takes id 1, which is why the typed
  // fill below becomes execution #2 in the message.
  const auto first = import_history(history({hist("03/07/2024", "YOU BOUGHT ZETA", "ZET", "1", "1", "-1")}));
  auto conn = db().connect();
  // The typed fill has another time (10:15) and no cash amount. It must still be seen as the twin
  // of the history row, since day, ticker, side, shares and price agree. The message shows the
  // missing amount as $0.00.
  conn.execute(
      "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
      "import_hash, cash_amount) VALUES (?, 'ACM', '2024-03-07T10:15:00', '2024-03-07', 'Buy', 100, 50, 'Manual', "
      "'manual-1', NULL)",
      first.account_id);
  const std::string file = history({hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "100", "50.00", "-5000.00")});
  // The digits in this file name end in 1234 as well, so the import lands in the account of the
  // typed fill. In another account there would be no twin to find.
  const auto held = import_history(file, "other_name_61231234.csv");
  EXPECT_EQ(held.account_id, first.account_id);
  EXPECT_EQ(held.inserted_raw_executions, 0);
  EXPECT_EQ(held.possible_duplicate_raw_executions, 1);
  EXPECT_EQ(text("SELECT message FROM import_review_items"),
            "Possible duplicate: incoming Buy 100 ACM @ 50 ($-5000.00, other_name_61231234.csv) matches existing "
            "execution #2 ($0.00, 2024-03-07T10:15:00).");
  // Under another file name the open hold of the same row is found and not written twice.
  const auto renamed = import_history(file, "renamed_61231234.csv");
  EXPECT_EQ(renamed.possible_duplicate_raw_executions, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE ticker = 'ACM'"), 1);
}

TEST_F(FidelityImport, FailedRowBecomesAWarningAndAFailedRebuildStoresNothing) {
  {
    auto conn = db().connect();
    // In SQLite, RAISE(ABORT) undoes the failing statement but leaves the transaction open. The
    // import can therefore go on after the refused row and store the next one.
    conn.exec(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON raw_executions WHEN NEW.ticker = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'no BAD fills'); END");
  }
  const auto result = import_history(history({
      hist("03/07/2024", "YOU BOUGHT BAD", "BAD", "1", "5", "-5"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "1", "5", "-5"),
  }));
  EXPECT_EQ(result.inserted_raw_executions, 1);
  EXPECT_EQ(result.affected_tickers, (std::vector<std::string>{"ACM"}));
  // The text after the last colon is the one raised by the trigger. The refused row does not count
  // as inserted, and its ticker is not among the affected ones.
  EXPECT_EQ(result.warnings, (std::vector<std::string>{"Insert failed for BAD 2024-03-07T16:00:00: no BAD fills"}));

  {
    auto conn = db().connect();
    conn.exec("CREATE TRIGGER refuse_trades BEFORE INSERT ON trades BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // The new file name leads to an account that does not exist yet. That way the checks below show
  // that the account is undone together with the fill when the rebuild fails, unlike a single
  // refused row above, which costs only itself.
  EXPECT_THROW(import_history(history({hist("03/07/2024", "YOU BOUGHT ZETA", "ZET", "1", "5", "-5")}),
                              "History_for_Account_X00009999.csv"),
               std::exception);
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts WHERE name = 'Fidelity *9999'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE ticker = 'ZET'"), 0);
  // The upload itself is kept as the record of what was sent.
  EXPECT_TRUE(fs::exists(import_dir() / "History_for_Account_X00009999.csv"));
}

// Rows are written many to a statement: across those statements the ids still follow the file,
// a hold names the id its twin was stored with, and a refused row costs only itself (a later row
// of its statement is stored, with the next id).
TEST_F(FidelityImport, LongFileKeepsFileOrderTwinsAndFailuresAcrossStatements) {
  {
    auto conn = db().connect();
    conn.exec(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON raw_executions WHEN NEW.ticker = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'no BAD fills'); END");
  }
  std::vector<std::string> rows;
  // The price 10 + i is different for each row, so no two rows look alike by accident. The
  // exceptions are set by hand: row 70 is refused, and row 150 (T3, since 150 % 7 = 3) takes the
  // price of row 10.
  for (int i = 0; i < 200; ++i) {
    const std::string ticker = i == 70 ? "BAD" : "T" + std::to_string(i % 7);
    std::string price = std::to_string(10 + i);
    std::string amount = "-" + price;
    if (i == 150) {  // the twin of row 10 (stored 11th), with another amount
      price = "20";
      amount = "-20.01";
    }
    rows.push_back(hist("03/07/2024", "YOU BOUGHT " + ticker, i == 150 ? "T3" : ticker, "1", price, amount));
  }
  rows.push_back(rows[3]);  // a repeat of row 3: stored as its second occurrence
  const auto result = import_history(history(rows));
  // 201 rows go in; one is refused by the trigger and one is held, which leaves 199.
  EXPECT_EQ(result.inserted_raw_executions, 199);
  EXPECT_EQ(result.possible_duplicate_raw_executions, 1);
  // The parser's warnings stand before those from storing the rows, although the repeated row
  // comes last in the file.
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{"Preserved 1 duplicate-looking Fidelity History row(s) across 1 identical "
                                      "accounting signature group(s).",
                                      "Insert failed for BAD 2024-03-07T16:00:00: no BAD fills"}));
  EXPECT_EQ(text("SELECT message FROM import_review_items"),
            "Possible duplicate: incoming Buy 1 T3 @ 20 ($-20.01, History_for_Account_X61231234.csv) matches "
            "existing execution #11 ($-20.00, 2024-03-07T16:00:00).");
  // Ids 1, 2, ... in file order, none skipped.
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions r WHERE r.raw_execution_id <> "
                  "(SELECT COUNT(*) FROM raw_executions p WHERE p.source_row_number <= r.source_row_number)"),
            0);
  EXPECT_EQ(count("SELECT MAX(raw_execution_id) FROM raw_executions"), 199);
  // Row 3 has the price 10 + 3 = 13, and no other row but its repeat does.
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE price = 13 AND occurrence_index = 2"), 1);
}

TEST_F(FidelityImport, RefusedFilesStoreAndSaveNothing) {
  // Four refusals: a file without the right header and an unknown zone, for each of the two
  // imports. A history passed to the orders import is refused like any other foreign file.
  EXPECT_EQ(request_error_of([&] { import_history("Symbol,Status\nABC,Filled at 1\n"); }),
            "Could not find Run Date header row");
  EXPECT_EQ(request_error_of([&] { import_orders(history({})); }), "Could not find Symbol header row");
  EXPECT_EQ(request_error_of([&] { import_history(history({}), kHistoryFile, "Mars/Olympus"); }),
            "Unsupported timezone: Mars/Olympus");
  EXPECT_EQ(request_error_of([&] { import_orders(orders({}), "o.csv", "Mars/Olympus"); }),
            "Unsupported timezone: Mars/Olympus");
  EXPECT_EQ(count("SELECT COUNT(*) FROM accounts WHERE name LIKE 'Fidelity%'"), 0);
  // The refusal comes before the upload is saved. This differs from a failure during the rebuild,
  // where the upload is kept.
  EXPECT_FALSE(fs::exists(import_dir()));
}

// ---------------------------------------------------------------------------------------------
// Enrichment

const char* kT1 = "09:31:05 AM ET Mar-07-2024";
// Later than kT1 on the same day. The tests that give the sale the earlier time or enrich two
// equal fills in turn depend on this order.
const char* kT2 = "10:02:00 AM ET Mar-07-2024";

TEST_F(FidelityImport, OrdersBeforeHistoryAreAllHeldAsUnmatched) {
  // Nothing is booked yet, so the order finds no fill. It is not stored as one either: it becomes
  // a review item with the estimated amount 100 * 50.02 = 5002, and the account is created so that
  // the item has an owner.
  const auto result = import_orders(orders({atp("ACM", "Filled at $50.02", "Buy", kT1, "100/100", "A1")}));
  EXPECT_EQ(result.account_name, "Fidelity *1234");
  EXPECT_EQ(result.parsed_orders, 1);
  EXPECT_EQ(result.unmatched_orders, 1);
  EXPECT_EQ(result.matched_orders, 0);
  const std::string message =
      "Unmatched ATP filled order row 2: 2024-03-07 ACM Buy 100 @ 50.02. Import Fidelity History first, or review "
      "manually.";
  EXPECT_EQ(result.warnings, (std::vector<std::string>{message}));
  EXPECT_EQ(text("SELECT review_type || '|' || status || '|' || execution_datetime || '|' || estimated_amount || '|' "
                 "|| broker_order_id || '|' || source_row_number || '|' || message FROM import_review_items"),
            "fidelity_atp_unmatched|open|2024-03-07T09:31:05|5002.0|A1|2|" + message);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions"), 0);
  // A second run of the same file replaces its held orders.
  import_orders(orders({atp("ACM", "Filled at $50.02", "Buy", kT1, "100/100", "A1")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items"), 1);
}

TEST_F(FidelityImport, ClosestAmountPicksTheRowAndTheTradesReorder) {
  // Both purchases fit the order A2 by day, side and shares. Its amount is 100 * 50.02 = 5002,
  // which is 1.00 away from the first row and equal to the second, so the second is taken although
  // it has the higher id.
  import_history(history({
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "100", "50.01", "-5001.00"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "100", "50.02", "-5002.00"),
      hist("03/07/2024", "YOU SOLD ACME", "ACM", "-200", "51", "10200"),
  }));
  const auto result = import_orders(orders({
      atp("ACM", "Filled at $50.02", "Buy", kT2, "100/100", "A2"),
      atp("ACM", "Filled at $51.00", "Sell", kT1, "200/200", "A3"),
  }));
  EXPECT_EQ(result.matched_orders, 2);
  EXPECT_EQ(result.ambiguous_orders + result.unmatched_orders + result.locked_orders, 0);
  EXPECT_EQ(result.affected_tickers, (std::vector<std::string>{"ACM"}));
  EXPECT_TRUE(result.warnings.empty());
  // Row 1 had no order and keeps its 16:00 and its date-only mark. The enriched rows get time,
  // precision and order number, the note is added to the existing one, and the booked price stays.
  EXPECT_EQ(executions(), (std::vector<std::string>{
                              "1|2024-03-07T16:00:00|date_only|50.01|-|YOU BOUGHT ACME",
                              "2|2024-03-07T10:02:00|datetime|50.02|A2|YOU BOUGHT ACME | ATP enriched time/order from row 2",
                              "3|2024-03-07T09:31:05|datetime|51|A3|YOU SOLD ACME | ATP enriched time/order from row 3",
                          }));
  EXPECT_EQ(text("SELECT cusip || ' ' || raw_status || ' ' || enriched_from_source_file || ' ' || "
                 "enriched_source_row_number || ' ' || execution_datetime_utc FROM raw_executions WHERE "
                 "raw_execution_id = 2"),
            "000000AB1 Filled at $50.02 orders.csv 2 2024-03-07T15:02:00Z");
  // The sale now comes first in the day: the walk opens a short before the buys.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE direction = 'Short'"), 1);
  // The walk now runs: sell 200 at 09:31 (-200), buy 100 at 10:02 (-100), buy 100 at 16:00 (0).
  // That is one short trade, and the reported number must agree with the table.
  EXPECT_EQ(result.rebuilt_trades, count("SELECT COUNT(*) FROM trades"));
}

TEST_F(FidelityImport, IdenticalRowsAreEnrichedOldestFirstAndAnotherTimeIsLocked) {
  import_history(history({
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "10", "5", "-50"),
      hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "10", "5", "-50"),
  }));
  const std::string file = orders({
      atp("ACM", "Filled at $5", "Buy", kT1, "10/10", "A1"),
      atp("ACM", "Filled at $5", "Buy", kT2, "10/10", "A2"),
  });
  // The two orders fit both rows equally well. The first takes the lower id; the second finds that
  // row enriched already and takes the other, so no row is used twice.
  const auto first = import_orders(file);
  EXPECT_EQ(first.matched_orders, 2);
  EXPECT_EQ(text("SELECT group_concat(execution_datetime || ' ' || broker_order_id, ', ') FROM "
                 "(SELECT * FROM raw_executions ORDER BY raw_execution_id)"),
            "2024-03-07T09:31:05 A1, 2024-03-07T10:02:00 A2");

  // On the second run both orders pick the older row: the first finds its own time, the second
  // offers another one and is held.
  const auto second = import_orders(file);
  EXPECT_EQ(second.already_enriched, 1);
  EXPECT_EQ(second.locked_orders, 1);
  EXPECT_EQ(second.warnings,
            (std::vector<std::string>{"Locked ATP enrichment row 3: 2024-03-07 ACM Buy 10 @ 5 is already enriched; a "
                                      "different time was offered and left unchanged. Re-enrich explicitly to "
                                      "override."}));
  // Imported again, the file replaces its own held order, so the count stays at one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items WHERE review_type = 'fidelity_atp_locked'"), 1);
  import_orders(file);
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items"), 1);

  // A row enriched from another file with a different time keeps its time.
  const auto other = import_orders(orders({atp("ACM", "Filled at $5", "Buy", "11:00 AM ET Mar-07-2024", "10/10")}),
                                   "other.csv");
  EXPECT_EQ(other.locked_orders, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE execution_datetime LIKE '%T11:00:00'"), 0);
}

// An order time of another zone can move the booked row to another day; the later orders of the
// same file find it on its new day only.
TEST_F(FidelityImport, RowMovedToAnotherDayIsFoundThereByTheNextOrders) {
  import_history(history({hist("03/08/2024", "YOU BOUGHT ACME", "ACM", "10", "5", "-50")}));
  // Orders are looked up by the day they are written with, before conversion. A1 says 8 March,
  // finds the fill there and moves it to 7 March. A2 says 7 March, finds it on its new day and is
  // locked, as it offers another time (08:00 in New York). A3 says 8 March again and finds
  // nothing.
  const auto result = import_orders(orders({
                                        // 09:00 in Tokyo is 19:00 the evening before in New York.
                                        atp("ACM", "Filled at $5", "Buy", "09:00:00 AM Mar-08-2024", "10/10", "A1"),
                                        atp("ACM", "Filled at $5", "Buy", "10:00:00 PM Mar-07-2024", "10/10", "A2"),
                                        atp("ACM", "Filled at $5", "Buy", "09:00:00 AM Mar-08-2024", "10/10", "A3"),
                                    }),
                                    "orders.csv", "Asia/Tokyo");
  EXPECT_EQ(result.matched_orders, 1);
  EXPECT_EQ(result.locked_orders, 1);
  EXPECT_EQ(result.unmatched_orders, 1);
  EXPECT_EQ(text("SELECT group_concat(review_type || ' ' || broker_order_id, ', ') FROM "
                 "(SELECT * FROM import_review_items ORDER BY review_id)"),
            "fidelity_atp_locked A2, fidelity_atp_unmatched A3");
  // The trade day is moved along with the time. If only the time changed, the fill would stand on
  // one day and be dated to another.
  EXPECT_EQ(text("SELECT trade_day || ' ' || execution_datetime || ' ' || broker_order_id FROM raw_executions"),
            "2024-03-07 2024-03-07T19:00:00 A1");
}

TEST_F(FidelityImport, SplitBookingsMatchAsOneGroupOrAreAmbiguous) {
  import_history(history({
      hist("03/07/2024", "YOU SOLD ACME", "ACM", "-24", "80.66", "1935.84"),
      hist("03/07/2024", "YOU SOLD ACME", "ACM", "-21", "80.67", "1694.07"),
      hist("03/07/2024", "YOU SOLD ACME", "ACM", "-7", "1", "7"),
  }));
  // No single row has 45 shares, but 24 + 21 does. Their amounts add up to 1935.84 + 1694.07 =
  // 3629.91, against 45 * 80.6647 = 3629.9115 for the order. The row of 7 shares stays out of it.
  // The group counts as one matched order, not two.
  const auto grouped = import_orders(orders({atp("ACM", "Filled at $80.6647", "Sell", kT1, "45/45", "A1")}));
  EXPECT_EQ(grouped.matched_orders, 1);
  EXPECT_EQ(executions(),
            (std::vector<std::string>{
                "1|2024-03-07T09:31:05|datetime|80.66|A1|YOU SOLD ACME | ATP enriched time/order from row 2 (grouped "
                "history match)",
                "2|2024-03-07T09:31:05|datetime|80.67|A1|YOU SOLD ACME | ATP enriched time/order from row 2 (grouped "
                "history match)",
                "3|2024-03-07T16:00:00|date_only|1|-|YOU SOLD ACME",
            }));

  // Two different pairs each add up to 30 shares at the order's price.
  import_history(history({
      hist("03/08/2024", "YOU BOUGHT ACME", "ACM", "10", "20", "-200"),
      hist("03/08/2024", "YOU BOUGHT ACME", "ACM", "20", "20", "-400"),
      hist("03/08/2024", "YOU BOUGHT ACME", "ACM", "10", "20.01", "-200.10"),
  }), "History_for_Account_X61231234_b.csv");
  // The row of 20 shares can be joined with either row of 10. The totals are 600.00 and 600.10
  // against 600 for the order, and both are close enough to count. The nearer one is not preferred
  // here: two possible groups make the order ambiguous, and no row is changed.
  const auto ambiguous =
      import_orders(orders({atp("ACM", "Filled at $20", "Buy", "09:45 AM ET Mar-08-2024", "30/30")}), "b.csv");
  EXPECT_EQ(ambiguous.ambiguous_orders, 1);
  EXPECT_EQ(ambiguous.warnings,
            (std::vector<std::string>{
                "Ambiguous ATP grouped match row 2: 2024-03-08 ACM Buy 30 @ 20; 2 candidate history row groups."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE trade_day = '2024-03-08' AND date_precision = "
                  "'datetime'"),
            0);
}

TEST_F(FidelityImport, GroupSearchStopsAtFourteenCandidates) {
  // With 15 candidates there are 455 ways to choose three rows, and each further candidate doubles
  // the number of possible groups. Over the limit the order is reported as unmatched, not as
  // ambiguous.
  std::vector<std::string> rows;
  for (int i = 0; i < 15; ++i) rows.push_back(hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "1", "10", "-10"));
  import_history(history(rows));
  // 15 single-share rows could build an order of 3 shares, but the search is not run.
  EXPECT_EQ(import_orders(orders({atp("ACM", "Filled at $10", "Buy", kT1, "3/3")})).unmatched_orders, 1);
  // The limit applies to the candidates of one order. These two rows are on another day, so the 15
  // rows of 7 March do not count against them, and 1 + 2 = 3 shares is found.
  import_history(history({hist("03/08/2024", "YOU BOUGHT ACME", "ACM", "1", "10", "-10"),
                          hist("03/08/2024", "YOU BOUGHT ACME", "ACM", "2", "10", "-20")}),
                 "History_61231234_b.csv");
  EXPECT_EQ(import_orders(orders({atp("ACM", "Filled at $10", "Buy", "09:45 AM ET Mar-08-2024", "3/3")}), "2.csv")
                .matched_orders,
            1);
}

TEST_F(FidelityImport, HeldOrderTimeIsAppliedToTheOneBookedFill) {
  // The orders are imported before any fill exists, so both are held as unmatched. The import also
  // creates the account under which the fills are typed in below.
  const auto held = import_orders(orders({
      atp("ACM", "Filled at $50", "Buy", kT1, "100/100", "A1"),
      atp("ZET", "Filled at $5", "Buy", kT1, "10/10", "A2"),
  }));
  ASSERT_EQ(held.unmatched_orders, 2);
  auto conn = db().connect();
  // A hand-typed ACM fill; two ZET fills alike.
  conn.execute(
      "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, source, "
      "import_hash, notes) VALUES (?1, 'ACM', '2024-03-07T16:00:00', '2024-03-07', 'Buy', 100, 50, 'Manual', 'm1', "
      "'typed'), (?1, 'ZET', '2024-03-07T16:00:00', '2024-03-07', 'Buy', 10, 5, 'Manual', 'm2', NULL), "
      "(?1, 'ZET', '2024-03-07T16:00:00', '2024-03-07', 'Buy', 10, 5, 'Manual', 'm3', NULL)",
      held.account_id);
  const int64_t acm_item = *conn.query_int("SELECT review_id FROM import_review_items WHERE ticker = 'ACM'");
  const int64_t zet_item = *conn.query_int("SELECT review_id FROM import_review_items WHERE ticker = 'ZET'");

  // Two ZET fills fit the held order equally well, so neither is changed and the answer is false.
  // An unknown id gives false as well and does not throw.
  EXPECT_FALSE(fid::apply_atp_time_to_booked_fill(db(), zet_item));
  EXPECT_FALSE(fid::apply_atp_time_to_booked_fill(db(), 999));
  EXPECT_TRUE(fid::apply_atp_time_to_booked_fill(db(), acm_item));
  // The typed note is kept and the enrichment note is added after it. The row number is that of
  // the order in its file.
  EXPECT_EQ(executions()[0], "1|2024-03-07T09:31:05|datetime|50|A1|typed | ATP enriched time/order from row 2");
  EXPECT_EQ(text("SELECT status || ' ' || (resolved_at IS NOT NULL) FROM import_review_items WHERE ticker = 'ACM'"),
            "resolved 1");
  // The trades were rebuilt as part of the call, since the trade now opens at the order's time.
  EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE ticker = 'ACM' AND open_datetime = '2024-03-07T09:31:05'"), 1);
  // Resolved now, and the fill is enriched: a second call does nothing.
  EXPECT_FALSE(fid::apply_atp_time_to_booked_fill(db(), acm_item));

  // A locked item is never applied.
  conn.execute("UPDATE import_review_items SET review_type = 'fidelity_atp_locked' WHERE review_id = ?", zet_item);
  // With one ZET fill left there is exactly one fit, so the review type is the only thing that can
  // still refuse the call. The same item is applied below once its type is changed.
  conn.execute("DELETE FROM raw_executions WHERE import_hash = 'm3'");
  EXPECT_FALSE(fid::apply_atp_time_to_booked_fill(db(), zet_item));
  conn.execute("UPDATE import_review_items SET review_type = 'fidelity_atp_ambiguous' WHERE review_id = ?", zet_item);
  EXPECT_TRUE(fid::apply_atp_time_to_booked_fill(db(), zet_item));
}

TEST_F(FidelityImport, FailedRebuildLeavesTheEnrichmentUnwritten) {
  import_history(history({hist("03/07/2024", "YOU BOUGHT ACME", "ACM", "10", "5", "-50")}));
  auto conn = db().connect();
  // The trigger is added after the history import, because that import has to write trades itself.
  // From here on the next rebuild fails.
  conn.exec(
      "CREATE TRIGGER fail_rebuild BEFORE INSERT ON trades BEGIN SELECT RAISE(ABORT, 'rebuild refused'); END");
  EXPECT_THROW(import_orders(orders({atp("ACM", "Filled at $5", "Buy", kT1, "10/10", "A1")})), std::exception);
  // The fill still has its date-only mark, so the enrichment was undone together with the failed
  // rebuild.
  EXPECT_EQ(count("SELECT COUNT(*) FROM raw_executions WHERE date_precision = 'date_only'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_review_items"), 0);
}

// ---------------------------------------------------------------------------------------------
// Whole files

struct FileCase {
  const char* file;  // a name, or the start of a name in the shared folder
  const char* account;
  // The numbers stand in this order: rows parsed as trades, rows stored, rows held as possible
  // duplicates, warnings. In the tables below, parsed is the sum of stored and held.
  int64_t parsed, stored, held, warnings;
};

// Imports each listed file of the folder into a journal of its own, then imports it again, and
// compares both results with its entry. A file without an entry is a failure or is passed over,
// depending on every_file_listed.
void import_files(const fs::path& dir, const std::vector<FileCase>& cases, bool every_file_listed) {
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const FileCase* c = nullptr;
    for (const auto& k : cases) {
      // The loop does not stop at a match, so the last fitting entry wins. An entry must therefore
      // be long enough to fit one file only.
      if (name.starts_with(k.file)) c = &k;
    }
    if (!c) {
      if (every_file_listed) ADD_FAILURE() << "no expectation for " << name;
      continue;
    }
    ++seen;
    SCOPED_TRACE(name);
    // A new journal for each file keeps the counts independent: several files resolve to the same
    // account name, and in a shared journal their rows could be taken for duplicates of each
    // other.
    lw::testing::TempDir dir_of_case;
    lw::db::Database db((dir_of_case.path() / "journal.db").string());
    lw::db::init_db(db);
    const auto r = fid::import_fidelity_history_file(db, read_file(entry.path()), name, dir_of_case.path(), "");
    EXPECT_EQ(r.account_name, c->account);
    EXPECT_EQ(r.parsed_raw_executions, c->parsed);
    EXPECT_EQ(r.inserted_raw_executions, c->stored);
    EXPECT_EQ(r.possible_duplicate_raw_executions, c->held);
    EXPECT_EQ(static_cast<int64_t>(r.warnings.size()), c->warnings) << ::testing::PrintToString(r.warnings);
    const auto again = fid::import_fidelity_history_file(db, read_file(entry.path()), name, dir_of_case.path(), "");
    EXPECT_EQ(again.inserted_raw_executions, 0);
    // The stored rows are found again by their hashes. Held rows are not in this number, as they
    // were never stored and are judged anew.
    EXPECT_EQ(again.duplicate_raw_executions, c->stored);
  }
  // Fails when an entry has no file, which the loop alone would not notice. It also fails when two
  // files fit the same entry.
  EXPECT_EQ(seen, cases.size());
}

// Every file in this folder needs an entry, so adding one without its expected counts fails the
// test.
TEST(FidelityHistoryFiles, OurFilesImport) {
  // Our names end in a year, so the last run of digits names the account.
  import_files(lw::testing::own_fixture("fidelity_history"),
               {
                   // Price before Quantity in the 18-column all-accounts header; a bond bought at a
                   // percent of par is stored like any purchase.
                   {"all_accounts_unsorted_2025.csv", "Fidelity *2025", 3, 3, 0, 0},
                   {"bom_blank_lines_2025.csv", "Fidelity *2025", 2, 2, 0, 0},
                   // Only cash sweeps and reinvestments: no bought or sold rows.
                   {"combined_accounts_padded_2022.csv", "Fidelity *2022", 0, 0, 0, 0},
                   {"crlf_price_before_quantity_2026.csv", "Fidelity *2026", 2, 2, 0, 0},
                   // The stray order-time rows after the data end it like the notes do.
                   {"spreadsheet_resaved_order_time_2022_handmade.csv", "Fidelity *2022", 3, 3, 0, 0},
               },
               /*every_file_listed=*/true);
}

// Files without an entry are passed over here, but an entry whose file is gone still fails through
// the final count. In the last entry, 68 parsed rows split into 66 stored and 2 held; its one
// warning is the summary for the pair of identical rows, since held rows add no warning of their
// own.
TEST(FidelityHistoryFiles, RealFilesImport) {
  LW_SKIP_WITHOUT_SHARED_FIXTURES();
  // The copies in the shared folder carry a year (or a date) last: that run of digits names the
  // account. Each entry matches the file whose name starts with it.
  import_files(lw::testing::shared_fixture("fidelity_history"),
               {
                   // Byte-order mark, "Description"/"Type", a Cash Balance column of "--"; fund exchanges.
                   {"mooredan_ofxstatement-fidelity__History_for_Account_2TB000009", "Fidelity *2025", 6, 6, 0, 0},
                   // Price before Quantity; the footer stripped.
                   {"mooredan_ofxstatement-fidelity__History_for_Account_TEST2139", "Fidelity *2026", 4, 4, 0, 0},
                   {"mooredan_ofxstatement-fidelity__History_for_Account_TEST2944", "Fidelity *2026", 1, 1, 0, 0},
                   // No bought or sold rows; comma-padded lines.
                   {"redstreet_beancount_reds_importers__Combined-Accounts", "Fidelity *2022", 0, 0, 0, 0},
                   {"redstreet_beancount_reds_importers__History_for_Account_X8YYYYYYY", "Fidelity *2023", 0, 0, 0, 0},
                   // Bare "YOU BOUGHT" actions with a CUSIP as symbol (Treasury notes and bills).
                   {"redstreet_beancount_reds_importers__History_for_Account_X99999999", "Fidelity *2021", 3, 3, 0, 0},
                   {"redstreet_beancount_reds_importers__fidelity_csv_all_accounts", "Fidelity *1204", 3, 3, 0, 0},
                   // A header and nothing else: recognised, zero rows.
                   {"scottjoyner_daily-quotes__Accounts_History__header_only", "Fidelity Account", 0, 0, 0, 0},
                   // A short option opening sale among stock rows.
                   {"sperezintexas_fintech-app__FidelityActOrdersHistory", "Fidelity *2026", 5, 5, 0, 0},
                   // A history passed through a spreadsheet, with an order-time column added by hand:
                   // one pair of identical rows (both kept) and two rows that differ from an earlier
                   // one only in their amount (held).
                   {"thomasalvatran_", "Fidelity *2022", 68, 66, 2, 1},
               },
               /*every_file_listed=*/true);
}

}  // namespace
