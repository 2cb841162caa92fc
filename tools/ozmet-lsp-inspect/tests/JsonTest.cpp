/*
 * Pins the exact bytes that appendJsonString and JsonWriter add to a string owned by the caller.
 * The string tests compare tables of inputs with their quoted forms, first for plain text and
 * control characters, then for UTF-8. The writer test makes one long run of nested calls, giving a
 * key before each value inside an object, and compares the finished layout.
 */
#include "Json.h"

#include <gtest/gtest.h>

#include <string>

namespace ozmet::inspect {
namespace {

// appendJsonString adds to what is there, so each call starts from an empty string. The quotes are
// part of the result: an empty text gives two quote characters.
std::string jsonString(const std::string &text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

TEST(JsonStringTest, EscapesWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"plain /path/a.src", R"("plain /path/a.src")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f ~", "\"\x7f ~\""}, // DEL needs no escape
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(jsonString(c.text), c.json);
  }
}

TEST(JsonStringTest, KeepsWellFormedUtf8AndEscapesEveryOtherByte) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                       // U+00E9
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                     // U+20AC
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},                     // U+D7FF
      {"\xef\xbf\xbf", "\"\xef\xbf\xbf\""},                     // U+FFFF
      {"\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},             // U+10000
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},             // U+10FFFF
      {"\xff", R"("\u00ff")"},
      {"\x80x", R"("\u0080x")"},                 // a lone continuation byte
      {"\xc3", R"("\u00c3")"},                   // cut short by the end
      {"\xc3x", R"("\u00c3x")"},                 // cut short by an ASCII byte
      {"\xc0\xaf", R"("\u00c0\u00af")"},         // overlong '/'
      {"\xe0\x80\xaf", R"("\u00e0\u0080\u00af")"}, // overlong '/'
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"}, // a surrogate, U+D800
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"}, // past U+10FFFF
      {"\xf5\x80\x80\x80", R"("\u00f5\u0080\u0080\u0080")"},
      {"\xe2\x82", R"("\u00e2\u0082")"},
      {"\xe2\x82\xc3\xa9", "\"\\u00e2\\u0082\xc3\xa9\""}, // resynchronises
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(jsonString(c.text), c.json);
  }
}

TEST(JsonWriterTest, LaysOutNestedValues) {
  std::string out;
  JsonWriter json(out);
  json.beginObject();
  json.key("name");
  json.string("a\"b");
  json.key("list");
  json.beginArray();
  json.number(-3);
  json.boolean(true);
  json.null();
  // Empty objects and arrays close on the same line, even inside a container that is spread over
  // several.
  json.beginObject();
  json.endObject();
  json.beginArray();
  json.endArray();
  json.endArray();
  json.key("nested");
  json.beginObject();
  json.key("flag");
  json.boolean(false);
  json.endObject();
  json.key("oneLine");
  // The layout carries down to everything inside, so the array two levels below also stays on this
  // line, its items parted by a comma and a space.
  json.beginObject(JsonWriter::Layout::oneLine);
  json.key("a");
  json.number(1);
  json.key("b");
  json.beginObject(); // one line too, inside a one-line object
  json.key("c");
  json.beginArray();
  json.string("x");
  json.string("y");
  json.endArray();
  json.endObject();
  json.endObject();
  json.endObject();
  // The expected text ends with a line feed after the last brace, which the writer adds on closing
  // the outermost object.
  EXPECT_EQ(out, R"({
  "name": "a\"b",
  "list": [
    -3,
    true,
    null,
    {},
    []
  ],
  "nested": {
    "flag": false
  },
  "oneLine": {"a": 1, "b": {"c": ["x", "y"]}}
}
)");
}

} // namespace
} // namespace ozmet::inspect
