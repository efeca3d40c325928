/*
 * Checks the JSON text that JsonWriter builds, from single strings and numbers up to nested
 * records, and then the paged output of JsonSpool. Small values go through append_json_string or
 * to_json_text and are compared with literal text; larger ones are driven call by call through a
 * writer whose take() hands over the result. The spool tests run a writer and a spool together:
 * the spool pulls text out of the writer between items, and take(w) joins those pages with
 * whatever the writer still holds.
 */
#include "app/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/json_record.hpp"
#include "app/json_spool.hpp"

namespace lw {
namespace json_writer_test {

struct Leg {
  double price = 0;
  std::optional<int64_t> shares;
};
LW_JSON_RECORD(Leg, price, shares)

// Members declared in one order and listed in another: the listed order is the JSON order.
struct Card {
  std::string zeta;
  int64_t alpha = 0;
  std::optional<std::string> note;
  std::vector<Leg> legs;
  std::optional<Leg> best;
  // Two routes lead to null here: an empty element and a number that is not finite.
  std::vector<std::optional<double>> marks;
  bool done = false;
};
LW_JSON_RECORD(Card, zeta, alpha, note, legs, best, marks, done)

namespace {

std::string str(std::string_view v) {
  std::string out;
  append_json_string(out, v);
  return out;
}

// An ill-formed sequence gives one U+FFFD (bytes EF BF BD) per byte, not one per sequence: the
// truncated E2 82 gives two, the surrogate ED A0 80 three, F4 90 80 80 four.
TEST(JsonWriterTest, StringEscaping) {
  // The input is a std::string because one case holds a zero byte and needs its explicit length of
  // 4. A literal such as "a\x80" "b" is split because a hex escape swallows the hex digits after
  // it, and b is one.
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"short escapes", "a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {"other control chars as \\u00XX", std::string("\x01\x1f\x00z", 4), R"("\u0001\u001f\u0000z")"},
      {"DEL and slash pass through", "\x7f/", "\"\x7f/\""},
      {"valid two-byte kept", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"valid three-byte kept", "\xE2\x82\xAC 5", "\"\xE2\x82\xAC 5\""},
      {"valid four-byte kept", "\xF0\x9F\x93\x88", "\"\xF0\x9F\x93\x88\""},
      {"lone continuation byte", "a\x80" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"latin-1 byte", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
      {"truncated sequence at end", "x\xE2\x82", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong encoding", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"UTF-16 surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"invalid byte then escape", "\xFF\"", "\"\xEF\xBF\xBD\\\"\""},
  };
  // The parse at the end of the loop has exceptions turned off, so unparsable text comes back as a
  // discarded value and the remaining cases still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = str(c.input);
    EXPECT_EQ(out, c.expected);
    // Whatever went in, the text is valid JSON.
    EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded()) << out;
  }
}

TEST(JsonWriterTest, EscapedStringsReadBackToTheInput) {
  std::string all;
  for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88";
  EXPECT_EQ(nlohmann::json::parse(str(all)).get<std::string>(), all);
}

// A finite double keeps a point or an exponent, so 100.0 does not turn into the integer 100. The
// sum 0.1 + 0.2 needs 17 digits to read back as the same double. NaN and the infinities have no
// JSON form and become null.
TEST(JsonWriterTest, NumbersUseShortestFormWithAPoint) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},
      {1e+16, "1e+16"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(to_json_text(c.value), c.expected);
  }
  // This is -(2^53 + 1), which a double cannot hold, so the exact digits show that integers are
  // not converted to floating point.
  EXPECT_EQ(to_json_text(int64_t{-9007199254740993}), "-9007199254740993");
  EXPECT_EQ(to_json_text(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_json_text(true), "true");
}

TEST(JsonWriterTest, ContainersPlaceCommasAndKeys) {
  JsonWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("b\"");
  w.begin_object();
  w.end_object();
  w.key("c");
  w.begin_array();
  w.integer(1);
  w.null();
  w.begin_array();
  w.string("x");
  w.end_array();
  // Raw text counts as one array element: a comma goes before it, and its own content is left as
  // it is.
  w.raw(R"({"k":[1,2]})");
  w.end_array();
  w.key("d");
  w.number(std::nan(""));
  w.end_object();
  EXPECT_EQ(w.take(), R"({"a":[],"b\"":{},"c":[1,null,["x"],{"k":[1,2]}],"d":null})");
}

