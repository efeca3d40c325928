// Broker dates, times and numbers: the first line is a date, the second a time, the third a
// number, the fourth a zone name; the whole input is also tried as an execution time and an ISO
// date-time. Each reader answers or throws RequestError; what it answers has its promised form.
#include <cmath>

#include "app/errors.hpp"
#include "app/services/timezones.hpp"
#include "app/services/utils.hpp"
#include "fuzz_input.hpp"

namespace {

template <typename F>
void attempt(F&& f) {
  try {
    f();
  } catch (const lw::RequestError&) {
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// YYYY-MM-DDTHH:MM:SS with digits where digits belong.
bool is_iso_second(std::string_view t) {
  if (t.size() != 19) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    if (want == '0' ? !is_digit(t[i]) : t[i] != want) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = lw::fuzz::as_text(data, size);
  const auto parts = lw::fuzz::lines(text);
  const std::string_view date = parts[0];
  const std::optional<std::string_view> time =
      parts.size() > 1 ? std::optional<std::string_view>(parts[1]) : std::nullopt;
  attempt([&] {
    const auto dt = lw::parse_date_time(date, time);
    LW_FUZZ_CHECK(is_iso_second(dt.datetime));
    LW_FUZZ_CHECK(dt.datetime.substr(0, 10) == dt.date);
  });
  if (parts.size() > 2) {
    attempt([&] { (void)lw::parse_number(parts[2]); });
  }
  const std::string_view zone = parts.size() > 3 ? parts[3] : std::string_view("America/Denver");
  attempt([&] { (void)lw::validate_timezone(zone); });
  (void)lw::safe_zoneinfo(zone);
  attempt([&] {
    const auto ts = lw::normalize_execution_datetime(date, zone);
    LW_FUZZ_CHECK(is_iso_second(ts.source_datetime));
    LW_FUZZ_CHECK(is_iso_second(ts.eastern_datetime));
    LW_FUZZ_CHECK(ts.utc_datetime.size() == 20 && ts.utc_datetime.back() == 'Z');
  });
  if (const auto iso = lw::parse_iso_datetime(text)) {
    LW_FUZZ_CHECK(iso->month >= 1 && iso->month <= 12 && iso->day >= 1 && iso->day <= 31);
    LW_FUZZ_CHECK(iso->hour >= 0 && iso->minute >= 0 && iso->second >= 0);
  }
  attempt([&] { (void)lw::parse_number(text); });
  return 0;
}
