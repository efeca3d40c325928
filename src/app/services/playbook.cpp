/*
 * Manages the rules of a setup and a trade's answers to them, and works out the share of rules
 * that were followed. Creating and updating a rule normalise the text and kind before a connection
 * is opened, so bad input never reaches the database. Both checklist functions go through
 * read_checklist, which matches the active rules of the trade's setup with the stored answers in
 * memory. The writing functions read their result back inside the transaction and commit last, so
 * an exception on the way skips the commit.
 */
#include "app/services/playbook.hpp"

#include <array>
#include <map>
#include <string>

#include "app/errors.hpp"
#include "app/local_clock.hpp"
#include "app/services/known_ids.hpp"
#include "app/text.hpp"

namespace lw::playbook {

namespace {

using schemas::ChecklistItem;
using schemas::PlaybookRuleRow;
using schemas::TradeChecklistResponse;

constexpr const char* kBlankText = "Rule text cannot be blank.";
constexpr const char* kBadKind = "rule_type must be one of entry, exit, other, risk, stop, target.";
constexpr const char* kRuleNotFound = "Rule not found.";
constexpr const char* kTradeNotFound = "Trade not found.";

// kBadKind spells out the same six words in alphabetical order, so a new kind has to be added in
// both places.
constexpr std::array<std::string_view, 6> kKinds{"entry", "stop", "target", "risk", "exit", "other"};

constexpr std::string_view kSelectRule =
    "SELECT rule_id, setup_id, rule_text, rule_type, sort_order, is_active FROM playbook_rules WHERE rule_id = ?";

// The second parameter is a flag: true lets every row through the OR, false leaves only the rows
// with is_active = 1. Ordering by rule_id as well keeps rules with equal sort_order in a stable
// sequence.
constexpr std::string_view kSelectRules = R"sql(
  SELECT rule_id, setup_id, rule_text, rule_type, sort_order, is_active
  FROM playbook_rules
  WHERE setup_id = ? AND (? OR is_active = 1)
  ORDER BY sort_order, rule_id)sql";

// MAX over no rows is NULL and NULL + 1 stays NULL, which COALESCE turns into 0. Stored orders 0,
// 1 and 5 give 6; gaps are not refilled.
constexpr std::string_view kNextSortOrder =
    "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM playbook_rules WHERE setup_id = ?";

constexpr std::string_view kInsertRule = R"sql(
  INSERT INTO playbook_rules (setup_id, rule_text, rule_type, sort_order, is_active)
  VALUES (?, ?, ?, ?, 1))sql";

// Each field changes only when its flag is set.
constexpr std::string_view kUpdateRule = R"sql(
  UPDATE playbook_rules
  SET rule_text = CASE WHEN ?1 THEN ?2 ELSE rule_text END,
      rule_type = CASE WHEN ?3 THEN ?4 ELSE rule_type END,
      sort_order = CASE WHEN ?5 THEN ?6 ELSE sort_order END,
      is_active = CASE WHEN ?7 THEN ?8 ELSE is_active END
  WHERE rule_id = ?9)sql";

// The LEFT JOIN keeps the row of a trade that has no setup, so getting no row at all means that
// the trade itself does not exist.
constexpr std::string_view kSelectTradeSetup = R"sql(
  SELECT t.setup_id, s.name
  FROM trades t
  LEFT JOIN setups s ON s.setup_id = t.setup_id
  WHERE t.trade_id = ?)sql";

constexpr std::string_view kSelectChecksOfTrade =
    "SELECT rule_id, followed, note FROM trade_rule_checks WHERE trade_id = ?";

constexpr std::string_view kRuleExists = "SELECT 1 FROM playbook_rules WHERE rule_id = ?";

// On insert ?5 fills both time columns. The conflict branch leaves created_at out, so it keeps the
// time of the first answer.
constexpr std::string_view kUpsertCheck = R"sql(
  INSERT INTO trade_rule_checks (trade_id, rule_id, followed, note, created_at, updated_at)
  VALUES (?1, ?2, ?3, ?4, ?5, ?5)
  ON CONFLICT (trade_id, rule_id) DO UPDATE
  SET followed = excluded.followed, note = excluded.note, updated_at = excluded.updated_at)sql";

// Columns are read by position, so kSelectRule and kSelectRules must both list them in this order.
PlaybookRuleRow read_rule(const db::Statement& st) {
  return {st.get_int(0), st.get_int(1), st.get_text(2), st.get_text(3), st.get_int(4), st.get_int(5)};
}

