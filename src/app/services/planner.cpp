/*
 * Stores trade plans and turns a plan into a real fill. Creating and updating share one path: the
 * fields are cleaned, the ticker, account and setup checked, the row written and then read back
 * with its joined names, all in one transaction. Buying writes the plan as entered, adds the fill,
 * looks up the open trade that results and carries setup, thesis and stop onto it. Errors up to
 * and including the fill abort the purchase, while a failed carrying step is rolled back to its
 * savepoint and reported as a warning.
 */
#include "app/services/planner.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "app/number_format.hpp"
#include "app/services/actions.hpp"
#include "app/services/known_ids.hpp"
#include "app/services/notes_log.hpp"
#include "app/services/stops.hpp"
#include "app/services/trades.hpp"
#include "app/services/utils.hpp"
#include "app/text.hpp"

namespace lw::planner {

namespace {

using schemas::TradePlanFields;
using schemas::TradePlanRow;

constexpr const char* kPlanNotFound = "Trade plan not found";
constexpr const char* kSymbolRequired = "Symbol is required";
constexpr const char* kSharesRequired = "Shares is required";
constexpr const char* kPriceRequired = "Entry price is required";
constexpr const char* kPlanDeleted = "Trade plan deleted.";
// Used as a warning after the fill is stored, not as an error: the purchase stands without a trade
// to carry the plan onto.
constexpr const char* kNoOpenTrade = "could not locate the resulting open trade to copy the setup/stop onto";

constexpr std::string_view kDefaultRiskMode = "custom_dollars";
constexpr std::string_view kStatusEntered = "Entered";
constexpr std::string_view kFillNotes = "Entered from Planner";

// ---------------------------------------------------------------------------------------------
// Statements

// The twenty plan fields (columns 0-19), then the plan's id, joins and stamps (20-25).
constexpr std::string_view kSelectPlans = R"sql(
  SELECT p.account_id, p.ticker, p.direction, p.plan_date, p.status, p.setup_id, p.thesis_notes,
         p.planned_entry, p.planned_stop, p.planned_target, p.planned_risk_dollars, p.planned_risk_pct,
         p.planned_risk_mode, p.actual_shares, p.actual_entry_price, p.actual_stop_price, p.actual_risk_dollars,
         p.actual_notes, p.new_desired_stop, p.scale_out_legs,
         p.plan_id, a.name, COALESCE(a.display_name, a.name), s.name, p.created_at, p.updated_at
  FROM trade_plans p
  JOIN accounts a ON a.account_id = p.account_id
  LEFT JOIN setups s ON s.setup_id = p.setup_id)sql";

// The leading space matters, because this is appended directly to kSelectPlans.
constexpr std::string_view kWherePlanId = " WHERE p.plan_id = ?";

// Each filter is off while its parameter is null.
constexpr std::string_view kWhereFilters = R"sql(
  WHERE (?1 IS NULL OR p.account_id = ?1)
    AND (?2 IS NULL OR p.ticker = ?2)
    AND (?3 IS NULL OR p.status = ?3)
    AND (?4 IS NULL OR p.ticker LIKE ?4 OR p.thesis_notes LIKE ?4 OR p.actual_notes LIKE ?4)
    AND (?5 IS NULL OR p.plan_date = ?5 OR p.status = 'Entered')
  ORDER BY p.plan_date DESC, p.updated_at DESC, p.plan_id DESC)sql";

// The first twenty columns must stay in the order of bind_fields; updated_at comes from the
// database and takes no parameter.
constexpr std::string_view kInsertPlan = R"sql(
  INSERT INTO trade_plans
    (account_id, ticker, direction, plan_date, status, setup_id, thesis_notes, planned_entry, planned_stop,
     planned_target, planned_risk_dollars, planned_risk_pct, planned_risk_mode, actual_shares, actual_entry_price,
     actual_stop_price, actual_risk_dollars, actual_notes, new_desired_stop, scale_out_legs, updated_at)
  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP))sql";

