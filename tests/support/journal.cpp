/*
 * Builds a small journal database for a test and reads results back from it. SetUp opens a file in
 * the test's own folder, initialises it and adds one account, whose id is the default for later
 * calls. add_fill only inserts raw rows; trades come from rebuild, so call that before trade_ids,
 * and take the id for add_stop from there. The time-zone guard and the two checking helpers need
 * no database.
 */
#include "support/journal.hpp"

#include <cstdlib>
#include <ctime>

#include "app/errors.hpp"
#include "app/services/matching.hpp"

namespace lw::testing {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  // Copied into a string because the setenv below may invalidate the pointer getenv returned. An
  // unset TZ leaves m_old empty, which tells the destructor to unset it again.
  if (const char* old = std::getenv("TZ")) m_old = old;
  ::setenv("TZ", tz, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (m_old) {
    ::setenv("TZ", m_old->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

void expect_opt(const std::optional<double>& got, const std::optional<double>& want, const char* what) {
  SCOPED_TRACE(what);
  // Leaves this function when only one side is set, so the comparison below never reads an empty
  // optional. The calling test itself carries on.
  ASSERT_EQ(got.has_value(), want.has_value()) << (got ? *got : 0.0);
  if (want) {
    EXPECT_NEAR(*got, *want, 1e-9);
  }
}

std::string request_error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const RequestError& e) {
    return e.what();
  }
  // A RequestError with an empty message gives this same result.
  return "";
}

void JournalTest::SetUp() {
  m_db.emplace((m_dir.path() / "journal.db").string());
  db::init_db(*m_db);
  m_conn.emplace(m_db->connect());
  m_account = add_account("Main", "Main account");
}

int64_t JournalTest::add_account(const std::string& name, const std::optional<std::string>& display_name) {
  conn().execute("INSERT INTO accounts (name, display_name) VALUES (?, ?)", name, display_name);
  return conn().last_insert_rowid();
}

int64_t JournalTest::add_fill(const std::string& datetime, const std::string& side, double shares, double price,
                              const std::string& ticker, const std::string& source,
                              std::optional<int64_t> account_id, double fees) {
  // The counter gives otherwise identical fills different hashes: the first gets "hash-1", the
  // next "hash-2". The trade day is the first ten characters, so "2024-03-04 10:00:00" is filed
  // under "2024-03-04".
  conn().execute(
      "INSERT INTO raw_executions (account_id, ticker, execution_datetime, trade_day, side, shares, price, fees, "
      "source, import_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      account_id.value_or(m_account), ticker, datetime, datetime.substr(0, 10), side, shares, price, fees, source,
      "hash-" + std::to_string(++m_hash));
  return conn().last_insert_rowid();
}

void JournalTest::rebuild(const std::vector<std::string>& tickers, std::optional<int64_t> account_id) {
  matching::rebuild_assignments_for_account_tickers(db(), account_id.value_or(m_account), tickers);
}

std::vector<int64_t> JournalTest::trade_ids(const std::string& ticker, std::optional<int64_t> account_id) {
  // The account is bound twice: without one, the IS NULL test holds and accepts every row; with
  // one, the comparison decides. The trade_id breaks ties between equal open times.
  auto st = conn().prepare(
      "SELECT trade_id FROM trades WHERE ticker = ? AND (? IS NULL OR account_id = ?) "
      "ORDER BY open_datetime, trade_id");
  st.bind_all(ticker, account_id, account_id);
  std::vector<int64_t> out;
  while (st.step()) out.push_back(st.get_int(0));
  return out;
}

void JournalTest::add_stop(int64_t trade_id, const std::string& role, double price, std::optional<double> shares,
                           int64_t leg, bool active, const std::string& stop_date) {
  conn().execute(
      "INSERT INTO trade_stop_history (trade_id, stop_role, stop_date, stop_price, shares_covered, leg_number, "
      "is_active) VALUES (?, ?, ?, ?, ?, ?, ?)",
      trade_id, role, stop_date, price, shares, leg, active ? 1 : 0);
}

void JournalTest::add_quote(const std::string& ticker, double price, const std::string& updated_at) {
  conn().execute("INSERT INTO quotes (ticker, price, updated_at) VALUES (?, ?, ?)", ticker, price, updated_at);
}

int64_t JournalTest::setup_id(const std::string& name) {
  // value() throws when no row has this name, so a misspelt name stops the test instead of
  // yielding a made-up id.
  return conn().query_int("SELECT setup_id FROM setups WHERE name = ?", name).value();
}

int64_t JournalTest::mistake_id(const std::string& name) {
  return conn().query_int("SELECT mistake_id FROM mistakes WHERE name = ?", name).value();
}

}  // namespace lw::testing
