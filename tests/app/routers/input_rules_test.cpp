// The input rules every route keeps: a user's mistake is never answered 5xx, nothing impossible is
// stored, a file that is not a statement is refused, and text matching follows Unicode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/test_server.hpp"

namespace lw::testing {
namespace {

using nlohmann::json;

constexpr const char* kStatementHead =
    "Account Statement for 777 (margin) since 3/1/24 through 3/8/24\n"
    "\n"
    "Cash Balance\n"
    "DATE,TIME,TYPE,REF #,DESCRIPTION,Misc Fees,Commissions & Fees,AMOUNT,BALANCE\n";

// Gives each test a new server with one account, and helpers that start from valid input, so that
// a case changes only the part it is about.
class InputRules : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO accounts (name) VALUES ('Main')");
    m_account = conn.last_insert_rowid();
  }

  // Opens a new connection for each call, so it reads what earlier requests have committed. A
  // missing value becomes -1, which no COUNT can return.
  int64_t scalar(const std::string& sql) { return m_server.db().connect().query_int(sql).value_or(-1); }

  // Builds a valid fill and lets the changes replace or add top-level keys: fill({{"account_id",
  // 0}}) differs from the valid body only in the account. The ticker is in lower case on purpose,
  // as a user might type it.
  json fill(json changes = json::object()) const {
    json body = {{"account_id", m_account}, {"ticker", "abc"}, {"execution_date", "2024-03-07"},
                 {"execution_time", "10:00"}, {"side", "Buy"}, {"shares", 100}, {"price", 10}};
    body.update(changes);
    return body;
  }

  // An HTTP error status is returned like any other, since several tests expect one.
  httplib::Result upload(const std::string& content, const std::string& filename = "statement.csv") {
    auto client = m_server.client();
    auto res = client.Post("/api/import/tos", httplib::MultipartFormDataItems{{"file", content, filename, "text/csv"}});
    if (!res) ADD_FAILURE() << "upload failed";
    return res;
  }

  // A trade opened by a typed fill; returns its id.
  int64_t open_trade() {
    auto res = m_server.post_json("/api/manual-executions", fill());
    EXPECT_EQ(res->status, 200) << res->body;
    // The highest id is the newest trade, which is the one just opened as long as nothing else
    // adds trades.
    return scalar("SELECT MAX(trade_id) FROM trades");
  }

  TestServer m_server;
  // Set by SetUp() and used by fill(), so a body built earlier would name account 0.
  int64_t m_account = 0;
};

// ---------------------------------------------------------------------------------------------
// Unknown ids and bad bodies

