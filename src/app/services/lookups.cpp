/*
 * Lists, creates and edits accounts, setups and mistakes, and answers writes with the list as it
 * stands after the commit. Names from requests are trimmed and checked for blanks before a
 * connection is opened. Checks against stored rows then run in the same transaction as the write
 * they guard. Setups and mistakes share one code path, steered by a NameListSql that holds the
 * statements of one table, while accounts have a path of their own with an import key and a
 * display name.
 */
#include "app/services/lookups.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/errors.hpp"
#include "app/services/known_ids.hpp"
#include "app/services/utils.hpp"

namespace lw::lookups {

namespace {

using schemas::AccountRow;
using schemas::MistakeRow;
using schemas::SetupRow;

constexpr const char* kAccountNameBlank = "Account name cannot be blank.";
constexpr const char* kAccountDisplayNameBlank = "Account display name cannot be blank.";
constexpr const char* kAccountNotFound = "Account not found.";
constexpr const char* kAccountNameTaken =
    "Account name already exists. The import match key remains locked separately.";
constexpr const char* kNameBlank = "Name cannot be blank.";
constexpr const char* kLookupRowNotFound = "Lookup row not found.";
constexpr const char* kLookupNameTaken = "A lookup item with that name already exists.";

// ---- accounts ----

constexpr std::string_view kSelectAccounts = R"sql(
  SELECT account_id, name, COALESCE(display_name, name) AS display_name, broker, import_account_key, is_active
  FROM accounts
  ORDER BY is_active DESC, COALESCE(display_name, name), name)sql";

// Both parameters receive the new name. An account created as "Main" and later renamed keeps
// "Main" as its import key, so creating "Main" again finds that account and inserts nothing.
constexpr std::string_view kAccountExistsByNameOrKey =
    "SELECT 1 FROM accounts WHERE name = ? OR import_account_key = ?";
constexpr std::string_view kInsertAccount =
    "INSERT INTO accounts (name, display_name, broker, import_account_key) VALUES (?, ?, ?, ?)";
// Leaves out the account being edited, so sending its current name again is not a clash.
constexpr std::string_view kAccountNameUsedByOther = "SELECT 1 FROM accounts WHERE name = ? AND account_id <> ?";
// Null parameters keep the stored value; the import key is deliberately not touched.
constexpr std::string_view kUpdateAccount = R"sql(
  UPDATE accounts
  SET name = COALESCE(?, name),
      broker = COALESCE(?, broker),
      display_name = COALESCE(?, display_name),
      is_active = COALESCE(?, is_active)
  WHERE account_id = ?)sql";
// Covers the whole table, so any older row without a usable display name is repaired along the
// way.
constexpr std::string_view kBackfillDisplayNames =
    "UPDATE accounts SET display_name = name WHERE display_name IS NULL OR TRIM(display_name) = ''";
constexpr std::string_view kBackfillImportKeys =
    "UPDATE accounts SET import_account_key = name "
    "WHERE import_account_key IS NULL OR TRIM(import_account_key) = ''";

