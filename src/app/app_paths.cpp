/*
 * Turns environment variables and facts about the machine into the settings and folders the
 * program runs with. load_settings reads the variables through an injected lookup, resolve_paths
 * combines that record with a Platform into an AppPaths, and create_folders then makes the
 * directories on disk. Each step takes the result of the one before it, so the order is fixed.
 * Paths may be looked up on disk while they are being resolved, but nothing is created until
 * create_folders runs.
 */
#include "app/app_paths.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "app/text.hpp"

namespace lw {

// The name is copied into a string because getenv needs a terminating zero that a string_view need
// not have. A variable set to nothing comes back as an empty string, not as nullopt.
EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

// If uname fails, the system name stays empty and resolve_paths takes its last branch, the XDG
// folders.
Platform current_platform() {
  Platform p;
  struct utsname u {};
  if (uname(&u) == 0) p.system = u.sysname;
  p.system = ascii_lower(p.system);
  // An empty HOME counts as unset; the working directory then stands in for the home folder.
  if (const char* home = std::getenv("HOME"); home && *home) {
    p.home = home;
  } else {
    p.home = fs::current_path();
  }
  std::error_code ec;
  // The link leads to the running program, so /srv/app/backend/server gives /srv/app/backend.
  // Where the link cannot be read, the working directory is used.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  p.backend_root = ec ? fs::current_path() : exe.parent_path();
  return p;
}

// Fields read with text() take their default when the variable is unset, while a variable set to
// nothing stays empty. The optional fields keep unset and empty apart for resolve_paths to judge.
Settings load_settings(const EnvLookup& env) {
  auto text = [&](std::string_view name, std::string_view fallback) {
    auto v = env(name);
    return v ? *v : std::string(fallback);
  };
  Settings s;
  s.host = text("LW_HOST", kDefaultHost);
  s.api_port = text("LW_API_PORT", "8000");
  s.server_log_level = text("LW_SERVER_LOG_LEVEL", "warning");
  // The text must be exactly "1"; "true" or "yes" leaves the access log off.
  s.server_access_log = env("LW_SERVER_ACCESS_LOG").value_or("0") == "1";
  s.packaged = env("LW_PACKAGED");
  s.app_data_mode = env("LW_APP_DATA_MODE");
  s.app_name = text("LW_APP_NAME", kDefaultAppName);
  s.app_id = text("LW_APP_ID", kDefaultAppId);
  s.app_version = text("LW_APP_VERSION", kDefaultAppVersion);
  s.data_dir = env("LW_DATA_DIR");
  s.backup_dir = env("LW_BACKUP_DIR");
  s.import_dir = env("LW_IMPORT_DIR");
  s.export_dir = env("LW_EXPORT_DIR");
  s.log_dir = env("LW_LOG_DIR");
  s.db_path = env("LW_DB_PATH");
  s.frontend_dist = env("LW_FRONTEND_DIST");
  s.cors_origins = env("LW_CORS_ORIGINS");
  if (auto upload = env("LW_MAX_UPLOAD_MB"); upload && !upload->empty()) {
    // The digit test refuses signs, blanks and decimals, which stoul would partly accept. Seven
    // digits give at most 9999999, so stoul cannot overflow. "64" passes, while "0", "-5" and
    // "1.5" throw.
    const bool digits = upload->size() <= 7 && upload->find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(*upload) == 0) {
      throw std::invalid_argument("Invalid LW_MAX_UPLOAD_MB: '" + *upload + "' is not a whole number of MB from 1");
    }
    s.max_upload_mb = std::stoul(*upload);
  }
  s.chart_timezone = text("LW_CHART_TIMEZONE", "America/New_York");
  s.market_timezone = text("LW_MARKET_TIMEZONE", "America/New_York");
  // An empty URL could only fail every download, so it means the default.
  auto url = [&](std::string_view name, std::string_view fallback) {
    auto v = env(name);
    return v && !v->empty() ? *v : std::string(fallback);
  };
  s.market_data_url = url("LW_MARKET_DATA_URL", kDefaultMarketDataUrl);
  s.market_cookie_url = url("LW_MARKET_COOKIE_URL", kDefaultMarketCookieUrl);
  s.appdata = env("APPDATA");
  s.xdg_data_home = env("XDG_DATA_HOME");
  return s;
}

// Handles "~" alone and "~" followed by a slash or backslash: with home /home/u, "~/data" becomes
// /home/u/data. A form such as "~bob/data" is returned as it stands.
fs::path expand_user(std::string_view value, const fs::path& home) {
  if (value == "~") return home;
  if (value.size() >= 2 && value[0] == '~' && (value[1] == '/' || value[1] == '\\')) {
    return home / fs::path(std::string(value.substr(2)));
  }
  return fs::path(std::string(value));
}

