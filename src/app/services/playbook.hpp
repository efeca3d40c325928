#pragma once
// The playbook: short rules of each setup, of a kind (entry, stop, target, risk, exit, other) and
// in a sort order, and each trade's answers to the active rules of its current setup. Rules are
// never deleted, only deactivated, so the answers given for them stay stored.
//
// Each operation opens its own connection; writes run in one IMMEDIATE transaction. Failures the
// user can act on are lw::RequestError.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/database.hpp"
#include "app/schemas/playbook.hpp"

namespace lw::playbook {

// The setup's rules by sort order, then rule id; the inactive ones only when asked. Empty for an
// id that names no setup.
std::vector<schemas::PlaybookRuleRow> list_rules(const db::Database& db, int64_t setup_id,
                                                 bool include_inactive = false);

// Throws RequestError "Rule not found.".
schemas::PlaybookRuleRow get_rule(const db::Database& db, int64_t rule_id);

// Stores an active rule with the trimmed text; without a sort order it takes one more than the
// highest of the setup's rules, active or not (0 for the first). Throws RequestError "Rule text
// cannot be blank.", "rule_type must be one of entry, exit, other, risk, stop, target." or
// "Setup not found.", checked in that order.
schemas::PlaybookRuleRow create_rule(const db::Database& db, int64_t setup_id, std::string_view rule_text,
                                     std::string_view rule_type = "entry",
                                     std::optional<int64_t> sort_order = std::nullopt);

// Changes the fields that are given (`is_active` is 1 for any non-zero value) and answers the
// rule. Throws the text and kind messages of create_rule and "Rule not found.".
schemas::PlaybookRuleRow update_rule(const db::Database& db, int64_t rule_id, const schemas::PlaybookRuleUpdate& in);

// Sets `is_active` to 0 (again, when already inactive) and answers the rule. Throws RequestError
// "Rule not found.".
schemas::PlaybookRuleRow deactivate_rule(const db::Database& db, int64_t rule_id);

// The active rules of the trade's current setup, each with the trade's answer, and the
// adherence over them. Throws RequestError "Trade not found.".
schemas::TradeChecklistResponse trade_checklist(const db::Database& db, int64_t trade_id);

// Stores the answers (insert, or replace `followed` and `note` of the stored answer), in one
// transaction, and answers the checklist. Rules not named keep their answers; an answer to
// another setup's rule is stored but not shown. Throws RequestError "Trade not found." or "Rule
// not found." (nothing of the request is stored then).
schemas::TradeChecklistResponse set_trade_rule_checks(const db::Database& db, int64_t trade_id,
                                                      const std::vector<schemas::RuleCheckIn>& checks);

// The followed share of the assessed answers (`followed` 0 or 1), unrounded; null when none is
// assessed, which is not an adherence of 0.
std::optional<double> adherence_for_checks(const std::vector<std::optional<int64_t>>& followed);
std::optional<double> adherence_for_checks(const std::vector<schemas::ChecklistItem>& items);

}  // namespace lw::playbook
