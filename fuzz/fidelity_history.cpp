// A Fidelity account history as uploaded: parsing never throws and keeps only storable fills.
#include <cmath>

#include "app/services/import_fidelity.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parsed =
      lw::import_fidelity::parse_fidelity_history_csv(lw::fuzz::as_text(data, size), "History_for_Account_X1234.csv");
  for (const auto& r : parsed.rows) {
    LW_FUZZ_CHECK(std::isfinite(r.shares) && r.shares > 0);
    LW_FUZZ_CHECK(std::isfinite(r.price) && r.price >= 0);
    LW_FUZZ_CHECK(std::isfinite(r.fees));
    LW_FUZZ_CHECK(r.import_hash.size() == 64);
  }
  return 0;
}
