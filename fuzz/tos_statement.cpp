// A thinkorswim account statement as uploaded: parsing must never throw, and every fill it keeps
// must be one the journal may store.
#include <cmath>

#include "app/services/import_tos.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parsed = lw::import_tos::parse_tos_account_statement(lw::fuzz::as_text(data, size), "statement.csv");
  for (const auto& e : parsed.executions) {
    LW_FUZZ_CHECK(std::isfinite(e.shares) && e.shares > 0);
    LW_FUZZ_CHECK(std::isfinite(e.price) && e.price >= 0);
    LW_FUZZ_CHECK(std::isfinite(e.fees));
    LW_FUZZ_CHECK(e.side == "Buy" || e.side == "Sell");
    LW_FUZZ_CHECK(e.import_hash.size() == 64);
  }
  return 0;
}
