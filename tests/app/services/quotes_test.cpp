#include "app/services/quotes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/temp_dir.hpp"

namespace {

class QuotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_db.emplace((m_dir.path() / "journal.db").string());
    lw::db::init_db(*m_db);
    lw::db::execute(*m_db, "INSERT INTO accounts (name) VALUES ('Main')");
  }

  const lw::db::Database& db() const { return *m_db; }

  void add_quote(const std::string& ticker, double price, const std::string& updated_at = "2024-03-07T10:00:00") {
    lw::db::execute(db(), "INSERT INTO quotes (ticker, price, price_datetime, updated_at) VALUES (?, ?, ?, ?)", ticker,
                    price, "2024-03-07T09:59:00-05:00", updated_at);
  }
  void add_trade(const std::string& ticker, const std::string& status) {
    lw::db::execute(db(),
                    "INSERT INTO trades (account_id, ticker, direction, open_datetime, status) "
                    "VALUES (1, ?, 'Long', '2024-03-07T10:00:00', ?)",
                    ticker, status);
  }

  static std::vector<std::string> tickers_of(const std::vector<lw::quotes::CachedQuote>& quotes) {
    std::vector<std::string> out;
    for (const auto& q : quotes) out.push_back(q.ticker);
    return out;
  }

 private:
  lw::testing::TempDir m_dir;
  std::optional<lw::db::Database> m_db;
};

TEST_F(QuotesTest, OpenTradeTickersAreDistinctUpperCasedAndSorted) {
  add_trade("MSFT", "Open");
  add_trade("aapl", "Open");
  add_trade("AAPL", "Open");
  add_trade("ZZZ", "Closed");
  add_trade("QQQ", "Review");
  EXPECT_EQ(lw::quotes::get_open_trade_tickers(db()), (std::vector<std::string>{"AAPL", "MSFT"}));
}

TEST_F(QuotesTest, CachedQuotesFilterByUpperCasedTickers) {
  add_quote("MSFT", 400);
  add_quote("AAPL", 180.5);
  add_quote("NVDA", 900);

  EXPECT_EQ(tickers_of(lw::quotes::get_cached_quotes(db())), (std::vector<std::string>{"AAPL", "MSFT", "NVDA"}));

  const auto aapl = lw::quotes::get_cached_quotes(db(), {"aapl"});
  ASSERT_EQ(aapl.size(), 1u);
  EXPECT_EQ(aapl[0].ticker, "AAPL");
  EXPECT_DOUBLE_EQ(aapl[0].price, 180.5);
  EXPECT_EQ(aapl[0].price_datetime, "2024-03-07T09:59:00-05:00");
  EXPECT_EQ(aapl[0].source, "yfinance");
  EXPECT_EQ(aapl[0].updated_at, "2024-03-07T10:00:00");

  EXPECT_EQ(tickers_of(lw::quotes::get_cached_quotes(db(), {"nvda", "AAPL", "XYZ"})),
            (std::vector<std::string>{"AAPL", "NVDA"}));
  // Given tickers are upper-cased, not trimmed.
  EXPECT_TRUE(lw::quotes::get_cached_quotes(db(), {" aapl"}).empty());
}

TEST_F(QuotesTest, ALongTickerListIsOneStatement) {
  add_quote("T5000", 1);
  std::vector<std::string> wanted;
  for (int i = 0; i < 40000; ++i) wanted.push_back("t" + std::to_string(i));
  EXPECT_EQ(tickers_of(lw::quotes::get_cached_quotes(db(), wanted)), (std::vector<std::string>{"T5000"}));
}

TEST_F(QuotesTest, QuoteMapKeysAreUpperCaseWhateverWasStored) {
  add_quote("msft", 400, "2024-03-07T11:00:00");
  add_quote("AAPL", 180.5);
  const auto map = lw::quotes::get_cached_quote_map(db());
  ASSERT_EQ(map.size(), 2u);
  ASSERT_TRUE(map.count("MSFT"));
  EXPECT_FALSE(map.count("msft"));
  EXPECT_DOUBLE_EQ(map.at("MSFT").price, 400);
  EXPECT_EQ(map.at("MSFT").updated_at, "2024-03-07T11:00:00");
  EXPECT_DOUBLE_EQ(map.at("AAPL").price, 180.5);
}

}  // namespace