// Takes the same twenty parameters in the same order as the insert, then the plan id as the
// twenty-first.
constexpr std::string_view kUpdatePlan = R"sql(
  UPDATE trade_plans
  SET account_id = ?, ticker = ?, direction = ?, plan_date = ?, status = ?, setup_id = ?, thesis_notes = ?,
      planned_entry = ?, planned_stop = ?, planned_target = ?, planned_risk_dollars = ?, planned_risk_pct = ?,
      planned_risk_mode = ?, actual_shares = ?, actual_entry_price = ?, actual_stop_price = ?,
      actual_risk_dollars = ?, actual_notes = ?, new_desired_stop = ?, scale_out_legs = ?,
      updated_at = CURRENT_TIMESTAMP
  WHERE plan_id = ?)sql";

constexpr std::string_view kDeletePlan = "DELETE FROM trade_plans WHERE plan_id = ?";

// Several open trades can share account, ticker and direction; the highest id is taken.
constexpr std::string_view kSelectResultingTrade = R"sql(
  SELECT trade_id FROM trades
  WHERE account_id = ? AND ticker = ? AND direction = ? AND status = 'Open'
  ORDER BY trade_id DESC
  LIMIT 1)sql";

constexpr std::string_view kSelectTradeJournal = "SELECT setup_id, notes FROM trades WHERE trade_id = ?";

// ---------------------------------------------------------------------------------------------
// Reading and writing plans

TradePlanRow read_plan(const db::Statement& st) {
  // Columns are read by position, so a column added to kSelectPlans in the middle shifts
  // everything after it. The setup name is null for a plan without a setup, because of the LEFT
  // JOIN.
  TradePlanRow row;
  row.account_id = st.get_int(0);
  row.ticker = st.get_text(1);
  row.direction = st.get_text(2);
  row.plan_date = st.get_text(3);
  row.status = st.get_text(4);
  row.setup_id = st.get_opt_int(5);
  row.thesis_notes = st.get_opt_text(6);
  row.planned_entry = st.get_opt_double(7);
  row.planned_stop = st.get_opt_double(8);
  row.planned_target = st.get_opt_double(9);
  row.planned_risk_dollars = st.get_opt_double(10);
  row.planned_risk_pct = st.get_opt_double(11);
  row.planned_risk_mode = st.get_opt_text(12);
  row.actual_shares = st.get_opt_double(13);
  row.actual_entry_price = st.get_opt_double(14);
  row.actual_stop_price = st.get_opt_double(15);
  row.actual_risk_dollars = st.get_opt_double(16);
  row.actual_notes = st.get_opt_text(17);
  row.new_desired_stop = st.get_opt_double(18);
  row.scale_out_legs = st.get_opt_text(19);
  row.plan_id = st.get_int(20);
  row.account_name = st.get_text(21);
  row.account_display_name = st.get_opt_text(22);
  row.setup = st.get_opt_text(23);
  row.created_at = st.get_text(24);
  row.updated_at = st.get_text(25);
  return row;
}

std::optional<TradePlanRow> find_plan(db::Connection& conn, int64_t plan_id) {
  db::Statement st = conn.prepare(std::string(kSelectPlans) + std::string(kWherePlanId));
  st.bind(1, plan_id);
  if (!st.step()) return std::nullopt;
  return read_plan(st);
}

// The form to use where a missing plan is an error; the writers also use it to read back the row
// they have just stored.
TradePlanRow require_plan(db::Connection& conn, int64_t plan_id) {
  auto plan = find_plan(conn, plan_id);
  if (!plan) throw RequestError(kPlanNotFound);
  return std::move(*plan);
}