TEST_F(InputRules, UnknownIdsInBodiesAndPathsAnswer404WithAMessage) {
  // A real trade is needed so that the account or setup in the body is the only unknown id in the
  // cases under its path.
  const int64_t trade = open_trade();
  const int64_t fills_before = scalar("SELECT COUNT(*) FROM raw_executions");
  struct Case {
    const char* name;
    std::string method, path;
    json body;
    int status;
    const char* detail;
  };
  const std::string trade_path = "/api/trades/" + std::to_string(trade);
  // The edit case names fill 1, the one open_trade() has just stored as the first in a new
  // database. It therefore gets past the fill and fails on the account.
  const std::vector<Case> cases{
      {"fill on account 0", "POST", "/api/manual-executions", fill({{"account_id", 0}}), 404, "Account not found."},
      {"fill on account -1", "POST", "/api/manual-executions", fill({{"account_id", -1}}), 404, "Account not found."},
      {"fill on an unknown account", "POST", "/api/manual-executions", fill({{"account_id", 999}}), 404,
       "Account not found."},
      {"fill onto a trade, unknown account", "POST", trade_path + "/manual-executions", fill({{"account_id", 999}}), 404,
       "Account not found."},
      {"edit moves a fill to an unknown account", "PUT", "/api/raw-executions/1", fill({{"account_id", 999}}), 404,
       "Account not found."},
      {"classification with an unknown setup", "PUT", trade_path + "/classification", {{"setup_id", 999}}, 404,
       "Setup not found."},
      {"review save with an unknown setup", "PUT", "/api/review/trades/" + std::to_string(trade), {{"setup_id", 999}},
       404, "Setup not found."},
      {"scan of an unknown account", "POST", "/api/repair/manual-duplicates/scan?account_id=999", json(), 404,
       "Account not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null body stands for no body at all and is sent as empty text, not as the word null.
    auto res = m_server.send(c.method, c.path, c.body.is_null() ? "" : c.body.dump(), "application/json");
    expect_detail(res, c.status, c.detail);
  }
  // A 404 alone does not prove that nothing was written, so the tables are checked too: no fill
  // added, none moved to another account, no setup attached.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions"), fills_before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions WHERE account_id <> " + std::to_string(m_account)), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM trades WHERE setup_id IS NOT NULL"), 0);
}

TEST_F(InputRules, NoRouteAnswers5xxToUnknownIdsOrBadBodies) {
  // Makes id 1 lead to a stored trade and fill, so that bad bodies also get past the lookup of the
  // id and reach the code behind it.
  open_trade();
  // Every route of the routers, with each id in the path replaced.
  const std::vector<std::pair<std::string, std::string>> routes{
      {"DELETE", "/api/account-values/adjustments/{id}"},
      {"GET", "/api/account-values/adjustments?account_id={id}"},
      {"GET", "/api/account-values/limits?account_id={id}"},
      {"GET", "/api/account-values/summary?account_id={id}"},
      {"GET", "/api/calendar/month?year=2024&month=3&account_id={id}"},
      {"GET", "/api/dashboard/bootstrap?account_id={id}"},
      {"GET", "/api/reports/mistakes?account_id={id}"},
      {"GET", "/api/reports/mistakes/detail?mistake_id={id}"},
      {"GET", "/api/reports/setups?account_id={id}"},
      {"GET", "/api/reports/setups/detail?setup={id}"},
      {"GET", "/api/reports/symbols?account_id={id}"},
      {"GET", "/api/reports/symbols/{id}"},
      {"GET", "/api/review/trades?account_id={id}"},
      {"GET", "/api/trades?account_id={id}"},
      {"GET", "/api/trades/export.csv?account_id={id}"},
      {"GET", "/api/trades/{id}/assignments"},
      {"GET", "/api/trades/{id}/notes-log"},
      {"GET", "/api/trades/{id}/stops"},
      {"PATCH", "/api/trades/{id}/notes-log/{id}"},
      {"POST", "/api/account-values/adjustments"},
      {"POST", "/api/account-values/limits/{id}/preset/swing"},
      {"POST", "/api/lookups/accounts"},
      {"POST", "/api/lookups/mistakes"},
      {"POST", "/api/lookups/setups"},
      {"POST", "/api/manual-executions"},
      {"POST", "/api/repair/manual-duplicates/scan?account_id={id}"},
      {"POST", "/api/trades/{id}/manual-executions"},
      {"POST", "/api/trades/{id}/notes-log"},
      {"POST", "/api/trades/{id}/smart-stop"},
      {"POST", "/api/trades/{id}/stops"},
      {"PUT", "/api/account-values/limits/{id}"},
      {"PUT", "/api/account-values/settings/{id}"},
      {"PUT", "/api/account-values/throttle/{id}"},
      {"PUT", "/api/lookups/accounts/{id}"},
      {"PUT", "/api/lookups/mistakes/{id}"},
      {"PUT", "/api/lookups/setups/{id}"},
      {"PUT", "/api/raw-executions/{id}"},
      {"PUT", "/api/raw-executions/{id}/time"},
      {"PUT", "/api/review/trades/{id}"},
      {"PUT", "/api/trades/{id}/classification"},
      {"PUT", "/api/trades/{id}/mistakes"},
  };
  // Zero, a negative number and 999999 match no row, while 1 does for the data created above.
  const std::vector<std::string> ids{"0", "-1", "999999", "1"};
  // From no body through wrong types and text that is not JSON to unknown ids and extreme numbers.
  // 1e300 still fits a double, but shares times price, 1e300 * 1e300, does not; 1e400 does not fit
  // even by itself.
  const std::vector<std::string> bodies{
      "", "null", "{}", "[]", "not json", "{\"account_id\": 999999, \"setup_id\": 999999, \"mistake_ids\": [999999]}",
      fill({{"account_id", 999999}, {"setup_id", 999999}, {"target_trade_id", 999999}}).dump(),
      fill({{"shares", 1e300}, {"price", 1e300}, {"fees", 1e300}, {"amount", 1e300}}).dump(),
      "{\"shares\": 1e400, \"price\": 1e400, \"amount\": 1e400, \"starting_value\": 1e400, \"limit_value\": 1e400}",
  };
  // All combinations run against one server, so a request that is accepted changes the data the
  // later ones meet.
  for (const auto& [method, pattern] : routes) {
    for (const auto& id : ids) {
      std::string path = pattern;
      // Replaces each placeholder, since a path such as the one for a single note has two. The
      // loop ends because no id contains "{id}".
      for (size_t at; (at = path.find("{id}")) != std::string::npos;) path.replace(at, 4, id);
      // A GET is sent once with an empty body, as these routes take their input from the path and
      // query.
      for (const auto& body : (method == "GET" ? std::vector<std::string>{""} : bodies)) {
        SCOPED_TRACE(method + " " + path + " " + body);
        auto res = m_server.send(method, path, body, "application/json");
        // Any status below 500 will do, even a success. Which one is right for a given mistake is
        // left to the other tests.
        EXPECT_LT(res->status, 500) << res->body;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Nothing impossible is stored

TEST_F(InputRules, TypedFillsWithNumbersBeyondDoublesAreRefused) {
  // The trade and its fill exist, so the add-to-trade and edit routes cannot answer 404 for a
  // missing id and hide the check on the number.
  const int64_t trade = open_trade();
  const int64_t fill_id = scalar("SELECT MAX(raw_execution_id) FROM raw_executions");
  // JSON numbers such as 1e400 have no double form; the request layer refuses them (422) and the
  // service's own figure check (check_fill_figures, tested with the parsing helpers) backs it up.
  const std::vector<std::string> cases{"\"shares\":1e400", "\"price\":1e400", "\"fees\":1e400", "\"fees\":-1e400"};
  const std::vector<std::pair<std::string, std::string>> routes{
      {"POST", "/api/manual-executions"},
      {"POST", "/api/trades/" + std::to_string(trade) + "/manual-executions"},
      {"PUT", "/api/raw-executions/" + std::to_string(fill_id)},
  };
  for (const auto& field : cases) {
    for (const auto& [method, path] : routes) {
      SCOPED_TRACE(field + " " + method + " " + path);
      // The number is put into the finished text because a json value cannot hold 1e400. It goes
      // right after the opening brace, so the body starts {"shares":1e400, and the valid shares of
      // 100 follow later. The refusal must therefore come from reading the number and not from the
      // value that is left at the end.
      std::string body = fill().dump();
      body.insert(1, field + ",");
      auto res = m_server.send(method, path, body, "application/json");
      EXPECT_GE(res->status, 400) << res->body;
      EXPECT_LT(res->status, 500) << res->body;
    }
  }
  // Still the one fill from open_trade(), and with its first figures, so neither the POST routes
  // nor the edit let anything through.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions WHERE shares = 100 AND price = 10 AND fees = 0"), 1);
}

// One bad row must not spoil the file: the four impossible rows become warnings and the fifth is
// imported.
TEST_F(InputRules, StatementRowsWithImpossibleFiguresBecomeWarnings) {
  // 400 nines are far above the largest double, about 1.8e308, though each character is a proper
  // digit.
  const std::string huge(400, '9');
  const std::string text = std::string(kStatementHead) +
                           "3/7/24,07:30:00,TRD,=\"1\",BOT +" + huge + " HUGE @10,,,-10.00,0\n"
                           "3/7/24,07:31:00,TRD,=\"2\",BOT +0 ZERO @10,,,0.00,0\n"
                           "3/7/24,07:32:00,TRD,=\"3\",BOT +5 DEAR @" + huge + ",,,-10.00,0\n"
                           "3/7/24,07:33:00,TRD,=\"4\",BOT +5 FEEX @10," + huge + ",,-10.00,0\n"
                           "3/7/24,07:34:00,TRD,=\"5\",BOT +5 GOOD @10,,,-50.00,0\n"
                           ",,,,TOTAL,,,,\n";
  auto res = upload(text);
  ASSERT_EQ(res->status, 200) << res->body;
  const json answer = json_of(res);
  EXPECT_EQ(answer["parsed_raw_executions"], 1);
  EXPECT_EQ(answer["inserted_raw_executions"], 1);
  const std::vector<std::pair<int, const char*>> expected{
      {5, "Shares must be a finite number greater than 0."},
      {6, "Shares must be a finite number greater than 0."},
      {7, "Price must be a finite number of at least 0."},
      {8, "Fees must be a finite number."},
  };
  // Stops here on a wrong count, because the loop reads a warning for each expected entry.
  ASSERT_EQ(answer["warnings"].size(), expected.size()) << answer["warnings"].dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string warning = answer["warnings"][i];
    SCOPED_TRACE(warning);
    // rfind with position 0 can match only at the start, so this is a test for the beginning of
    // the warning. The row's own text in the middle is not compared.
    EXPECT_EQ(warning.rfind("Could not parse row " + std::to_string(expected[i].first) + ": [", 0), 0u);
    EXPECT_TRUE(warning.ends_with(std::string("]. Error: ") + expected[i].second));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions"), 1);
  // The limit of 1e300 also catches an infinity, should one have been stored.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM raw_executions WHERE NOT (shares > 0 AND shares < 1e300 AND price < 1e300)"), 0);
}

// ---------------------------------------------------------------------------------------------
// A file that is not a statement

TEST_F(InputRules, FilesThatAreNoStatementAreRefusedAndLeaveNoTrace) {
  // Real statement text in the wrong encoding: a two-byte mark, then each character followed by a
  // zero byte. It looks right in an editor but matches none of the expected lines byte by byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string(kStatementHead)) {
    utf16 += c;
    utf16 += '\0';
  }
  // The random bytes contain a zero, so their length of 25 is given explicitly; without it the
  // string would end there and the rest would not be sent.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"empty file", ""},
      {"random bytes", std::string("\x89PNG\r\n\x1a\n\x00\x01\xfe\xff garbage,1,2\n", 25)},
      {"a plain CSV", "a,b,c\n1,2,3\n"},
      {"UTF-16", utf16},
  };
  const int64_t accounts_before = scalar("SELECT COUNT(*) FROM accounts");
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    // All cases give the same message, whatever is wrong with the content.
    expect_detail(upload(content, "not-a-statement.csv"), 400, "This file is not a thinkorswim account statement.");
  }
  // The check has to come before the account is created and the file is saved, and these two lines
  // show that neither happened.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts"), accounts_before);
  EXPECT_FALSE(std::filesystem::exists(m_server.paths().import_dir / "not-a-statement.csv"));
}

// The counterpart of the refusals above: a proper statement without trades is accepted with 200
// and zero rows, and its account is still named.
TEST_F(InputRules, AStatementWithAnEmptyCashSectionImportsNothing) {
  // Opened as binary, so the bytes reach the server exactly as they are in the fixture.
  std::ifstream in(std::string(LW_SOURCE_DIR) + "/tests/fixtures/tos/empty_cash_section.csv", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A fixture that cannot be found reads as empty, and the upload would then fail as an empty file
  // and hide the real cause.
  ASSERT_FALSE(bytes.str().empty());
  auto res = upload(bytes.str());
  ASSERT_EQ(res->status, 200) << res->body;
  const json answer = json_of(res);
  EXPECT_EQ(answer["account_name"], "55501 (margin)");
  EXPECT_EQ(answer["parsed_raw_executions"], 0);
  EXPECT_EQ(answer["inserted_raw_executions"], 0);
}

TEST_F(InputRules, UploadNamesTooLongForTheFileSystemAreShortened) {
  const std::string text = std::string(kStatementHead) + "3/7/24,07:30:00,TRD,=\"1\",BOT +5 ABC @10,,,-50.00,0\n";
  // 304 characters with the extension, more than the 255 bytes that common file systems allow for
  // one name.
  const std::string name = std::string(300, 'n') + ".csv";
  auto res = upload(text, name);
  ASSERT_EQ(res->status, 200) << res->body;
  // The stored name has 200 characters: 196 from the start of the name and the four of ".csv", so
  // the extension survives the cut.
  EXPECT_TRUE(std::filesystem::exists(m_server.paths().import_dir / (std::string(196, 'n') + ".csv")));
}

TEST_F(InputRules, AnUploadNeverWritesThroughASymbolicLink) {
  namespace fs = std::filesystem;
  // The target lies beside the import folder, not in it, and is written and closed before the link
  // is made.
  const fs::path outside = m_server.data_dir() / "outside.txt";
  { std::ofstream(outside) << "keep"; }
  // Needed for the link below, which cannot be created in a folder that is not there. If the
  // folder exists already, this does nothing.
  fs::create_directories(m_server.paths().import_dir);
  fs::create_symlink(outside, m_server.paths().import_dir / "statement.csv");

  const std::string text = std::string(kStatementHead) + "3/7/24,07:30:00,TRD,=\"1\",BOT +5 ABC @10,,,-50.00,0\n";
  ASSERT_EQ(upload(text, "statement.csv")->status, 200);
  // Read by its own path and not through the link. Had the upload followed the link, the first
  // word would be "Account" and not "keep".
  std::ifstream in(outside);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  // is_symlink looks at the entry itself and not at its target, so this shows that the link is
  // gone from that name.
  EXPECT_FALSE(fs::is_symlink(m_server.paths().import_dir / "statement.csv"));
}

// ---------------------------------------------------------------------------------------------
// Unicode letter case

TEST_F(InputRules, LetterCaseRulesHoldForEveryLetter) {
  {
    auto conn = m_server.db().connect();
    // Clears whatever the table holds at the start, so that the list has just the four names
    // below.
    conn.execute("DELETE FROM mistakes");
    for (const char* name : {"Öz", "éa", "öa", "Éb"}) conn.execute("INSERT INTO mistakes (name) VALUES (?)", name);
  }
  json names = json::array();
  for (const auto& row : json_of(m_server.get("/api/lookups/mistakes"))) names.push_back(row["name"]);
  // Names are ordered by letter with case ignored. Plain byte order would put both capitals first:
  // Éb, Öz, éa, öa.
  EXPECT_EQ(names, json({"éa", "Éb", "öa", "Öz"}));

  auto res = m_server.post_json("/api/manual-executions", fill({{"ticker", "éxa"}}));
  ASSERT_EQ(res->status, 200) << res->body;
  // %C3%A9 is é in UTF-8. The ticker is stored in capitals and the filter is raised in the same
  // way, so the lower-case query finds ÉXA.
  EXPECT_EQ(json_of(m_server.get("/api/trades?ticker=%C3%A9xa"))[0]["ticker"], "ÉXA");

  // The report filter on a setup name ignores letter case beyond ASCII.
  ASSERT_EQ(m_server.post_json("/api/manual-executions", fill({{"ticker", "éxa"}, {"side", "Sell"},
                                                                {"execution_time", "11:00"}, {"price", 12}}))->status,
            200);
  // Buying and then selling 100 ÉXA shares has closed that trade, which the lookup by status below
  // relies on.
  int64_t setup = 0;
  {
    auto conn = m_server.db().connect();
    conn.execute("INSERT INTO setups (name) VALUES ('Rückkehr')");
    setup = conn.last_insert_rowid();
  }
  // Only one trade is closed by now, so MAX merely picks it.
  const int64_t trade = scalar("SELECT MAX(trade_id) FROM trades WHERE status = 'Closed'");
  ASSERT_EQ(m_server.put_json("/api/trades/" + std::to_string(trade) + "/classification", {{"setup_id", setup}})->status,
            200);
  // %C3%9C is Ü, so the filter reads RÜCKKEHR. A match that folds only ASCII letters would keep Ü
  // and ü apart and find nothing.
  const json report = json_of(m_server.get("/api/reports/setups?setup=R%C3%9CCKKEHR"));
  ASSERT_EQ(report["setups"].size(), 1u) << report.dump();
  // The report gives the name as it was stored, not as the filter spelled it.
  EXPECT_EQ(report["setups"][0]["setup"], "Rückkehr");
}

}  // namespace
}  // namespace lw::testing
