#pragma once
// The machine's local wall clock, for the stamps the user reads in local time: "today", notes-log
// and review stamps, backup names. Stored `created_at`/`updated_at` columns use the database clock
// (UTC) instead.

#include <string>

namespace lw::local_clock {

// Local date and time to the second, "YYYY-MM-DD HH:MM:SS".
std::string now_text();

// Local calendar date, "YYYY-MM-DD".
std::string today();

}  // namespace lw::local_clock