// Cleans the plan and checks what it names: a ticker, an account and (when set) a setup.
void check_plan(db::Connection& conn, TradePlanFields& plan) {
  // Cleaning has to come first: it turns a ticker of spaces into an empty one and a setup id of 0
  // into none, and the checks below depend on both.
  clean_plan(plan);
  if (plan.ticker.empty()) throw RequestError(kSymbolRequired);
  // Cleaning has already made an empty mode null, so a missing, null or empty mode is stored as
  // the default.
  if (!plan.planned_risk_mode) plan.planned_risk_mode = std::string(kDefaultRiskMode);
  known_ids::require_account(conn, plan.account_id);
  if (plan.setup_id) known_ids::require_setup(conn, *plan.setup_id);
}

// Binds the twenty fields in their order from index 1; returns the next free index.
int bind_fields(db::Statement& st, const TradePlanFields& p) {
  st.bind_all(p.account_id, p.ticker, p.direction, p.plan_date, p.status, p.setup_id, p.thesis_notes, p.planned_entry,
              p.planned_stop, p.planned_target, p.planned_risk_dollars, p.planned_risk_pct, p.planned_risk_mode,
              p.actual_shares, p.actual_entry_price, p.actual_stop_price, p.actual_risk_dollars, p.actual_notes,
              p.new_desired_stop, p.scale_out_legs);
  // One past the twenty fields bound above. A new field must change this number, both statements
  // and read_plan together.
  return 21;
}

// Overwrites all twenty fields, so callers start from the stored plan and change what they need.
// An unknown id would update no row without an error, which is why they call require_plan first.
void write_plan(db::Connection& conn, int64_t plan_id, const TradePlanFields& plan) {
  db::Statement st = conn.prepare(kUpdatePlan);
  // The inner call runs first as an argument: it binds 1 to 20 and returns 21, the index for the
  // id.
  st.bind(bind_fields(st, plan), plan_id);
  st.run();
}

// For nullable fields, a sent null clears the stored value and an unsent field keeps it. With a
// stored planned stop of 9.5, sending null removes it, while leaving it out keeps 9.5.
template <typename T>
void lay_over(std::optional<T>& target, const http::Given<T>& sent) {
  if (sent.given) target = sent.value;
}

// Chosen for fields that are not optional; for optional targets the overload above is the more
// specialized match.
template <typename T>
void lay_over(T& target, const http::Given<T>& sent) {
  // The request layer refuses null for these fields; a direct caller's null leaves them.
  if (sent.given && sent.value) target = *sent.value;
}

// A field without a line here would be accepted in an update and then silently ignored.
void lay_over(TradePlanFields& p, const schemas::TradePlanUpdate& in) {
  lay_over(p.account_id, in.account_id);
  lay_over(p.ticker, in.ticker);
  lay_over(p.direction, in.direction);
  lay_over(p.plan_date, in.plan_date);
  lay_over(p.status, in.status);
  lay_over(p.setup_id, in.setup_id);
  lay_over(p.thesis_notes, in.thesis_notes);
  lay_over(p.planned_entry, in.planned_entry);
  lay_over(p.planned_stop, in.planned_stop);
  lay_over(p.planned_target, in.planned_target);
  lay_over(p.planned_risk_dollars, in.planned_risk_dollars);
  lay_over(p.planned_risk_pct, in.planned_risk_pct);
  lay_over(p.planned_risk_mode, in.planned_risk_mode);
  lay_over(p.actual_shares, in.actual_shares);
  lay_over(p.actual_entry_price, in.actual_entry_price);
  lay_over(p.actual_stop_price, in.actual_stop_price);
  lay_over(p.actual_risk_dollars, in.actual_risk_dollars);
  lay_over(p.actual_notes, in.actual_notes);
  lay_over(p.new_desired_stop, in.new_desired_stop);
  lay_over(p.scale_out_legs, in.scale_out_legs);
}

// ---------------------------------------------------------------------------------------------
// Buying

