// An Active Trader Pro orders file as uploaded, and its order-time and action readers alone.
#include <cmath>

#include "app/errors.hpp"
#include "app/services/import_fidelity.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = lw::fuzz::as_text(data, size);
  // Called outside any try block: whatever this parser throws ends the run as a crash, even a
  // RequestError.
  const auto parsed = lw::import_fidelity::parse_fidelity_atp_orders_csv(text, "orders.csv");
  for (const auto& o : parsed.orders) {
    LW_FUZZ_CHECK(std::isfinite(o.shares) && o.shares > 0);
    LW_FUZZ_CHECK(std::isfinite(o.price) && o.price >= 0);
  }
  const auto parts = lw::fuzz::lines(text);
  try {
    // parts[0] exists even for empty input, because lines() returns at least one piece.
    const auto when = lw::import_fidelity::parse_atp_order_time(parts[0]);
    // The date must be the leading part of the date-time.
    LW_FUZZ_CHECK(when.datetime.substr(0, when.date.size()) == when.date);
  } catch (const lw::RequestError&) {
  }
  if (parts.size() > 1) (void)lw::import_fidelity::atp_side(parts[1]);
  return 0;
}
