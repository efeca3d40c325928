#pragma once
// Request and response records of the lookup routes: broker accounts, setups and mistakes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"

namespace lw::schemas {

// ---- requests ----

// Creates an account, a setup or a mistake. Setups and mistakes read `name` only.
struct LookupCreate {
  std::string name;
  std::optional<std::string> broker;
  std::optional<std::string> display_name;
};

// Renames or (de)activates a setup or a mistake. Absent and null fields are left as they are.
struct LookupUpdate {
  std::optional<std::string> name;
  std::optional<int64_t> is_active;
};

// Changes an account. Absent and null fields are left as they are.
struct AccountUpdate {
  std::optional<std::string> name;
  std::optional<std::string> broker;
  std::optional<std::string> display_name;
  std::optional<int64_t> is_active;
};

// ---- responses ----

struct AccountRow {
  int64_t id = 0;
  std::string name;
  std::string display_name;  // the name when no display name is stored
  std::optional<std::string> broker;
  std::optional<std::string> import_account_key;
  int64_t is_active = 1;
};
LW_JSON_RECORD(AccountRow, id, name, display_name, broker, import_account_key, is_active)

struct SetupRow {
  int64_t id = 0;
  std::string name;
  int64_t is_active = 1;
  int64_t rule_count = 0;  // active playbook rules of this setup
};
LW_JSON_RECORD(SetupRow, id, name, is_active, rule_count)

struct MistakeRow {
  int64_t id = 0;
  std::string name;
  int64_t is_active = 1;
};
LW_JSON_RECORD(MistakeRow, id, name, is_active)

struct LookupDefaultsResult {
  std::vector<SetupRow> setups;
  std::vector<MistakeRow> mistakes;
  int64_t inserted_or_restored_setups = 0;
  int64_t inserted_or_restored_mistakes = 0;
};
LW_JSON_RECORD(LookupDefaultsResult, setups, mistakes, inserted_or_restored_setups, inserted_or_restored_mistakes)

}  // namespace lw::schemas
