#include "app/routers/calendar.hpp"

#include "app/request.hpp"
#include <string>

#include "app/local_clock.hpp"
#include "app/schemas/calendar.hpp"
#include "app/services/calendar.hpp"

namespace lw::schemas {

namespace {

// What the routes of this group read from a request.
const http::Schema<CalendarMonthQuery> kCalendarMonthQuery{
    http::field("year", &CalendarMonthQuery::year).ge(2000).le(2100),
    http::field("month", &CalendarMonthQuery::month).ge(1).le(12),
    http::field("account_id", &CalendarMonthQuery::account_id),
};

}  // namespace
}  // namespace lw::schemas

namespace lw::routers {

void register_calendar_routes(http::Router& router) {
  router.get("/api/calendar/month", [](const http::AppContext& ctx, http::Request& req) {
    auto [query] = req.inputs(http::query(schemas::kCalendarMonthQuery));
    // A missing year or month is the current one on the local clock ("YYYY-MM-DD").
    const std::string today = local_clock::today();
    const int year = query.year ? static_cast<int>(*query.year) : std::stoi(today.substr(0, 4));
    const int month = query.month ? static_cast<int>(*query.month) : std::stoi(today.substr(5, 2));
    return http::json_reply(calendar::calendar_month(ctx.db, year, month, query.account_id));
  })
      .summary("Calendar month")
      .reads(http::query(schemas::kCalendarMonthQuery))
      .answers<schemas::CalendarMonthResponse>();
}

}  // namespace lw::routers
