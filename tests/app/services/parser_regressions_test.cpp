// Inputs that once crashed a reader of outside input (found by the fuzz targets in fuzz/). Each
// case is the smallest file that showed the fault; the reader must answer it like any other
// unreadable input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/import_fidelity.hpp"

namespace {

namespace fid = lw::import_fidelity;

// An orders file with one order row whose status, order time and filled cells are given.
std::string atp_file(const std::string& status, const std::string& time, const std::string& filled) {
  return "Symbol,Account,Status,Action,Order Time,Filled,Amount,Order Number,CUSIP,Security Description\n"
         "ACM,X61231234,\"" + status + "\",Buy," + time + "," + filled + ",,9,000000AB1,ACME CORP COM\n";
}

// A run of digits or blanks this long used to overflow the stack inside the pattern matching of
// an order's cells, killing the server on upload.
TEST(ParserRegressions, AtpOrderCellsOfHugeRunsAreUnreadableNotACrash) {
  const std::string digits(200'000, '1');
  const std::string blanks(200'000, ' ');
  const std::string time = "09:31:05 AM ET Mar-07-2024";
  struct Case {
    const char* what;
    std::string file;
    const char* warning_start;  // nullptr: skipped without a warning, like a fill of 0 shares
  };
  const std::vector<Case> cases = {
      {"digits in the fill price", atp_file("Filled at $" + digits, time, "1/1"), "Skipped ATP row 2: could not parse filled price"},
      {"blanks before the fill price", atp_file("Filled" + blanks + "at $1", time, "1/1"), "Skipped ATP row 2: could not parse filled price"},
      {"digits in the filled shares", atp_file("Filled at $1", time, digits + "/1"), nullptr},
      {"blanks in the order time", atp_file("Filled at $1", "9:31" + blanks + "AM Mar-07-2024", "1/1"),
       "Could not parse ATP row 2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = fid::parse_fidelity_atp_orders_csv(c.file, "orders.csv");
    ASSERT_TRUE(parsed.has_header);
    EXPECT_TRUE(parsed.orders.empty());
    if (!c.warning_start) {
      EXPECT_TRUE(parsed.warnings.empty());
      continue;
    }
    ASSERT_EQ(parsed.warnings.size(), 1u);
    EXPECT_EQ(parsed.warnings[0].rfind(c.warning_start, 0), 0u) << parsed.warnings[0].substr(0, 200);
  }
}

}  // namespace
