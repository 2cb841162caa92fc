#include "ProtocolJson.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ozmet::tools {
namespace {

using trelk::lsp::Diagnostic;
using trelk::lsp::DiagnosticSeverity;
using trelk::lsp::Hover;
using trelk::lsp::MarkupKind;
using trelk::lsp::Range;

TEST(ProtocolJsonTest, WritesTheProtocolsMembers) {
  const Range range{{2, 8}, {2, 18}};
  EXPECT_EQ(dumpJson(toJson(range)),
            R"({"end":{"character":18,"line":2},"start":{"character":8,"line":2}})");

  Hover hover{{MarkupKind::markdown, "`a.inc`"}, std::nullopt};
  EXPECT_EQ(dumpJson(toJson(hover)),
            R"({"contents":{"kind":"markdown","value":"`a.inc`"}})");
  hover.range = range;
  EXPECT_EQ(toJson(hover)["range"], toJson(range));

  const Diagnostic diagnostic{range, DiagnosticSeverity::warning, "m", "ozmet", {}};
  EXPECT_EQ(dumpJson(toJson(diagnostic)),
            R"({"message":"m","range":)" + dumpJson(toJson(range)) +
                R"(,"severity":2,"source":"ozmet"})");
  // Related information only when there is some.
  Diagnostic related = diagnostic;
  related.relatedInformation.push_back({{"file:///w/db.yaml", range}, "first"});
  EXPECT_EQ(dumpJson(toJson(related)),
            R"({"message":"m","range":)" + dumpJson(toJson(range)) +
                R"(,"relatedInformation":[{"location":{"range":)" + dumpJson(toJson(range)) +
                R"(,"uri":"file:///w/db.yaml"},"message":"first"}],"severity":2,"source":"ozmet"})");
}

TEST(ProtocolJsonTest, EscapesWhatJsonRequires) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"plain /path/a.src", R"("plain /path/a.src")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\n\x01", R"("\n\u0001")"},
      {"\x7f ~", "\"\x7f ~\""}, // DEL needs no escape
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.text));
    EXPECT_EQ(dumpJson(nlohmann::json(row.text)), row.json);
  }
}

// Each maximal ill-formed subsequence (the longest start of a well-formed
// sequence, or else one byte) becomes one U+FFFD, as clients decode it.
TEST(ProtocolJsonTest, TextThatIsNotUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"/p/\xc3\xa9.inc", "\"/p/\xc3\xa9.inc\""},         // U+00E9
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},               // U+20AC
      {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},               // U+D7FF
      {"\xef\xbf\xbf", "\"\xef\xbf\xbf\""},               // U+FFFF
      {"\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},       // U+10000
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},       // U+10FFFF
      {"a\xff" "b", "\"a" + fffd + "b\""},
      {"\x80x", "\"" + fffd + "x\""},          // a lone continuation byte
      {"\xc3", "\"" + fffd + "\""},            // cut short by the end
      {"\xc3x", "\"" + fffd + "x\""},          // cut short by an ASCII byte
      {"\xc0\xaf", "\"" + fffd + fffd + "\""}, // overlong '/'
      {"\xe0\x80\xaf", "\"" + fffd + fffd + fffd + "\""}, // overlong '/'
      {"\xed\xa0\x80", "\"" + fffd + fffd + fffd + "\""}, // U+D800
      {"\xf4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""}, // past U+10FFFF
      {"\xe2\x82", "\"" + fffd + "\""},                     // one, cut short
      {"\xe2\x82\xc3\xa9", "\"" + fffd + "\xc3\xa9\""},      // resynchronises
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.text));
    EXPECT_EQ(dumpJson(nlohmann::json(row.text)), row.json);
    // The same replacements, without writing JSON.
    EXPECT_EQ("\"" + replaceInvalidUtf8(row.text) + "\"", row.json);
  }
}

// A message that reads as it stands is read as it is; one that does not is
// read with each lone surrogate escape as U+FFFD and each ill-formed UTF-8
// sequence as U+FFFD, or else is no JSON.
TEST(ProtocolJsonTest, ReadsLoneSurrogatesAndBytesThatAreNotUtf8AsReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  const std::string emoji = "\xf0\x9f\x98\x80";
  const struct {
    const char *name;
    std::string json;
    // The value read, written by dumpJson; absent for no JSON.
    std::optional<std::string> read;
    bool replacedInvalidUtf8;
  } cases[] = {
      {"a high surrogate alone", R"("\ud800")", "\"" + fffd + "\"", false},
      {"a low surrogate alone", R"("\udc00")", "\"" + fffd + "\"", false},
      {"upper-case digits, amid text", R"("a\uDBFFb")", "\"a" + fffd + "b\"", false},
      {"a pair", R"("\ud83d\ude00")", "\"" + emoji + "\"", false},
      {"a lone high half before a pair", R"("\ud800\ud83d\ude00")", "\"" + fffd + emoji + "\"",
       false},
      {"two high halves", R"("\ud83d\ud83d")", "\"" + fffd + fffd + "\"", false},
      {"a low half before a high half", R"("\ude00\ud83d")", "\"" + fffd + fffd + "\"", false},
      {"a high half before another escape", R"("\ud800\u0041\n")", "\"" + fffd + "A\\n\"",
       false},
      {"an escaped backslash, then u", R"("\\ud800")", R"("\\ud800")", false},
      {"an escaped backslash, then an escape", R"("\\\ud800")", "\"\\\\" + fffd + "\"", false},
      {"in a member name and a nested value", R"({"\udc00":["x\ud800"]})",
       "{\"" + fffd + "\":[\"x" + fffd + "\"]}", false},
      {"a lone surrogate and a byte that is not UTF-8", "\"\\ud800\xff\"",
       "\"" + fffd + fffd + "\"", true},
      {"a byte that is not UTF-8", "\"a\xff\"", "\"a" + fffd + "\"", true},
      {"a lone surrogate in a text that is no JSON", R"("\ud800)", std::nullopt, false},
      {"no JSON", R"({"a":1,})", std::nullopt, false},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    const JsonReading reading = readJson(row.json);
    if (row.read) {
      EXPECT_EQ(dumpJson(reading.value), *row.read);
      EXPECT_EQ(reading.replacedInvalidUtf8, row.replacedInvalidUtf8);
    } else {
      EXPECT_TRUE(reading.value.is_discarded());
    }
  }
}

} // namespace
} // namespace ozmet::tools
