// The CSV reader of every broker and bar file: any bytes read to rows of valid UTF-8, and the
// cursor and the whole-text reader agree.
#include "app/csv_reader.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = lw::fuzz::as_text(data, size);
  const auto rows = lw::parse_csv(text);
  lw::CsvReader reader(text);
  std::vector<std::string> row;
  size_t n = 0;
  while (reader.next(row)) {
    LW_FUZZ_CHECK(n < rows.size() && row == rows[n]);
    for (const auto& cell : row) LW_FUZZ_CHECK(lw::is_valid_utf8(cell));
    ++n;
    LW_FUZZ_CHECK(reader.record_number() == n);
  }
  LW_FUZZ_CHECK(n == rows.size());
  LW_FUZZ_CHECK(lw::is_valid_utf8(lw::drop_invalid_utf8(text)));
  return 0;
}
