#pragma once
// Request and response records of the playbook: the rules of each setup and a trade's checklist
// of answers to them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- requests ----

// A new rule. The kind is checked by the service (any letter case, surrounding spaces ignored);
// without a sort order the rule goes after every rule of its setup.
struct PlaybookRuleCreate {
  std::string rule_text;
  std::string rule_type = "entry";
  std::optional<int64_t> sort_order;
};

// A partial change of a rule: absent and null fields are left as they are.
struct PlaybookRuleUpdate {
  std::optional<std::string> rule_text;
  std::optional<std::string> rule_type;
  std::optional<int64_t> sort_order;
  std::optional<int64_t> is_active;
};

// One answer: `followed` 1 (any non-zero value) followed, 0 broken, null not assessed.
struct RuleCheckIn {
  int64_t rule_id = 0;
  std::optional<int64_t> followed;
  std::optional<std::string> note;
};

struct TradeRuleChecksIn {
  std::vector<RuleCheckIn> checks;
};

// ---- responses ----

struct PlaybookRuleRow {
  int64_t rule_id = 0;
  int64_t setup_id = 0;
  std::string rule_text;
  std::string rule_type;
  int64_t sort_order = 0;
  int64_t is_active = 1;
};
LW_JSON_RECORD(PlaybookRuleRow, rule_id, setup_id, rule_text, rule_type, sort_order, is_active)

struct ChecklistItem {
  int64_t rule_id = 0;
  std::string rule_text;
  std::string rule_type;
  std::optional<int64_t> followed;
  std::optional<std::string> note;
};
LW_JSON_RECORD(ChecklistItem, rule_id, rule_text, rule_type, followed, note)

// The active rules of the trade's current setup with the trade's answers; `adherence` is the
// followed share of the assessed rules (null when none is assessed).
struct TradeChecklistResponse {
  int64_t trade_id = 0;
  std::optional<int64_t> setup_id;
  std::optional<std::string> setup_name;
  std::vector<ChecklistItem> rules;
  std::optional<double> adherence;
};
LW_JSON_RECORD(TradeChecklistResponse, trade_id, setup_id, setup_name, rules, adherence)

}  // namespace lw::schemas
