// A thinkorswim trade description ("BOT +100 XYZ @12.50"): read or refused, never a stray error.
#include <cmath>

#include "app/errors.hpp"
#include "app/services/utils.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    if (const auto d = lw::parse_tos_description(lw::fuzz::as_text(data, size))) {
      LW_FUZZ_CHECK(d->side == "Buy" || d->side == "Sell");
      LW_FUZZ_CHECK(!std::isnan(d->shares) && d->shares >= 0);
      LW_FUZZ_CHECK(!d->ticker.empty());
    }
  } catch (const lw::RequestError&) {
  }
  return 0;
}