// A stop of 0 (or none) is no stop.
std::optional<double> initial_stop_of(const TradePlanRow& plan, const std::optional<double>& requested) {
  // The first non-zero stop wins. A request of 0 with no actual stop and a planned stop of 9.5
  // gives 9.5, so sending 0 falls back to the plan and does not mean "no stop".
  for (const auto& stop : {requested, plan.actual_stop_price, plan.planned_stop}) {
    if (stop && *stop != 0) return stop;
  }
  return std::nullopt;
}

// One step of carrying a plan onto its trade, undone alone when it fails.
class Savepoint {
 public:
  // Needs the caller's transaction to be open: in SQLite a savepoint outside one starts a
  // transaction of its own, and its release would commit.
  explicit Savepoint(db::Connection& conn) : m_conn(conn) { m_conn.exec("SAVEPOINT carry_plan"); }
  // Without a release, the step's changes are undone here, typically while an exception unwinds.
  // Nothing may escape, since a throw from a destructor ends the program.
  ~Savepoint() {
    if (m_done) return;
    try {
      m_conn.exec("ROLLBACK TO carry_plan");
      // In SQLite, ROLLBACK TO undoes the changes but leaves the savepoint open, so it must also
      // be released.
      m_conn.exec("RELEASE carry_plan");
    } catch (...) {
      // The enclosing transaction fails at its commit; nothing more can be done here.
    }
  }
  // A copy would end the same savepoint a second time.
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release() {
    m_conn.exec("RELEASE carry_plan");
    // Set after the RELEASE has succeeded, so that a failing one still leads to the rollback in
    // the destructor.
    m_done = true;
  }

 private:
  db::Connection& m_conn;
  bool m_done = false;
};

// Runs one carrying step; a failure becomes "{what} ({message})" in the warnings.
template <typename Step>
void carry_step(db::Connection& conn, std::vector<std::string>& warnings, std::string_view what, Step&& step) {
  try {
    // Declared inside the try block so that its destructor has rolled the step back before the
    // handler records the warning. The next step then starts from a consistent state.
    Savepoint savepoint(conn);
    step();
    savepoint.release();
  } catch (const std::exception& e) {
    warnings.push_back(std::string(what) + " (" + e.what() + ")");
  }
}

// Treats text of nothing but whitespace as absent, so a trade with blank notes can still take the
// plan's thesis.
std::optional<std::string> trimmed_or_null(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Carries the plan's setup, thesis and initial stop onto the trade, never overwriting what the
// trade already holds (a second entry merges into the open trade, whose journal must survive).
void carry_plan_onto_trade(db::Connection& conn, int64_t trade_id, const TradePlanRow& plan,
                           const std::optional<double>& initial_stop, std::vector<std::string>& warnings) {
  std::optional<int64_t> trade_setup;
  std::optional<std::string> trade_notes;
  {
    // The inner scope finishes this read before the steps below write to the same trade.
    db::Statement st = conn.prepare(kSelectTradeJournal);
    st.bind(1, trade_id);
    if (st.step()) {
      trade_setup = st.get_opt_int(0);
      trade_notes = trimmed_or_null(st.get_opt_text(1));
    }
  }
  const std::optional<std::string> thesis = trimmed_or_null(plan.thesis_notes);
  // Setup and notes are decided separately, with the trade's own value first. A trade with setup 4
  // and no notes, bought from a plan with setup 2 and thesis "Breakout", keeps setup 4 and gets
  // "Breakout" as its notes.
  const std::optional<int64_t> setup = trade_setup ? trade_setup : plan.setup_id;
  const std::optional<std::string> notes = trade_notes ? trade_notes : thesis;

  // Both sides are trimmed, so a difference in surrounding whitespace alone causes no write.
  if (setup != trade_setup || notes != trade_notes) {
    carry_step(conn, warnings, "the setup/notes could not be applied",
               [&] { trades::update_trade_classification(conn, trade_id, setup, notes); });
  }

  if (thesis) {
    carry_step(conn, warnings, "the thesis note could not be logged", [&] {
      for (const auto& note : notes_log::list_trade_notes(conn, trade_id)) {
        // Notes are stored trimmed and the thesis is trimmed too, so a second purchase with the
        // same thesis finds the earlier entry. The return leaves just this step, which then counts
        // as successful.
        if (note.stage == "entered" && note.text == *thesis) return;
      }
      notes_log::append_trade_note(conn, trade_id, *thesis, "entered", "auto");
    });
  }

  // Skipped when no stop was found, so the trade's stops are left untouched in that case.
  if (initial_stop) {
    carry_step(conn, warnings, "the initial stop could not be applied", [&] {
      const std::vector<stops::StopLeg> legs{
          stops::StopLeg{"initial", std::nullopt, *initial_stop, std::nullopt, 1, std::nullopt, std::nullopt}};
      stops::save_smart_stop(conn, trade_id, legs);
    });
  }
}

// Warnings follow the confirmation in one sentence: warnings "a" and "b" add " Heads up: a; b." to
// the message.
std::string buy_message(double shares, std::string_view ticker, double price, const std::vector<std::string>& warnings) {
  std::string message = "Entered " + numfmt::general(shares) + " " + std::string(ticker) + " @ " +
                        numfmt::general(price) + " \u2014 recorded as a manual trade.";
  if (warnings.empty()) return message;
  message += " Heads up: ";
  for (size_t i = 0; i < warnings.size(); ++i) {
    if (i > 0) message += "; ";
    message += warnings[i];
  }
  message += ".";
  return message;
}

}  // namespace

