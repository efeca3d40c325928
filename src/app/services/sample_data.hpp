#pragma once
// The sample journal: a deterministic, self-consistent year-to-date dataset that replaces the
// live journal so a new user sees every screen populated. Two accounts with equity settings,
// risk limits and cash adjustments; about two hundred trades made from executions by the normal
// position walk; stops, quotes, ticker metadata, reviews with mistake tags and playbook rule
// checks, synthetic candles and trade plans in every status.
//
// Every draw is a pure function of the trade's index, so two builds on the same day write the
// same rows; only the dates move with "today".
//
// The replacement is one write transaction on the live journal: the old rows are deleted and the
// sample written and walked into trades inside it, so a failure at any point leaves the old
// journal as it was. Thread rule: runs beside any other operation; writers of this process wait.

#include <filesystem>
#include <string_view>

#include "app/database.hpp"
#include "app/schemas/sample_data.hpp"

namespace lw::sample_data {

inline constexpr std::string_view kLoadSampleConfirmation = "LOAD SAMPLE";
inline constexpr std::string_view kBackupPrefix = "pre_sample";
inline constexpr std::string_view kBackupNote = "Automatic backup before loading sample database";

// Empties the journal in place (the schema records stay) and writes the sample dataset dated
// around `today` ("YYYY-MM-DD", the local date), in one transaction that commits at the end.
// `now` ("YYYY-MM-DD HH:MM:SS", local) stamps reviews and the sample marker.
// REQUIRES: the schema exists (init_db ran). Throws SqliteError on a storage failure; nothing is
// changed then.
schemas::SampleBuildResult build_sample_database(const db::Database& db, std::string_view today, std::string_view now);

// The route's operation. REQUIRES the confirmation "LOAD SAMPLE" (else RequestError "Confirmation
// must exactly match: LOAD SAMPLE" and nothing changes). Creates the data folders, backs the
// journal up under "pre_sample" when its file exists (holding back this process's writers from
// the backup to the commit, so the backup is exactly what was replaced), then builds.
schemas::SampleLoadResult load_sample_database(const db::Database& db, const std::filesystem::path& backup_dir,
                                               std::string_view confirmation, std::string_view today,
                                               std::string_view now);

}  // namespace lw::sample_data