std::vector<AccountRow> read_accounts(db::Connection& conn) {
  db::Statement st = conn.prepare(kSelectAccounts);
  std::vector<AccountRow> rows;
  while (st.step()) {
    AccountRow row;
    row.id = st.get_int(0);
    row.name = st.get_text(1);
    row.display_name = st.get_text(2);
    row.broker = st.get_opt_text(3);
    row.import_account_key = st.get_opt_text(4);
    row.is_active = st.get_int(5);
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- setups and mistakes ----

// The statements of one name list. Setups and mistakes have the same shape; each gets its own
// fixed SQL text so no identifier is ever spliced in.
struct NameListSql {
  // ON CONFLICT (name) needs a unique constraint on that column; SQLite rejects the statement
  // without one.
  std::string_view insert_if_missing;
  std::string_view activate_by_name;
  std::string_view exists_by_id;
  // Takes the name first and the id second; the row itself is excluded, so it may keep its own
  // name.
  std::string_view name_used_by_other;
  // Takes name, is_active and id in that order; a null for either of the first two keeps the
  // stored value.
  std::string_view update;
};

// The texts are matched to the fields by position. All of them have the same type, so a swapped
// pair would still compile.
constexpr NameListSql kSetupSql{
    "INSERT INTO setups (name) VALUES (?) ON CONFLICT (name) DO NOTHING",
    "UPDATE setups SET is_active = 1 WHERE name = ?",
    "SELECT 1 FROM setups WHERE setup_id = ?",
    "SELECT 1 FROM setups WHERE name = ? AND setup_id <> ?",
    "UPDATE setups SET name = COALESCE(?, name), is_active = COALESCE(?, is_active) WHERE setup_id = ?",
};

constexpr NameListSql kMistakeSql{
    "INSERT INTO mistakes (name) VALUES (?) ON CONFLICT (name) DO NOTHING",
    "UPDATE mistakes SET is_active = 1 WHERE name = ?",
    "SELECT 1 FROM mistakes WHERE mistake_id = ?",
    "SELECT 1 FROM mistakes WHERE name = ? AND mistake_id <> ?",
    "UPDATE mistakes SET name = COALESCE(?, name), is_active = COALESCE(?, is_active) WHERE mistake_id = ?",
};

// One query for the whole list; the correlated count runs on idx_playbook_rules_setup. The rows
// come in id order; name order is applied in C++ (see sort_by_name).
constexpr std::string_view kSelectSetups = R"sql(
  SELECT s.setup_id, s.name, s.is_active,
         (SELECT COUNT(*) FROM playbook_rules r WHERE r.setup_id = s.setup_id AND r.is_active = 1) AS rule_count
  FROM setups s
  ORDER BY s.setup_id)sql";

// The id order matters even though names are sorted later: it decides between names that fold to
// the same text.
constexpr std::string_view kSelectMistakes = "SELECT mistake_id, name, is_active FROM mistakes ORDER BY mistake_id";

// Active rows first, then by name ignoring letter case, then by id. SQLite's NOCASE folds only
// ASCII letters, so the order is made here with Unicode case folding.
template <typename Row>
void sort_by_name(std::vector<Row>& rows) {
  // Holds each folded name beside its row, so folding happens once per row and not in every
  // comparison.
  std::vector<std::pair<std::string, Row>> keyed;
  keyed.reserve(rows.size());
  // std::move is only a cast here: the row is moved when the pair is built, after fold_case has
  // already read the name.
  for (Row& row : rows) keyed.emplace_back(fold_case(row.name), std::move(row));
  // The sort must be stable to keep the id order of the query among equals: "gap" with id 3 stays
  // ahead of "Gap" with id 8.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_active != b.second.is_active) return a.second.is_active > b.second.is_active;
    return a.first < b.first;
  });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

std::vector<SetupRow> read_setups(db::Connection& conn) {
  db::Statement st = conn.prepare(kSelectSetups);
  std::vector<SetupRow> rows;
  while (st.step()) {
    rows.push_back(SetupRow{st.get_int(0), st.get_text(1), st.get_int(2), st.get_int(3)});
  }
  sort_by_name(rows);
  return rows;
}

std::vector<MistakeRow> read_mistakes(db::Connection& conn) {
  db::Statement st = conn.prepare(kSelectMistakes);
  std::vector<MistakeRow> rows;
  while (st.step()) {
    rows.push_back(MistakeRow{st.get_int(0), st.get_text(1), st.get_int(2)});
  }
  sort_by_name(rows);
  return rows;
}

// The insert does nothing for a name that exists, so the second statement is what revives an
// inactive row. Callers hold a transaction open so that both take effect together.
void insert_or_activate(db::Connection& conn, const NameListSql& sql, std::string_view name) {
  conn.execute(sql.insert_if_missing, name);
  conn.execute(sql.activate_by_name, name);
}

void create_named(const db::Database& db, const NameListSql& sql, const std::string& raw_name) {
  // Trimming comes before the lookup, so " Breakout " and "Breakout" reach the same row.
  const std::string name(trim(raw_name));
  if (name.empty()) throw RequestError(kNameBlank);
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  insert_or_activate(conn, sql, name);
  tx.commit();
}

// With no field given there is nothing to check or change.
void update_named(const db::Database& db, const NameListSql& sql, int64_t id, const schemas::LookupUpdate& body) {
  // An empty optional stands for a field that was not given and is bound as null, which the update
  // reads as "keep".
  std::optional<std::string> name;
  if (body.name) {
    name = std::string(trim(*body.name));
    if (name->empty()) throw RequestError(kNameBlank);
  }
  std::optional<int64_t> is_active;
  // Stores only 0 or 1: a given 5 becomes 1, and a given 0 still counts as a change.
  if (body.is_active) is_active = *body.is_active != 0 ? 1 : 0;
  if (!name && !is_active) return;

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // An UPDATE for an unknown id changes no rows and raises no error, so the missing row has to be
  // detected here. It is tested before the name, so an unknown id with a taken name reports the
  // missing row.
  if (!conn.query_int(sql.exists_by_id, id)) throw RequestError(kLookupRowNotFound);
  if (name && conn.query_int(sql.name_used_by_other, *name, id)) throw RequestError(kLookupNameTaken);
  conn.execute(sql.update, name, is_active, id);
  tx.commit();
}

}  // namespace

