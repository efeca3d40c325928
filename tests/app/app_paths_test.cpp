/*
 * Checks how environment settings and a described platform become a run mode, a set of folders and
 * a CORS list. Most tests build a map of variables, wrap it as a lookup and send it through
 * load_settings and resolve_paths, so the variables and home folder come from the test and not
 * from the machine. Tests of symbolic links and folder creation work in a temporary folder, and a
 * few relative-path cases depend on the current directory. Table-driven tests name the running
 * case with SCOPED_TRACE.
 */
#include "app/app_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace lw {
namespace {

using Env = std::map<std::string, std::string>;

// The lambda keeps its own copy of the map, so the lookup stays valid after a temporary map passed
// in is gone. A missing name gives nullopt while a variable set to "" gives an empty text, a
// difference the tests for empty settings need.
EnvLookup env_of(const Env& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The last field is the backend folder. Its parent, /opt/ledgerwick, is what the development tests
// expect as the repository root.
Platform platform(std::string system, fs::path home = "/home/ada") {
  return Platform{std::move(system), std::move(home), "/opt/ledgerwick/backend"};
}

// Runs the same two steps as the packaged program: settings first, then paths derived from them.
AppPaths resolve(const Env& vars, const Platform& p) { return resolve_paths(load_settings(env_of(vars)), p); }

// ---- settings ----

TEST(AppPathsSettings, DefaultsWhenNothingIsSet) {
  const Settings s = load_settings(env_of({}));
  EXPECT_EQ(s.host, "127.0.0.1");
  // The port is kept as text in the settings, so the comparison is with a string.
  EXPECT_EQ(s.api_port, "8000");
  EXPECT_EQ(s.server_log_level, "warning");
  EXPECT_FALSE(s.server_access_log);
  // These remain empty optionals instead of taking a default, so an unset variable can still be
  // told from a set one.
  EXPECT_FALSE(s.packaged.has_value());
  EXPECT_FALSE(s.app_data_mode.has_value());
  EXPECT_EQ(s.app_name, "Ledgerwick");
  EXPECT_EQ(s.app_id, kDefaultAppId);
  EXPECT_EQ(s.app_version, "0.53.2");
  EXPECT_FALSE(s.data_dir.has_value());
  EXPECT_FALSE(s.cors_origins.has_value());
  EXPECT_EQ(s.chart_timezone, "America/New_York");
  EXPECT_EQ(s.market_timezone, "America/New_York");
}

TEST(AppPathsSettings, ValuesFromTheEnvironmentWin) {
  // The two time zones share a default, so they get different values here to show that each is
  // read from its own variable.
  const Settings s = load_settings(env_of({{"LW_HOST", "0.0.0.0"},
                                           {"LW_API_PORT", "9123"},
                                           {"LW_SERVER_LOG_LEVEL", "debug"},
                                           {"LW_APP_NAME", "Journal"},
                                           {"LW_APP_ID", "org.example.journal"},
                                           {"LW_APP_VERSION", "9.9.9"},
                                           {"LW_CHART_TIMEZONE", "Europe/Berlin"},
                                           {"LW_MARKET_TIMEZONE", "UTC"}}));
  EXPECT_EQ(s.host, "0.0.0.0");
  EXPECT_EQ(s.api_port, "9123");
  EXPECT_EQ(s.server_log_level, "debug");
  EXPECT_EQ(s.app_name, "Journal");
  EXPECT_EQ(s.app_id, "org.example.journal");
  EXPECT_EQ(s.app_version, "9.9.9");
  EXPECT_EQ(s.chart_timezone, "Europe/Berlin");
  EXPECT_EQ(s.market_timezone, "UTC");
}

TEST(AppPathsSettings, AccessLogOnlyForExactlyOne) {
  // " 1" shows that the value is compared untrimmed, and "true" that no other spelling of yes
  // switches the log on.
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {"0", false}, {"true", false}, {"yes", false}, {" 1", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LW_SERVER_ACCESS_LOG=") + c.value);
    EXPECT_EQ(load_settings(env_of({{"LW_SERVER_ACCESS_LOG", c.value}})).server_access_log, c.on);
  }
}

// ---- run mode ----

TEST(AppPathsRunMode, DecidedByPackagedThenDataMode) {
  // Packaged "1" decides alone, even against mode "repo". Otherwise the exact text "app_support"
  // gives app_support_dev, and the remaining rows fall to development, including "App_Support"
  // with its different letter case.
  const struct {
    std::optional<std::string> packaged;
    std::optional<std::string> mode;
    const char* expected;
  } cases[] = {
      {"1", std::nullopt, "packaged"},
      {"1", "app_support", "packaged"},
      {"1", "repo", "packaged"},
      {"0", "app_support", "app_support_dev"},
      {std::nullopt, "app_support", "app_support_dev"},
      {"0", "repo", "development"},
      {"0", std::nullopt, "development"},
      {std::nullopt, std::nullopt, "development"},
      {"true", std::nullopt, "development"},
      {"0", "App_Support", "development"},
  };
  for (const auto& c : cases) {
    // An empty optional leaves its variable out of the map, so the unset rows test absence and not
    // an empty value.
    Env vars;
    if (c.packaged) vars["LW_PACKAGED"] = *c.packaged;
    if (c.mode) vars["LW_APP_DATA_MODE"] = *c.mode;
    SCOPED_TRACE("packaged=" + c.packaged.value_or("<unset>") + " mode=" + c.mode.value_or("<unset>"));
    EXPECT_EQ(resolve(vars, platform("linux")).runtime_mode, c.expected);
  }
}

// ---- data folder ----

TEST(AppPathsDataFolder, PackagedUsesTheApplicationSupportFolderOfEachSystem) {
  // Each row gives the base folder a system should choose. Variables belonging to another system
  // are set in some rows to show that they are ignored: XDG_DATA_HOME must not move the macOS
  // folder, nor APPDATA the Linux one.
  const struct {
    const char* name;
    const char* system;
    Env extra;
    fs::path expected;
  } cases[] = {
      {"macOS", "darwin", {}, "/home/ada/Library/Application Support/Ledgerwick"},
      {"macOS name compared in lower case", "Darwin", {}, "/home/ada/Library/Application Support/Ledgerwick"},
      {"macOS ignores XDG_DATA_HOME", "darwin", {{"XDG_DATA_HOME", "/xdg"}},
       "/home/ada/Library/Application Support/Ledgerwick"},
      {"Windows with APPDATA", "windows", {{"APPDATA", "/appdata/Roaming"}}, "/appdata/Roaming/Ledgerwick"},
      {"Windows without APPDATA", "windows", {}, "/home/ada/AppData/Roaming/Ledgerwick"},
      {"Linux with XDG_DATA_HOME", "linux", {{"XDG_DATA_HOME", "/xdg/data"}}, "/xdg/data/Ledgerwick"},
      {"Linux without XDG_DATA_HOME", "linux", {}, "/home/ada/.local/share/Ledgerwick"},
      {"Linux ignores APPDATA", "linux", {{"APPDATA", "/appdata"}}, "/home/ada/.local/share/Ledgerwick"},
      {"other systems follow Linux", "freebsd", {}, "/home/ada/.local/share/Ledgerwick"},
      {"app name names the folder", "linux", {{"LW_APP_NAME", "Journal Beta"}}, "/home/ada/.local/share/Journal Beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env vars = c.extra;
    // Without this the run mode would be development, and the data folder would come from the
    // repository root instead.
    vars["LW_PACKAGED"] = "1";
    const AppPaths p = resolve(vars, platform(c.system));
    EXPECT_EQ(p.runtime_mode, "packaged");
    EXPECT_EQ(p.data_dir, c.expected);
    // In this mode the database and the working folders sit inside the data folder, unlike in
    // development.
    EXPECT_EQ(p.database_path, c.expected / "journal.db");
    EXPECT_EQ(p.backup_dir, c.expected / "backups");
    EXPECT_EQ(p.import_dir, c.expected / "imports");
    EXPECT_EQ(p.export_dir, c.expected / "exports");
    EXPECT_EQ(p.log_dir, c.expected / "logs");
  }
}

// The folder matches the packaged one on macOS; only the reported run mode differs.
TEST(AppPathsDataFolder, AppSupportModeWithoutPackagedAlsoUsesTheApplicationSupportFolder) {
  const AppPaths p = resolve({{"LW_PACKAGED", "0"}, {"LW_APP_DATA_MODE", "app_support"}}, platform("darwin"));
  EXPECT_EQ(p.runtime_mode, "app_support_dev");
  EXPECT_EQ(p.data_dir, "/home/ada/Library/Application Support/Ledgerwick");
  EXPECT_EQ(p.backup_dir, "/home/ada/Library/Application Support/Ledgerwick/backups");
}

TEST(AppPathsDataFolder, DevelopmentUsesTheRepositoryRoot) {
  // Three ways to reach development: mode "repo" named outright, packaging merely switched off,
  // and nothing set.
  const Env modes[] = {
      {{"LW_PACKAGED", "0"}, {"LW_APP_DATA_MODE", "repo"}},
      {{"LW_PACKAGED", "0"}},
      {},
  };
  for (const auto& vars : modes) {
    // The sizes 2, 1 and 0 are enough to tell the three cases apart in a failure message.
    SCOPED_TRACE(vars.size());
    const AppPaths p = resolve(vars, platform("linux"));
    EXPECT_EQ(p.runtime_mode, "development");
    EXPECT_EQ(p.backend_root, "/opt/ledgerwick/backend");
    // The repository root is the parent of the backend folder.
    EXPECT_EQ(p.repo_root, "/opt/ledgerwick");
    EXPECT_EQ(p.data_dir, "/opt/ledgerwick/data");
    EXPECT_EQ(p.database_path, "/opt/ledgerwick/data/journal.db");
    EXPECT_EQ(p.log_dir, "/opt/ledgerwick/data/logs");
    // Backups, imports and exports lie beside the data folder here, while the database and logs
    // lie inside it.
    EXPECT_EQ(p.backup_dir, "/opt/ledgerwick/backups");
    EXPECT_EQ(p.import_dir, "/opt/ledgerwick/imports");
    EXPECT_EQ(p.export_dir, "/opt/ledgerwick/exports");
    EXPECT_EQ(p.frontend_dist, "/opt/ledgerwick/frontend/dist");
  }
}

TEST(AppPathsDataFolder, ExplicitDataFolderWinsInEveryModeAndIsAbsolute) {
  testing::TempDir tmp;
  // The temporary folder may itself be reached through a symbolic link. Resolving it first keeps
  // the expected paths equal to the resolved ones the code returns.
  const fs::path home = fs::canonical(tmp.path());
  const Env modes[] = {
      {{"LW_PACKAGED", "1"}},
      {{"LW_PACKAGED", "0"}, {"LW_APP_DATA_MODE", "app_support"}},
      {{"LW_PACKAGED", "0"}, {"LW_APP_DATA_MODE", "repo"}},
  };
  // Each case is copied because the array is const and the loop adds variables. Indexing in the
  // trace also inserts an empty LW_APP_DATA_MODE into the first copy, which leaves the mode
  // packaged because LW_PACKAGED is "1".
  for (Env vars : modes) {
    SCOPED_TRACE(vars["LW_PACKAGED"] + "/" + vars["LW_APP_DATA_MODE"]);
    vars["LW_DATA_DIR"] = "~/x";
    // The tilde must expand to the home folder given in the Platform, so ~/x becomes x under the
    // temporary folder.
    const AppPaths p = resolve(vars, platform("darwin", home));
    EXPECT_TRUE(p.data_dir.is_absolute());
    EXPECT_EQ(p.data_dir, home / "x");
    EXPECT_EQ(p.database_path, home / "x" / "journal.db");
    EXPECT_EQ(p.backup_dir, home / "x" / "backups");
    EXPECT_EQ(p.import_dir, home / "x" / "imports");
    EXPECT_EQ(p.export_dir, home / "x" / "exports");
    EXPECT_EQ(p.log_dir, home / "x" / "logs");
  }
}

TEST(AppPathsDataFolder, ExplicitDataFolderResolvesSymbolicLinksAndRelativePaths) {
  testing::TempDir tmp;
  const fs::path home = fs::canonical(tmp.path());
  fs::create_directories(home / "real");
  fs::create_directory_symlink(home / "real", home / "link");

  // Only the link exists, not the data folder below it. The existing part must be resolved and the
  // missing tail kept, so ~/link/data becomes real/data.
  const AppPaths linked = resolve({{"LW_DATA_DIR", "~/link/data"}}, platform("linux", home));
  EXPECT_EQ(linked.data_dir, home / "real" / "data");
  EXPECT_EQ(linked.database_path, home / "real" / "data" / "journal.db");

  // A relative setting is anchored at the current directory, and "rel/.." cancels out, leaving
  // some/data.
  const AppPaths relative = resolve({{"LW_DATA_DIR", "some/rel/../data"}}, platform("linux", home));
  EXPECT_EQ(relative.data_dir, fs::weakly_canonical(fs::current_path() / "some/data"));
}

TEST(AppPathsDataFolder, EmptyDataFolderSettingIsIgnored) {
  // An empty value counts as unset, so the folder falls back to the packaged default.
  const AppPaths p = resolve({{"LW_PACKAGED", "1"}, {"LW_DATA_DIR", ""}}, platform("linux"));
  EXPECT_EQ(p.data_dir, "/home/ada/.local/share/Ledgerwick");
}

TEST(AppPathsDataFolder, DataFolderEqualToRepositoryDataKeepsFoldersAtTheRepositoryRoot) {
  testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  // With the backend at root/backend the repository root is `root`, which makes root/data the
  // repository's own data folder.
  const Platform p{"linux", root / "home", root / "backend"};
  const AppPaths paths = resolve({{"LW_PACKAGED", "1"}, {"LW_DATA_DIR", (root / "data").string()}}, p);
  EXPECT_EQ(paths.data_dir, root / "data");
  // Although packaged, backups, imports and exports stay beside the data folder because it is the
  // repository's one. Any change to the folder rules must keep this exception; logs are not part
  // of it.
  EXPECT_EQ(paths.backup_dir, root / "backups");
  EXPECT_EQ(paths.import_dir, root / "imports");
  EXPECT_EQ(paths.export_dir, root / "exports");
  EXPECT_EQ(paths.log_dir, root / "data" / "logs");
}

TEST(AppPathsDataFolder, ExplicitFolderSettingsWinInEveryMode) {
  const Env modes[] = {{{"LW_PACKAGED", "1"}}, {{"LW_PACKAGED", "0"}}, {{"LW_DATA_DIR", "/srv/data"}}};
  for (Env vars : modes) {
    // The trace must be taken before the overrides are added. The map is sorted by name, so
    // LW_BACKUP_DIR would come first afterwards and the cases would look alike.
    SCOPED_TRACE(vars.begin()->first + "=" + vars.begin()->second);
    // Tilde and absolute values are mixed, so the overrides are checked for expansion as well as
    // for precedence.
    vars["LW_BACKUP_DIR"] = "~/bk";
    vars["LW_IMPORT_DIR"] = "/in";
    vars["LW_EXPORT_DIR"] = "/out";
    vars["LW_LOG_DIR"] = "~/logs";
    vars["LW_DB_PATH"] = "/db/other.db";
    vars["LW_FRONTEND_DIST"] = "~/web";
    const AppPaths p = resolve(vars, platform("linux"));
    EXPECT_EQ(p.backup_dir, "/home/ada/bk");
    EXPECT_EQ(p.import_dir, "/in");
    EXPECT_EQ(p.export_dir, "/out");
    EXPECT_EQ(p.log_dir, "/home/ada/logs");
    EXPECT_EQ(p.database_path, "/db/other.db");
    EXPECT_EQ(p.frontend_dist, "/home/ada/web");
  }
}

TEST(AppPathsDataFolder, LegacyCandidatesAreFixedListsUnderHome) {
  const AppPaths p = resolve({{"LW_DATA_DIR", "/srv/data"}}, platform("linux"));
  // The platform is Linux and the data folder is explicit, yet the Library paths are still
  // expected: the candidates depend on the home folder here, not on those two. Comparing vectors
  // also fixes their order.
  const std::vector<fs::path> databases{
      "/home/ada/Library/Application Support/ledgerwick-desktop-shell/data/journal.db",
      "/home/ada/Documents/data/journal.db",
      "/home/ada/Documents/LedgerwickApp/data/journal.db",
  };
  const std::vector<fs::path> backups{
      "/home/ada/Library/Application Support/ledgerwick-desktop-shell/backups",
      "/home/ada/Documents/LedgerwickApp/backups",
  };
  EXPECT_EQ(p.legacy_database_candidates, databases);
  EXPECT_EQ(p.legacy_backup_candidates, backups);
}

// ---- helpers ----

TEST(AppPathsHelpers, ExpandUserOnlyExpandsALeadingTilde) {
  // The tilde counts only when it stands alone or comes directly before a slash, so ~other/x is
  // left as it is. "~/" keeps its trailing slash, and fs::path treats /home/ada/ and /home/ada as
  // different.
  const struct {
    const char* input;
    fs::path expected;
  } cases[] = {
      {"~", "/home/ada"},           {"~/", "/home/ada/"},         {"~/x/y", "/home/ada/x/y"},
      {"/abs/~/x", "/abs/~/x"},     {"rel/x", "rel/x"},           {"~other/x", "~other/x"},
      {"x~", "x~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(expand_user(c.input, "/home/ada"), c.expected);
  }
}

TEST(AppPathsHelpers, CorsOriginsAreTrimmedAndEmptyPiecesDropped) {
  // The defaults stand in for both an unset and an empty value.
  const std::vector<std::string> defaults{"http://127.0.0.1:5173", "http://localhost:5173"};
  const struct {
    const char* name;
    std::optional<std::string> value;
    std::vector<std::string> expected;
  } cases[] = {
      {"unset", std::nullopt, defaults},
      {"empty", "", defaults},
      {"padded pieces around an empty one", "  http://a:1 , , http://b:2  ", {"http://a:1", "http://b:2"}},
      {"single", "http://app.test", {"http://app.test"}},
      {"tabs trimmed, trailing comma", "\thttp://a:1\t,http://b:2,", {"http://a:1", "http://b:2"}},
      {"order kept", "http://z,http://a", {"http://z", "http://a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_cors_origins(c.value), c.expected);
  }
  // The same text sent through LW_CORS_ORIGINS shows that resolve_paths applies this parsing, and
  // the last check that it applies the defaults.
  EXPECT_EQ(resolve({{"LW_CORS_ORIGINS", "  http://a:1 , , http://b:2  "}}, platform("linux")).cors_origins,
            (std::vector<std::string>{"http://a:1", "http://b:2"}));
  EXPECT_EQ(resolve({}, platform("linux")).cors_origins, defaults);
}

TEST(AppPathsHelpers, DisplayPathResolvesLinksAndKeepsMissingTails) {
  testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "link");
  // journal.db does not exist, so the link before it is resolved and the name is appended
  // unchanged.
  EXPECT_EQ(display_path(root / "link" / "journal.db"), (root / "real" / "journal.db").string());
  // The missing folder is cancelled by the ".." after it, which leaves a path that does exist.
  EXPECT_EQ(display_path(root / "missing" / ".." / "real"), (root / "real").string());
  EXPECT_EQ(display_path("relative/file.db"), (fs::weakly_canonical(fs::current_path()) / "relative/file.db").string());
}

TEST(AppPathsHelpers, CreateFoldersMakesEveryFolderAndToleratesExistingOnes) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  // The database is placed outside the data folder, so its parent has to be created in its own
  // right. "deep" and "nested" also need their missing parents made.
  const AppPaths p = resolve({{"LW_DATA_DIR", (root / "data").string()},
                              {"LW_BACKUP_DIR", (root / "b" / "deep").string()},
                              {"LW_DB_PATH", (root / "db" / "nested" / "j.db").string()}},
                             platform("linux", root / "home"));
  create_folders(p);
  for (const fs::path& dir : {p.data_dir, p.backup_dir, p.import_dir, p.export_dir, p.log_dir,
                              p.database_path.parent_path()}) {
    SCOPED_TRACE(dir.string());
    EXPECT_TRUE(fs::is_directory(dir));
  }
  // Only the folder for the database is made; the file itself must not appear.
  EXPECT_FALSE(fs::exists(p.database_path));
  // A second call finds the folders already there and must not throw.
  EXPECT_NO_THROW(create_folders(p));
}

TEST(AppPathsHelpers, CreateFoldersFailsUnderAFile) {
  testing::TempDir tmp;
  // The temporary stream closes at the end of this statement, so the file exists before any path
  // is resolved. A regular file cannot hold a folder, so creating file/data has to fail with an
  // exception and not pass silently.
  std::ofstream(tmp.path() / "file") << "x";
  const AppPaths p = resolve({{"LW_DATA_DIR", (tmp.path() / "file" / "data").string()}},
                             platform("linux", tmp.path()));
  EXPECT_THROW(create_folders(p), fs::filesystem_error);
}

}  // namespace
}  // namespace lw