void clean_plan(TradePlanFields& plan) {
  plan.ticker = normalize_ticker(plan.ticker);
  // check_plan looks up any setup id that is set, so 0 has to become none before that.
  if (plan.setup_id && *plan.setup_id == 0) plan.setup_id.reset();
  if (plan.planned_risk_mode && plan.planned_risk_mode->empty()) plan.planned_risk_mode.reset();
  if (plan.scale_out_legs && plan.scale_out_legs->empty()) plan.scale_out_legs.reset();
}

std::vector<TradePlanRow> list_trade_plans(const db::Database& db, const schemas::TradePlanFilters& filters) {
  // An empty filter text counts as not given; its parameter then stays null, which switches the
  // condition off in kWhereFilters.
  const auto given = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  std::optional<std::string> ticker;
  std::optional<std::string> status;
  std::optional<std::string> search;
  std::optional<std::string> plan_date;
  // Normalized in the same way as stored tickers, because the query compares for equality.
  if (given(filters.ticker)) ticker = normalize_ticker(*filters.ticker);
  // "All" is a choice of the filter, not a stored status to look for.
  if (given(filters.status) && *filters.status != "All") status = filters.status;
  // The percent signs make LIKE match anywhere in the text: " gap " becomes "%gap%".
  if (given(filters.search)) search = "%" + std::string(trim(*filters.search)) + "%";
  // The date does not hide entered plans: the query keeps those of other days next to the plans of
  // the chosen day.
  if (given(filters.plan_date)) plan_date = filters.plan_date;

  db::Connection conn = db.connect();
  db::Statement st = conn.prepare(std::string(kSelectPlans) + std::string(kWhereFilters));
  // The order gives the numbers ?1 to ?5 in kWhereFilters, where each parameter is bound once and
  // used several times.
  st.bind_all(filters.account_id, ticker, status, search, plan_date);
  std::vector<TradePlanRow> plans;
  while (st.step()) plans.push_back(read_plan(st));
  return plans;
}

TradePlanRow get_trade_plan(const db::Database& db, int64_t plan_id) {
  db::Connection conn = db.connect();
  return require_plan(conn, plan_id);
}

// The payload is taken by value because check_plan cleans it in place.
TradePlanRow create_trade_plan(const db::Database& db, TradePlanFields payload) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // Runs inside the write transaction, so the account and setup it finds cannot be removed by
  // another connection before the insert.
  check_plan(conn, payload);
  db::Statement st = conn.prepare(kInsertPlan);
  bind_fields(st, payload);
  st.run();
  // Read back for what the payload lacks: the id, the joined account and setup names and the
  // stamps.
  TradePlanRow row = require_plan(conn, conn.last_insert_rowid());
  tx.commit();
  return row;
}

