// Yahoo Finance answer bodies: the first byte picks the reader (chart answer of a bar download,
// chart answer of a quote refresh, information record, quote record); the rest is the body.
// Every reader answers without throwing; candles come out ascending with no repeated start.
#include <chrono>

#include "app/market_data/yahoo_answers.hpp"
#include "fuzz_input.hpp"

namespace md = lw::market_data;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body = lw::fuzz::as_text(data + 1, size - 1);
  static constexpr std::string_view kIntervals[] = {"1m", "5m", "1h", "1d", "1wk", "90m"};
  const std::string_view interval = kIntervals[(data[0] >> 2) % std::size(kIntervals)];
  switch (data[0] & 3) {
    case 0:
    case 1: {
      md::SymbolCandles out;
      out.symbol = "XYZ";
      md::ChartWindow window;
      if ((data[0] & 3) == 0) {
        window.start = std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}};
        window.end = std::chrono::sys_seconds{std::chrono::seconds{1'800'000'000}};
      }
      md::read_chart_body(body, interval, window, out);
      LW_FUZZ_CHECK(!out.error || out.candles.empty());
      for (size_t i = 1; i < out.candles.size(); ++i) LW_FUZZ_CHECK(out.candles[i - 1].start < out.candles[i].start);
      break;
    }
    case 2:
      LW_FUZZ_CHECK(md::read_info_body(body).is_object());
      break;
    default:
      (void)md::read_display_name(body);
  }
  return 0;
}
