/*
 * Checks the playbook service: the rules kept for each setup, the answers a trade gives to them,
 * and the adherence figure worked out from those answers. The fixture prepares one trade assigned
 * to one setup, and the tests add rules to that setup, answer them for the trade and read the
 * checklist back. What a checklist shows follows the trade's present setup and the rules active at
 * that moment, while stored answers remain in their table. Many tests therefore compare the
 * checklist with a direct count of the stored rows.
 */
#include "app/services/playbook.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/database.hpp"
#include "support/journal.hpp"

namespace lw::testing {
namespace {

using schemas::PlaybookRuleUpdate;
using schemas::RuleCheckIn;

// Starts each test with a trade that belongs to the Breakout setup and with no rules, so the rule
// ids and counts come from the test alone.
class PlaybookTest : public JournalTest {
 protected:
  // The order matters: the base class prepares the journal first, the rebuild turns the fill into
  // a trade, and only then is there a row to take an id from and to assign the setup to.
  void SetUp() override {
    JournalTest::SetUp();
    m_setup = setup_id("Breakout");
    add_fill("2024-03-04T10:00:00", "Buy", 100, 10);
    rebuild();
    m_trade = trade_ids().front();
    conn().execute("UPDATE trades SET setup_id = ? WHERE trade_id = ?", m_setup, m_trade);
  }

  // Leaves out the sort order, so rules made in sequence are placed one after another, and a test
  // may index the checklist in the order it created them.
  int64_t rule(const std::string& text, const std::string& kind = "entry") {
    return playbook::create_rule(db(), m_setup, text, kind).rule_id;
  }

  std::vector<int64_t> ids_of(const std::vector<schemas::PlaybookRuleRow>& rules) {
    std::vector<int64_t> ids;
    for (const auto& r : rules) ids.push_back(r.rule_id);
    return ids;
  }