// An absent optional is written as null, not dropped, so a Card has the same seven keys whatever
// it holds.
TEST(JsonWriterTest, RecordKeysFollowTheDeclaredOrder) {
  Card card;
  card.zeta = "z";
  card.alpha = 7;
  card.legs = {Leg{10.0, 100}, Leg{9.5, std::nullopt}};
  card.best = Leg{10.25, 5};
  card.marks = {1.0, std::nullopt, std::numeric_limits<double>::infinity()};
  card.done = true;
  EXPECT_EQ(to_json_text(card),
            R"({"zeta":"z","alpha":7,"note":null,"legs":[{"price":10.0,"shares":100},)"
            R"({"price":9.5,"shares":null}],"best":{"price":10.25,"shares":5},"marks":[1.0,null,null],"done":true})");

  Card empty;
  EXPECT_EQ(to_json_text(empty), R"({"zeta":"","alpha":0,"note":null,"legs":[],"best":null,"marks":[],"done":false})");
  EXPECT_EQ(to_json_text(std::vector<Card>{}), "[]");
}

TEST(JsonWriterTest, PlaceholderTakesAValueWrittenLaterAsIfWrittenInPlace) {
  // A value known only after the items that follow it, shorter or longer than the room kept.
  for (const std::string& value : std::vector<std::string>{"7", R"({"n":2,"mean":1.5})", std::string(40, '1')}) {
    JsonWriter w;
    w.begin_object();
    w.key("head");
    w.boolean(true);
    w.key("total");
    // The room counts as a written value, so the next key gets its comma. The trial values are 1,
    // 18 and 40 characters long against 16 reserved, and neither padding nor a cut may show in the
    // result.
    const size_t at = w.placeholder(16);
    w.key("items");
    w.begin_array();
    w.integer(1);
    w.integer(2);
    w.end_array();
    w.end_object();
    w.fill_placeholder(at, 16, value);
    EXPECT_EQ(w.take(), R"({"head":true,"total":)" + value + R"(,"items":[1,2]})");
  }
}

TEST(JsonWriterTest, MapsSortKeysAndOrderedObjectsKeepThem) {
  const std::map<std::string, int> counts{{"b", 2}, {"a", 1}};
  EXPECT_EQ(to_json_text(counts), R"({"a":1,"b":2})");
  OrderedObject<std::optional<double>> obj;
  obj.members = {{"z", 1.5}, {"a", std::nullopt}};
  EXPECT_EQ(to_json_text(obj), R"({"z":1.5,"a":null})");
}

// A spool takes the writer's text over in pages between items; what it hands over must be the
// same text, byte for byte, whatever the sizes: nothing, less than a step, about one step, several
// steps with containers open across them, and an item that alone passes a step.
TEST(JsonSpoolTest, GivesTheSameTextAsThePlainWriter) {
  const size_t step = JsonSpool::kStep;
  struct Case {
    const char* name;
    size_t cards;
    size_t note_bytes;
  };
  // In the third case the note is 64 bytes short of a step, and the other fields carry the text
  // just past it.
  const std::vector<Case> cases{
      {"empty list", 0, 0},
      {"under one step", 10, 100},
      {"about one step", 1, step - 64},
      {"several steps", 3000, 1500},
      {"one item over a step", 2, 3 * step},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Card> cards;
    for (size_t i = 0; i < c.cards; ++i) {
      Card card;
      card.zeta = "card " + std::to_string(i);
      card.alpha = static_cast<int64_t>(i);
      // The letter changes from card to card, so pages that are swapped or repeated would alter
      // the text.
      card.note = std::string(c.note_bytes, static_cast<char>('a' + i % 26));
      card.legs = {Leg{10.5 + static_cast<double>(i), 100}};
      cards.push_back(std::move(card));
    }
    JsonWriter plain;
    plain.begin_object();
    plain.key("cards");
    write_json(plain, cards);
    plain.key("done");
    plain.boolean(true);
    plain.end_object();

    JsonWriter w;
    JsonSpool spool;
    w.begin_object();
    w.key("cards");
    write_json_spooled(w, spool, cards);
    w.key("done");
    w.boolean(true);
    w.end_object();
    EXPECT_EQ(spool.take(w), plain.take());
    EXPECT_TRUE(w.buffer().empty());
  }
}

// The writer's string never holds much more than a step, however much is written; a spool
// dropped before take() gives its pages back (under the sanitizers a leak or a double unmap
// shows).
TEST(JsonSpoolTest, WriterHoldsAboutOneStep) {
  JsonWriter w;
  JsonSpool spool;
  w.begin_array();
  for (int i = 0; i < 5000; ++i) {
    // An item is a little over 1000 bytes, so the loop writes about 5 MB in total. The size is
    // checked after drain(), since a single write may briefly pass the step.
    write_json(w, std::vector<std::string>{std::string(1000, 'x')});
    spool.drain(w);
    ASSERT_LT(w.buffer().size(), JsonSpool::kStep);
  }
}

}  // namespace
}  // namespace json_writer_test
}  // namespace lw
