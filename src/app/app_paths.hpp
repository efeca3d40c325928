#pragma once
// Settings and folders. Every LW_* setting is read once at start into one Settings record; the
// folders derived from it are fixed for the life of the process, so nothing here needs locking.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lw {

namespace fs = std::filesystem;

inline constexpr std::string_view kDefaultAppName = "Ledgerwick";
inline constexpr std::string_view kDefaultAppId = "app.ledgerwick.desktop";
inline constexpr std::string_view kDefaultAppVersion = "0.53.2";
inline constexpr std::string_view kDefaultHost = "127.0.0.1";
inline constexpr int kDefaultPort = 8000;
// The market-data service: the base of every API path, and the page that hands out the session
// cookie its information records need.
inline constexpr std::string_view kDefaultMarketDataUrl = "https://query2.finance.yahoo.com";
inline constexpr std::string_view kDefaultMarketCookieUrl = "https://fc.yahoo.com";

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

// What the folder rules need to know about the machine. Injected so tests can play any system.
struct Platform {
  std::string system;  // "linux", "darwin" or "windows" (compared in lower case)
  fs::path home;
  fs::path backend_root;  // the folder that holds the program
};
Platform current_platform();

// The LW_* settings as text, read once.
struct Settings {
  std::string host;
  std::string api_port;
  std::string server_log_level;
  bool server_access_log = false;
  std::optional<std::string> packaged;
  std::optional<std::string> app_data_mode;
  std::string app_name;
  std::string app_id;
  std::string app_version;
  std::optional<std::string> data_dir;
  std::optional<std::string> backup_dir;
  std::optional<std::string> import_dir;
  std::optional<std::string> export_dir;
  std::optional<std::string> log_dir;
  std::optional<std::string> db_path;
  std::optional<std::string> frontend_dist;
  std::optional<std::string> cors_origins;
  // LW_MAX_UPLOAD_MB: the largest request body, in MiB (a whole number from 1).
  size_t max_upload_mb = 256;
  std::string chart_timezone;
  std::string market_timezone;
  std::string market_data_url;
  std::string market_cookie_url;
  // Variables the folder rules consult besides the LW_* ones.
  std::optional<std::string> appdata;
  std::optional<std::string> xdg_data_home;
};
// Throws std::invalid_argument for a value that cannot be read (LW_MAX_UPLOAD_MB).
Settings load_settings(const EnvLookup& env);

// Settled folders and run mode.
struct AppPaths {
  std::string app_name;
  std::string app_id;
  std::string app_version;
  std::string runtime_mode;  // "packaged", "app_support_dev" or "development"
  fs::path backend_root;
  fs::path repo_root;
  fs::path data_dir;
  fs::path database_path;
  fs::path backup_dir;
  fs::path import_dir;
  fs::path export_dir;
  fs::path log_dir;
  fs::path frontend_dist;
  std::vector<fs::path> legacy_database_candidates;
  std::vector<fs::path> legacy_backup_candidates;
  std::vector<std::string> cors_origins;
  size_t max_upload_mb = 256;
  std::string chart_timezone;
  std::string market_timezone;
  std::string market_data_url;
  std::string market_cookie_url;
};
AppPaths resolve_paths(const Settings& settings, const Platform& platform);

// Creates the data, backup, import, export and log folders and the database's folder.
// Throws std::filesystem::filesystem_error when one cannot be created.
void create_folders(const AppPaths& paths);

// The path made absolute with symbolic links resolved; the path unchanged if that fails.
std::string display_path(const fs::path& p);

// Splits LW_CORS_ORIGINS at commas, trims each piece and drops empty ones; unset or empty gives
// the two origins of the front end's development server.
std::vector<std::string> parse_cors_origins(const std::optional<std::string>& value);

// Expands a leading "~" to the home folder.
fs::path expand_user(std::string_view value, const fs::path& home);

}  // namespace lw
