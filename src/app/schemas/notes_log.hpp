#pragma once
// Request and response records of a trade's notes log.

#include <cstdint>
#include <optional>
#include <string>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- requests ----

// Appends a note. A missing or null stage means "note"; the stage's spelling is checked by the
// service, so a wrong one is a 400 with its own message rather than a 422.
struct TradeNoteAppend {
  std::string text;
  std::optional<std::string> stage = "note";
};

// Replaces a note's text.
struct TradeNoteEdit {
  std::string text;
};

// ---- responses ----

// One entry of the log. Stamps are local wall-clock time "YYYY-MM-DD HH:MM:SS".
struct TradeNote {
  int64_t log_id = 0;
  int64_t trade_id = 0;
  std::string stage;
  std::string text;
  std::string source;
  std::string created_at;
  std::string updated_at;
};
LW_JSON_RECORD(TradeNote, log_id, trade_id, stage, text, source, created_at, updated_at)

}  // namespace lw::schemas