// ---- accounts ----

std::vector<AccountRow> list_accounts(const db::Database& db) {
  db::Connection conn = db.connect();
  return read_accounts(conn);
}

std::vector<AccountRow> create_account(const db::Database& db, const schemas::LookupCreate& body) {
  const std::string name(trim(body.name));
  if (name.empty()) throw RequestError(kAccountNameBlank);
  // A missing display name and a blank one both end up empty here and then take the account name.
  std::string display_name = body.display_name ? std::string(trim(*body.display_name)) : std::string();
  if (display_name.empty()) display_name = name;

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // An existing account (by name or by the key imports use) is left alone: creating it again is
  // not an error.
  if (!conn.query_int(kAccountExistsByNameOrKey, name, name)) {
    // The name is stored a second time as the import key, which later renames leave alone.
    conn.execute(kInsertAccount, name, display_name, body.broker, name);
  }
  // Both repairs also run when the account already existed and nothing was inserted.
  conn.execute(kBackfillDisplayNames);
  conn.execute(kBackfillImportKeys);
  tx.commit();
  return read_accounts(conn);
}

std::vector<AccountRow> update_account(const db::Database& db, int64_t account_id, const schemas::AccountUpdate& body) {
  std::optional<std::string> name;
  if (body.name) {
    name = std::string(trim(*body.name));
    if (name->empty()) throw RequestError(kAccountNameBlank);
  }
  std::optional<std::string> display_name;
  if (body.display_name) {
    display_name = std::string(trim(*body.display_name));
    // Unlike creation, a blank display name is rejected here and does not fall back to the name.
    if (display_name->empty()) throw RequestError(kAccountDisplayNameBlank);
  }
  const bool any_field = name || display_name || body.broker || body.is_active;

  db::Connection conn = db.connect();
  // Returns before the id is checked, so an unknown account goes unreported when there is nothing
  // to change.
  if (!any_field) return read_accounts(conn);

  db::Transaction tx(conn);
  if (!known_ids::account_exists(conn, account_id)) throw RequestError(kAccountNotFound);
  if (name && conn.query_int(kAccountNameUsedByOther, *name, account_id)) throw RequestError(kAccountNameTaken);
  // Values are bound by position, and the broker comes before the display name in the statement.
  conn.execute(kUpdateAccount, name, body.broker, display_name, body.is_active, account_id);
  // Runs after the update, so an account with a blank stored display name picks up its new name
  // and not the old one.
  conn.execute(kBackfillDisplayNames);
  tx.commit();
  return read_accounts(conn);
}

// ---- setups and mistakes ----

std::vector<SetupRow> list_setups(const db::Database& db) {
  db::Connection conn = db.connect();
  return read_setups(conn);
}

std::vector<MistakeRow> list_mistakes(const db::Database& db) {
  db::Connection conn = db.connect();
  return read_mistakes(conn);
}

std::vector<SetupRow> create_setup(const db::Database& db, const schemas::LookupCreate& body) {
  // Commits on its own connection before the list is read on another, so the new row is visible
  // there.
  create_named(db, kSetupSql, body.name);
  return list_setups(db);
}

std::vector<MistakeRow> create_mistake(const db::Database& db, const schemas::LookupCreate& body) {
  create_named(db, kMistakeSql, body.name);
  return list_mistakes(db);
}

std::vector<SetupRow> update_setup(const db::Database& db, int64_t setup_id, const schemas::LookupUpdate& body) {
  update_named(db, kSetupSql, setup_id, body);
  return list_setups(db);
}

std::vector<MistakeRow> update_mistake(const db::Database& db, int64_t mistake_id, const schemas::LookupUpdate& body) {
  update_named(db, kMistakeSql, mistake_id, body);
  return list_mistakes(db);
}

schemas::LookupDefaultsResult restore_defaults(const db::Database& db) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  // One transaction covers both lists, so a failure on any name leaves neither of them partly
  // restored.
  for (std::string_view name : kDemoSetupNames) insert_or_activate(conn, kSetupSql, name);
  for (std::string_view name : kDemoMistakeNames) insert_or_activate(conn, kMistakeSql, name);
  tx.commit();

  schemas::LookupDefaultsResult result;
  result.setups = read_setups(conn);
  result.mistakes = read_mistakes(conn);
  // These counts are the lengths of the default lists, 21 setups and 18 mistakes, whether or not a
  // row had to be inserted or reactivated.
  result.inserted_or_restored_setups = static_cast<int64_t>(kDemoSetupNames.size());
  result.inserted_or_restored_mistakes = static_cast<int64_t>(kDemoMistakeNames.size());
  return result;
}

}  // namespace lw::lookups
