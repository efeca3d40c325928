// A candle CSV file, and its date-time and number cells alone: bars read or become warnings,
// and every bar kept has figures the cache may store.
#include <cmath>

#include "app/errors.hpp"
#include "app/services/chart_bars.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = lw::fuzz::as_text(data, size);
  try {
    const auto reading = lw::chart_bars::read_bar_csv("XYZ", "5m", "bars.csv", text);
    for (const auto& b : reading.bars) {
      LW_FUZZ_CHECK(!lw::chart_bars::bar_figures_problem(b.open, b.high, b.low, b.close, b.volume));
      LW_FUZZ_CHECK(b.bar_datetime.size() == 19);
    }
  } catch (const lw::RequestError&) {
  }
  const auto parts = lw::fuzz::lines(text);
  try {
    LW_FUZZ_CHECK(lw::chart_bars::parse_bar_datetime(parts[0]).size() == 19);
  } catch (const lw::RequestError&) {
  }
  try {
    (void)lw::chart_bars::parse_bar_number(parts.back());
  } catch (const lw::RequestError&) {
  }
  return 0;
}