std::optional<PlaybookRuleRow> find_rule(db::Connection& conn, int64_t rule_id) {
  db::Statement st = conn.prepare(kSelectRule);
  st.bind(1, rule_id);
  if (!st.step()) return std::nullopt;
  return read_rule(st);
}

PlaybookRuleRow require_rule(db::Connection& conn, int64_t rule_id) {
  auto rule = find_rule(conn, rule_id);
  if (!rule) throw RequestError(kRuleNotFound);
  return std::move(*rule);
}

// The result is a copy of its own, so it stays valid after the caller's buffer is gone.
std::string required_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) throw RequestError(kBlankText);
  return std::string(trimmed);
}

// The kind trimmed and lower-cased; throws when it is not one of the six.
std::string checked_kind(std::string_view kind) {
  // " Stop " becomes "stop" here, and that cleaned form is what gets stored.
  const std::string clean = ascii_lower(trim(kind));
  for (const auto known : kKinds) {
    if (known == clean) return clean;
  }
  throw RequestError(kBadKind);
}

std::vector<PlaybookRuleRow> read_rules(db::Connection& conn, int64_t setup_id, bool include_inactive) {
  db::Statement st = conn.prepare(kSelectRules);
  st.bind_all(setup_id, include_inactive);
  std::vector<PlaybookRuleRow> rules;
  while (st.step()) rules.push_back(read_rule(st));
  return rules;
}

// Runs up to three queries, so callers hold a transaction around it to make them see the same
// state of the database.
TradeChecklistResponse read_checklist(db::Connection& conn, int64_t trade_id) {
  TradeChecklistResponse out;
  out.trade_id = trade_id;
  {
    db::Statement st = conn.prepare(kSelectTradeSetup);
    st.bind(1, trade_id);
    if (!st.step()) throw RequestError(kTradeNotFound);
    out.setup_id = st.get_opt_int(0);
    out.setup_name = st.get_opt_text(1);
  }

  // An answer can be stored with a null `followed`, for instance with only a note; the note is
  // then shown but the rule is not graded.
  struct Answer {
    std::optional<int64_t> followed;
    std::optional<std::string> note;
  };
  // Holds the trade's answers to rules of other setups and to inactive rules too. The loop below
  // looks up only the active rules of the current setup, so the rest stay out of the result.
  std::map<int64_t, Answer> answers;
  db::Statement st = conn.prepare(kSelectChecksOfTrade);
  st.bind(1, trade_id);
  while (st.step()) answers[st.get_int(0)] = {st.get_opt_int(1), st.get_opt_text(2)};

  // A trade without a setup gets an empty rule list, and its adherence is therefore null.
  if (out.setup_id) {
    for (auto& rule : read_rules(conn, *out.setup_id, /*include_inactive=*/false)) {
      ChecklistItem item{rule.rule_id, std::move(rule.rule_text), std::move(rule.rule_type), std::nullopt, std::nullopt};
      if (auto it = answers.find(item.rule_id); it != answers.end()) {
        item.followed = it->second.followed;
        item.note = it->second.note;
      }
      out.rules.push_back(std::move(item));
    }
  }
  out.adherence = adherence_for_checks(out.rules);
  return out;
}

// Local time to the second in ISO form, "YYYY-MM-DDTHH:MM:SS".
std::string iso_stamp() {
  std::string stamp = local_clock::now_text();
  // Index 10 is the blank between date and time; the length check keeps a shorter text from being
  // written out of bounds.
  if (stamp.size() > 10) stamp[10] = 'T';
  return stamp;
}

}  // namespace

std::vector<PlaybookRuleRow> list_rules(const db::Database& db, int64_t setup_id, bool include_inactive) {
  db::Connection conn = db.connect();
  return read_rules(conn, setup_id, include_inactive);
}

PlaybookRuleRow get_rule(const db::Database& db, int64_t rule_id) {
  db::Connection conn = db.connect();
  return require_rule(conn, rule_id);
}

PlaybookRuleRow create_rule(const db::Database& db, int64_t setup_id, std::string_view rule_text,
                            std::string_view rule_type, std::optional<int64_t> sort_order) {
  const std::string text = required_text(rule_text);
  const std::string kind = checked_kind(rule_type);

  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  known_ids::require_setup(conn, setup_id);
  // Computed in the same transaction as the insert, so no other writer can take the same number in
  // between. A given order is stored as it is, even if another rule already has it.
  const int64_t order = sort_order ? *sort_order : conn.query_int(kNextSortOrder, setup_id).value_or(0);
  conn.execute(kInsertRule, setup_id, text, kind, order);
  // The row id must be fetched on this connection, before it inserts anything else.
  PlaybookRuleRow rule = require_rule(conn, conn.last_insert_rowid());
  tx.commit();
  return rule;
}

