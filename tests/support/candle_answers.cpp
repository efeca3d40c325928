/*
 * Turns rows of New York wall-clock bars into the chart JSON that the fake market-data server
 * sends, with one array per column.
 */
#include "support/candle_answers.hpp"

#include <date/tz.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace lw::testing {

namespace {

using nlohmann::json;

// A missing price becomes null instead of being skipped, so the arrays stay aligned with the
// timestamps.
json cell(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

date::local_seconds read_wall(const std::string& wall_time) {
  std::istringstream in(wall_time);
  date::local_seconds t;
  in >> date::parse("%FT%T", t);
  return t;
}

}  // namespace

long long new_york_epoch(const std::string& wall_time) {
  // When clocks go back, 01:30 happens twice; earliest picks the first, at 05:30 UTC. Without a
  // choice to_sys would throw for such a time.
  const auto instant = date::locate_zone("America/New_York")->to_sys(read_wall(wall_time), date::choose::earliest);
  return instant.time_since_epoch().count();
}

FakeReply candle_answer(const std::string& granularity, const std::vector<CandleRow>& rows) {
  json ts = json::array(), open = json::array(), high = json::array(), low = json::array(), close = json::array(),
       volume = json::array();
  for (const auto& r : rows) {
    ts.push_back(new_york_epoch(r.new_york_time));
    open.push_back(cell(r.open));
    high.push_back(cell(r.high));
    low.push_back(cell(r.low));
    close.push_back(cell(r.close));
    volume.push_back(r.volume ? json(*r.volume) : json(nullptr));
  }
  json result = {{"meta", {{"exchangeTimezoneName", "America/New_York"}, {"dataGranularity", granularity}}},
                 {"indicators",
                  {{"quote", {{{"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}}}}}}};
  // Without rows the timestamp key is absent, while the quote arrays are present but empty.
  if (!rows.empty()) result["timestamp"] = ts;
  return {200, json{{"chart", {{"result", {result}}, {"error", nullptr}}}}.dump()};
}

std::vector<CandleRow> candle_run(const std::string& first, int count, int step_minutes, double price) {
  std::vector<CandleRow> rows;
  date::local_seconds t = read_wall(first);
  for (int i = 0; i < count; ++i) {
    rows.push_back({date::format("%FT%T", t), price, price + 0.5, price - 0.5, price, 1000});
    // Steps in local time: three bars of 5 minutes from 09:30 start at 09:30, 09:35 and 09:40.
    t += std::chrono::minutes{step_minutes};
  }
  return rows;
}

}  // namespace lw::testing