TradePlanRow update_trade_plan(const db::Database& db, int64_t plan_id, const schemas::TradePlanUpdate& in) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // Keeps just the plan fields of the row; the id, joined names and stamps are not written back.
  TradePlanFields plan = require_plan(conn, plan_id);
  lay_over(plan, in);
  // Checks the merged plan, not just what was sent: changing a stop alone still fails when the
  // stored setup no longer exists.
  check_plan(conn, plan);
  write_plan(conn, plan_id, plan);
  TradePlanRow row = require_plan(conn, plan_id);
  tx.commit();
  return row;
}

schemas::TradePlanDeleted delete_trade_plan(const db::Database& db, int64_t plan_id) {
  // Deleting an unknown id affects no row and raises no error, so repeating the call is harmless.
  db::execute(db, kDeletePlan, plan_id);
  return {plan_id, kPlanDeleted};
}

schemas::TradePlanBuyResult buy_plan(const db::Database& db, int64_t plan_id, const schemas::TradePlanBuyIn& in) {
  db::Connection conn = db.connect();
  // The plan's new state, the fill with its rebuild and what the trade takes from the plan are
  // one write: a refused fill leaves the plan as it was.
  db::Transaction tx(conn);
  // Stays unchanged below, so the carrying works from the plan as it was before it was marked
  // entered.
  const TradePlanRow plan = require_plan(conn, plan_id);
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(in.shares > 0)) throw RequestError(kSharesRequired);
  if (!(in.price > 0)) throw RequestError(kPriceRequired);

  // Worked out once, so the plan and the trade receive the same stop.
  const std::optional<double> initial_stop = initial_stop_of(plan, in.stop_price);
  TradePlanFields entered = plan;
  entered.status = std::string(kStatusEntered);
  entered.actual_shares = in.shares;
  entered.actual_entry_price = in.price;
  // With no usable stop, the plan's stored value is left as it is.
  if (initial_stop) entered.actual_stop_price = initial_stop;
  write_plan(conn, plan_id, entered);

  schemas::ManualExecutionIn fill;
  fill.account_id = plan.account_id;
  // The trade lookup below uses this same normalized ticker, so the fill and the search agree.
  fill.ticker = normalize_ticker(plan.ticker);
  // A date of spaces counts as missing, and today is then taken from the local clock.
  const bool blank_date = !in.execution_date || trim(*in.execution_date).empty();
  fill.execution_date = blank_date ? local_clock::today() : *in.execution_date;
  fill.execution_time = in.execution_time;
  // Every direction other than exactly "Short" is bought.
  fill.side = plan.direction == "Short" ? "Sell Short" : "Buy";
  fill.shares = in.shares;
  fill.price = in.price;
  fill.fees = 0;
  fill.notes = std::string(kFillNotes);
  fill.assignment_mode = "auto";
  // Runs on this connection and so joins the open transaction; if it throws, the plan's new status
  // is not committed either.
  actions::add_manual_execution(conn, fill);

  std::vector<std::string> warnings;
  // Can be looked up only now, because the fill may be what opens the trade.
  const std::optional<int64_t> trade_id =
      conn.query_int(kSelectResultingTrade, plan.account_id, fill.ticker, plan.direction);
  if (trade_id) {
    carry_plan_onto_trade(conn, *trade_id, plan, initial_stop, warnings);
  } else {
    warnings.emplace_back(kNoOpenTrade);
  }
  // Commits even when there are warnings, since the failed steps have already been undone one by
  // one.
  tx.commit();
  return {plan_id, trade_id, buy_message(in.shares, fill.ticker, in.price, warnings)};
}

}  // namespace lw::planner