namespace {

// weakly_canonical resolves links in the part that exists and tidies the rest, so the folder need
// not exist yet. If that fails, the absolute path is normalised as text alone.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }

// An override is expanded but not made absolute, unlike LW_DATA_DIR, so a relative one keeps
// depending on the working directory.
fs::path setting_path(const std::optional<std::string>& v, const fs::path& home, const fs::path& fallback) {
  return is_set(v) ? expand_user(*v, home) : fallback;
}

}  // namespace

std::vector<std::string> parse_cors_origins(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (value) {
    size_t start = 0;
    // The test includes equality so that the piece after a final comma is looked at too. " a, ,b"
    // gives "a" and "b".
    while (start <= value->size()) {
      size_t comma = value->find(',', start);
      if (comma == std::string::npos) comma = value->size();
      std::string piece = value->substr(start, comma - start);
      const auto first = piece.find_first_not_of(" \t\r\n");
      if (first != std::string::npos) {
        const auto last = piece.find_last_not_of(" \t\r\n");
        out.push_back(piece.substr(first, last - first + 1));
      }
      start = comma + 1;
    }
  }
  // A value made up of commas and blanks ends here as well, so the list is never empty.
  if (out.empty()) out = {"http://127.0.0.1:5173", "http://localhost:5173"};
  return out;
}

// Packaged wins over app_support when both are set. An explicit data folder overrides the place
// either mode would choose, but leaves runtime_mode as it is.
AppPaths resolve_paths(const Settings& s, const Platform& platform) {
  AppPaths p;
  p.app_name = s.app_name;
  p.app_id = s.app_id;
  p.app_version = s.app_version;
  const bool packaged = s.packaged && *s.packaged == "1";
  const bool app_support = s.app_data_mode && *s.app_data_mode == "app_support";
  p.runtime_mode = packaged ? "packaged" : app_support ? "app_support_dev" : "development";

  p.backend_root = platform.backend_root;
  p.repo_root = platform.backend_root.parent_path();
  const fs::path& home = platform.home;

  const std::string system = ascii_lower(platform.system);
  fs::path app_support_dir;
  if (system == "darwin") {
    app_support_dir = home / "Library" / "Application Support" / s.app_name;
  } else if (system == "windows") {
    app_support_dir = (is_set(s.appdata) ? fs::path(*s.appdata) : home / "AppData" / "Roaming") / s.app_name;
  } else {
    app_support_dir = (is_set(s.xdg_data_home) ? fs::path(*s.xdg_data_home) : home / ".local" / "share") / s.app_name;
  }

  if (is_set(s.data_dir)) {
    p.data_dir = resolved(expand_user(*s.data_dir, home));
  } else if (packaged || app_support) {
    p.data_dir = app_support_dir;
  } else {
    p.data_dir = p.repo_root / "data";
  }

  // Compares the paths as text, without asking the disk. With the root /srv/app, the data folder
  // /srv/app/data puts backups in /srv/app/backups, while /srv/journal puts them in
  // /srv/journal/backups. Logs and the database default to the data folder in both cases.
  const bool development_data = p.data_dir.lexically_normal() == (p.repo_root / "data").lexically_normal();
  const fs::path folder_base = development_data ? p.repo_root : p.data_dir;
  p.backup_dir = setting_path(s.backup_dir, home, folder_base / "backups");
  p.import_dir = setting_path(s.import_dir, home, folder_base / "imports");
  p.export_dir = setting_path(s.export_dir, home, folder_base / "exports");
  p.log_dir = setting_path(s.log_dir, home, p.data_dir / "logs");
  p.database_path = setting_path(s.db_path, home, p.data_dir / "journal.db");
  p.frontend_dist = setting_path(s.frontend_dist, home, p.repo_root / "frontend" / "dist");

  // These are places to look; whether they exist is not checked here.
  p.legacy_database_candidates = {
      home / "Library/Application Support/ledgerwick-desktop-shell/data/journal.db",
      home / "Documents/data/journal.db",
      home / "Documents/LedgerwickApp/data/journal.db",
  };
  p.legacy_backup_candidates = {
      home / "Library/Application Support/ledgerwick-desktop-shell/backups",
      home / "Documents/LedgerwickApp/backups",
  };
  p.cors_origins = parse_cors_origins(s.cors_origins);
  p.max_upload_mb = s.max_upload_mb;
  p.chart_timezone = s.chart_timezone;
  p.market_timezone = s.market_timezone;
  p.market_data_url = s.market_data_url;
  p.market_cookie_url = s.market_cookie_url;
  return p;
}

void create_folders(const AppPaths& paths) {
  for (const fs::path& dir : {paths.data_dir, paths.backup_dir, paths.import_dir, paths.export_dir, paths.log_dir,
                              paths.database_path.parent_path()}) {
    // A bare database file name such as "journal.db" has an empty parent, which create_directories
    // would report as an error. Folders that already exist are left as they are.
    if (!dir.empty()) fs::create_directories(dir);
  }
}

std::string display_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p.string();
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) return p.string();
  return canon.string();
}

}  // namespace lw