PlaybookRuleRow update_rule(const db::Database& db, int64_t rule_id, const schemas::PlaybookRuleUpdate& in) {
  std::optional<std::string> text;
  std::optional<std::string> kind;
  if (in.rule_text) text = required_text(*in.rule_text);
  if (in.rule_type) kind = checked_kind(*in.rule_type);
  std::optional<int64_t> active;
  // An absent is_active stays null, which is distinct from 0: null leaves the column alone, 0
  // deactivates the rule.
  if (in.is_active) active = *in.is_active != 0 ? 1 : 0;

  db::Connection conn = db.connect();
  // With nothing to change, the current row is returned without starting a write transaction; an
  // unknown id still throws.
  if (!text && !kind && !in.sort_order && !active) return require_rule(conn, rule_id);

  db::Transaction tx(conn);
  // The arguments alternate flag and value to match ?1 to ?8. An absent value is bound beside a
  // false flag, so its CASE keeps the old column.
  conn.execute(kUpdateRule, text.has_value(), text, kind.has_value(), kind, in.sort_order.has_value(), in.sort_order,
               active.has_value(), active, rule_id);
  // SQLite counts a matched row as changed even if its values stay the same, so 0 means that no
  // rule has this id.
  if (conn.changes() == 0) throw RequestError(kRuleNotFound);
  PlaybookRuleRow rule = require_rule(conn, rule_id);
  tx.commit();
  return rule;
}

PlaybookRuleRow deactivate_rule(const db::Database& db, int64_t rule_id) {
  schemas::PlaybookRuleUpdate in;
  in.is_active = 0;
  return update_rule(db, rule_id, in);
}

TradeChecklistResponse trade_checklist(const db::Database& db, int64_t trade_id) {
  db::Connection conn = db.connect();
  // The transaction only gives the queries one common snapshot. Nothing is written, so it ends
  // without a commit.
  db::Transaction tx(conn, db::TxnMode::Deferred);
  return read_checklist(conn, trade_id);
}

TradeChecklistResponse set_trade_rule_checks(const db::Database& db, int64_t trade_id,
                                             const std::vector<schemas::RuleCheckIn>& checks) {
  db::Connection conn = db.connect();
  db::Transaction tx(conn);
  read_checklist(conn, trade_id);  // "Trade not found." before anything is written
  // One stamp serves the whole request, so all its answers carry the same time.
  const std::string stamp = iso_stamp();
  db::Statement upsert = conn.prepare(kUpsertCheck);
  for (const auto& check : checks) {
    // An unknown rule is the user's mistake, answered before the foreign key refuses it.
    if (!conn.query_int(kRuleExists, check.rule_id)) throw RequestError(kRuleNotFound);
    // A missing `followed` is bound as null and replaces the stored value, which takes the rule
    // out of the grading again. If a rule is named twice, the later entry wins.
    std::optional<int64_t> followed;
    if (check.followed) followed = *check.followed != 0 ? 1 : 0;
    upsert.run_with(trade_id, check.rule_id, followed, check.note, stamp);
  }
  TradeChecklistResponse out = read_checklist(conn, trade_id);
  tx.commit();
  return out;
}

// Answers 1, 0, 1 and null give 2 kept of 3 graded, about 0.667. Values other than 0 and 1 are
// skipped like null and count on neither side.
std::optional<double> adherence_for_checks(const std::vector<std::optional<int64_t>>& followed) {
  int64_t graded = 0;
  int64_t kept = 0;
  for (const auto& value : followed) {
    if (!value || (*value != 0 && *value != 1)) continue;
    ++graded;
    if (*value == 1) ++kept;
  }
  if (graded == 0) return std::nullopt;
  return static_cast<double>(kept) / static_cast<double>(graded);
}

std::optional<double> adherence_for_checks(const std::vector<ChecklistItem>& items) {
  std::vector<std::optional<int64_t>> followed;
  followed.reserve(items.size());
  for (const auto& item : items) followed.push_back(item.followed);
  return adherence_for_checks(followed);
}

}  // namespace lw::playbook