  int64_t m_setup = 0;
  int64_t m_trade = 0;
};

TEST(PlaybookAdherence, FollowedShareOfAssessedAnswers) {
  struct Case {
    const char* name;
    std::vector<std::optional<int64_t>> followed;
    std::optional<double> expected;
  };
  // Only 0 and 1 count, both above and below the division line. Thus {1, 1, 0, null} gives 2/3,
  // and {1, 5, -1} gives 1/1 because 5 and -1 are dropped, not taken as followed or broken. With
  // nothing left to divide by, the result is null, which differs from the 0 of a trade that broke
  // every rule.
  const std::vector<Case> cases = {
      {"nothing answered", {}, std::nullopt},
      {"none assessed is not graded, not 0", {std::nullopt, std::nullopt}, std::nullopt},
      {"all broken", {0, 0}, 0.0},
      {"two of three assessed followed", {1, 1, 0, std::nullopt}, 2.0 / 3.0},
      {"values other than 0 and 1 are not graded", {1, 5, -1}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(playbook::adherence_for_checks(c.followed), c.expected);
  }
}

TEST_F(PlaybookTest, KindsAreTrimmedAndLowerCasedOrRefused) {
  struct Case {
    const char* given;
    const char* stored;  // "" when refused
  };
  // A kind must match a whole word after trimming and lower-casing, so "exits" is refused. An
  // empty kind is refused too and does not fall back to entry, which is used only when the
  // argument is left out.
  const std::vector<Case> cases = {
      {" EXIT ", "exit"}, {"Stop", "stop"}, {"target", "target"}, {"exits", ""}, {"", ""}, {"risk ", "risk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    if (*c.stored) {
      EXPECT_EQ(playbook::create_rule(db(), m_setup, "Rule", c.given).rule_type, c.stored);
    } else {
      EXPECT_EQ(request_error_of([&] { playbook::create_rule(db(), m_setup, "Rule", c.given); }),
                "rule_type must be one of entry, exit, other, risk, stop, target.");
    }
  }
}

TEST_F(PlaybookTest, CreatingChecksTextKindAndSetupInThatOrder) {
  // Each call drops one problem from the call before it: first the text, kind and setup are all
  // wrong, then the kind and setup, then the setup alone. The message shows which check came
  // first.
  EXPECT_EQ(request_error_of([&] { playbook::create_rule(db(), 999, "  ", "bogus"); }), "Rule text cannot be blank.");
  EXPECT_EQ(request_error_of([&] { playbook::create_rule(db(), 999, "x", "bogus"); }),
            "rule_type must be one of entry, exit, other, risk, stop, target.");
  EXPECT_EQ(request_error_of([&] { playbook::create_rule(db(), 999, "x"); }), "Setup not found.");
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM playbook_rules"), 0);

  const auto created = playbook::create_rule(db(), m_setup, "  Wait for the close  ");
  EXPECT_EQ(created.rule_text, "Wait for the close");
  EXPECT_EQ(created.rule_type, "entry");
  EXPECT_EQ(created.sort_order, 0);
  EXPECT_EQ(created.is_active, 1);
  EXPECT_EQ(created.setup_id, m_setup);
}

TEST_F(PlaybookTest, SortOrderDefaultsAfterEveryRuleActiveOrNot) {
  playbook::create_rule(db(), m_setup, "a", "entry", 0);
  playbook::create_rule(db(), m_setup, "b", "entry", 1);
  // The next order is the highest one plus 1, here 5 + 1 = 6, even though that rule is
  // deactivated. Counting the rules would give 3, and looking only at the active ones would give
  // 2.
  const int64_t five = playbook::create_rule(db(), m_setup, "c", "entry", 5).rule_id;
  playbook::deactivate_rule(db(), five);
  EXPECT_EQ(playbook::create_rule(db(), m_setup, "d").sort_order, 6);
  // Another setup's rules do not count.
  EXPECT_EQ(playbook::create_rule(db(), setup_id("Pullback"), "e").sort_order, 0);
}

TEST_F(PlaybookTest, ListingOrdersBySortOrderThenIdAndHidesInactive) {
  // Created first but sorted last, so the order of creation alone cannot pass. The next two share
  // order 1, and there the lower id goes first.
  const int64_t late = playbook::create_rule(db(), m_setup, "late", "entry", 9).rule_id;
  const int64_t first = playbook::create_rule(db(), m_setup, "first", "entry", 1).rule_id;
  const int64_t tie = playbook::create_rule(db(), m_setup, "tie", "entry", 1).rule_id;
  playbook::deactivate_rule(db(), first);

  EXPECT_EQ(ids_of(playbook::list_rules(db(), m_setup)), (std::vector<int64_t>{tie, late}));
  EXPECT_EQ(ids_of(playbook::list_rules(db(), m_setup, true)), (std::vector<int64_t>{first, tie, late}));
  // Listing for an unknown setup gives an empty list, whereas creating a rule for one is an error.
  EXPECT_TRUE(playbook::list_rules(db(), 999).empty());
}

TEST_F(PlaybookTest, UpdatingChangesOnlyGivenFields) {
  const int64_t id = rule("Buy the break");
  PlaybookRuleUpdate nothing;
  const auto same = playbook::update_rule(db(), id, nothing);
  EXPECT_EQ(same.rule_text, "Buy the break");

  PlaybookRuleUpdate change;
  change.rule_type = " RISK";
  change.sort_order = 4;
  // Any active flag other than 0 should read as on: the 7 comes back as 1.
  change.is_active = 7;
  const auto changed = playbook::update_rule(db(), id, change);
  EXPECT_EQ(changed.rule_text, "Buy the break");
  EXPECT_EQ(changed.rule_type, "risk");
  EXPECT_EQ(changed.sort_order, 4);
  EXPECT_EQ(changed.is_active, 1);

  PlaybookRuleUpdate blank;
  blank.rule_text = " ";
  EXPECT_EQ(request_error_of([&] { playbook::update_rule(db(), id, blank); }), "Rule text cannot be blank.");
  // An update without fields still needs an existing rule, so the lookup cannot be skipped when
  // there is nothing to change.
  EXPECT_EQ(request_error_of([&] { playbook::update_rule(db(), 999, nothing); }), "Rule not found.");
  EXPECT_EQ(request_error_of([&] { playbook::update_rule(db(), 999, change); }), "Rule not found.");
  EXPECT_EQ(request_error_of([&] { playbook::deactivate_rule(db(), 999); }), "Rule not found.");

  // Deactivating twice answers the rule both times.
  EXPECT_EQ(playbook::deactivate_rule(db(), id).is_active, 0);
  EXPECT_EQ(playbook::deactivate_rule(db(), id).is_active, 0);
}

TEST_F(PlaybookTest, ChecklistShowsActiveRulesOfTheCurrentSetupWithAnswers) {
  const int64_t a = rule("a");
  const int64_t b = rule("b");
  const int64_t c = rule("c");
  const int64_t d = rule("d");
  // Two followed, one broken and one not assessed give an adherence of 2/3, since the null answer
  // to d is left out of the total.
  playbook::set_trade_rule_checks(db(), m_trade, {{a, 1, "ok"}, {b, 1, {}}, {c, 0, "late"}, {d, {}, {}}});

  auto list = playbook::trade_checklist(db(), m_trade);
  EXPECT_EQ(list.setup_id, m_setup);
  EXPECT_EQ(list.setup_name, "Breakout");
  ASSERT_EQ(list.rules.size(), 4u);
  EXPECT_EQ(list.rules[0].note, "ok");
  EXPECT_EQ(list.rules[2].followed, 0);
  EXPECT_EQ(list.rules[3].followed, std::nullopt);
  ASSERT_TRUE(list.adherence);
  EXPECT_DOUBLE_EQ(*list.adherence, 2.0 / 3.0);

  // A deactivated rule leaves the checklist and its answer stops counting; reactivated, both return.
  playbook::deactivate_rule(db(), c);
  list = playbook::trade_checklist(db(), m_trade);
  EXPECT_EQ(list.rules.size(), 3u);
  // Without the broken rule c the two followed answers are all that is graded, so 2/2 gives 1.
  EXPECT_EQ(list.adherence, 1.0);
  PlaybookRuleUpdate on;
  on.is_active = 1;
  playbook::update_rule(db(), c, on);
  EXPECT_EQ(playbook::trade_checklist(db(), m_trade).rules[2].note, "late");

  // Another setup: its own (empty) rule list; the old answers stay stored.
  conn().execute("UPDATE trades SET setup_id = ? WHERE trade_id = ?", setup_id("Pullback"), m_trade);
  list = playbook::trade_checklist(db(), m_trade);
  EXPECT_TRUE(list.rules.empty());
  EXPECT_EQ(list.adherence, std::nullopt);
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM trade_rule_checks WHERE trade_id = ?", m_trade), 4);

  // A trade without a setup has a valid but empty checklist with no setup name, not an error.
  conn().execute("UPDATE trades SET setup_id = NULL WHERE trade_id = ?", m_trade);
  list = playbook::trade_checklist(db(), m_trade);
  EXPECT_EQ(list.setup_id, std::nullopt);
  EXPECT_EQ(list.setup_name, std::nullopt);
  EXPECT_TRUE(list.rules.empty());
}

TEST_F(PlaybookTest, SavingAnswersNormalisesAndKeepsUnnamedRules) {
  std::vector<int64_t> ids;
  for (const char* text : {"a", "b", "c", "d", "e"}) ids.push_back(rule(text));
  // Only the first three rules are answered here, so the second call can change one answer, add
  // one and leave two untouched.
  playbook::set_trade_rule_checks(db(), m_trade, {{ids[0], 1, "x"}, {ids[1], 0, {}}, {ids[2], 1, {}}});

  // followed 5 stores 1, null after 1 stores null, a missing note clears the stored one.
  auto list = playbook::set_trade_rule_checks(db(), m_trade, {{ids[0], {}, {}}, {ids[3], 5, {}}});
  EXPECT_EQ(list.rules[0].followed, std::nullopt);
  EXPECT_EQ(list.rules[0].note, std::nullopt);
  EXPECT_EQ(list.rules[1].followed, 0);
  EXPECT_EQ(list.rules[2].followed, 1);
  EXPECT_EQ(list.rules[3].followed, 1);
  // The fifth rule was never answered, so it is listed with a null although it has no stored row.
  // The first rule looks the same in the list but does keep its row, which is why the count below
  // is 4.
  EXPECT_EQ(list.rules[4].followed, std::nullopt);
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM trade_rule_checks WHERE trade_id = ?", m_trade), 4);
  const auto stamp = conn().query_text("SELECT updated_at FROM trade_rule_checks WHERE rule_id = ?", ids[3]);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size(), 19u);
  EXPECT_EQ((*stamp)[10], 'T');
}

TEST_F(PlaybookTest, AnswersToUnknownTradesOrRulesStoreNothing) {
  const int64_t a = rule("a");
  EXPECT_EQ(request_error_of([&] { playbook::trade_checklist(db(), 999); }), "Trade not found.");
  EXPECT_EQ(request_error_of([&] { playbook::set_trade_rule_checks(db(), 999, {{a, 1, {}}}); }), "Trade not found.");
  // The valid answer comes before the unknown rule, so the empty table afterwards shows that one
  // bad entry rejects the whole batch.
  EXPECT_EQ(request_error_of([&] { playbook::set_trade_rule_checks(db(), m_trade, {{a, 1, {}}, {999, 1, {}}}); }),
            "Rule not found.");
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM trade_rule_checks"), 0);

  // An answer for another setup's rule is stored but not shown.
  const int64_t other = playbook::create_rule(db(), setup_id("Pullback"), "other").rule_id;
  const auto list = playbook::set_trade_rule_checks(db(), m_trade, {{other, 1, {}}});
  // The one rule listed is a, from the trade's own setup and still unanswered. The followed answer
  // to the other setup's rule does not count, so adherence stays null instead of 1.
  EXPECT_EQ(list.rules.size(), 1u);
  EXPECT_EQ(list.adherence, std::nullopt);
  EXPECT_EQ(conn().query_int("SELECT COUNT(*) FROM trade_rule_checks WHERE rule_id = ?", other), 1);
}

}  // namespace
}  // namespace lw::testing
