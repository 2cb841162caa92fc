#include "trelk/yaml/Input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace trelk::yaml {

// A value whose conversion can fail, to reach IO::setError through scalar().
struct Digit {
  int value = -1;
};

template <> struct ScalarTraits<Digit> {
  static StringRef input(StringRef scalar, void *context, Digit &digit) {
    if (context != nullptr)
      ++*static_cast<int *>(context);
    if (scalar.size() != 1 || scalar[0] < '0' || scalar[0] > '9')
      return "not a digit";
    digit.value = scalar[0] - '0';
    return StringRef();
  }
};

namespace {

struct Entry {
  std::string filepath;
  std::string includes;
  bool operator==(const Entry &other) const {
    return filepath == other.filepath && includes == other.includes;
  }
};

std::ostream &operator<<(std::ostream &out, const Entry &entry) {
  return out << "{" << entry.filepath << ", " << entry.includes << "}";
}

void collect(const SMDiagnostic &diagnostic, void *context) {
  static_cast<std::vector<std::string> *>(context)->push_back(
      diagnostic.str());
}

// The text in a heap block of exactly its size, with no NUL after it, so
// that the sanitizers catch any read past its end.
class ExactText {
public:
  explicit ExactText(const std::string &text)
      : size_(text.size()), bytes_(new char[text.size()]) {
    if (size_ != 0)
      std::memcpy(bytes_.get(), text.data(), size_);
  }
  StringRef ref() const { return StringRef(bytes_.get(), size_); }

private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

struct Outcome {
  std::vector<Entry> entries; // documents read without error
  bool failed = false;
  std::vector<std::string> diagnostics;
};

// Reads `text` as the compilation-database loader does.
Outcome readAll(const std::string &text) {
  ExactText exact(text);
  Outcome outcome;
  Input input(exact.ref(), nullptr, collect, &outcome.diagnostics);
  while (input.setCurrentDocument()) {
    Entry entry;
    bool useDefault = false;
    void *saveInfo = nullptr;
    input.beginMapping();
    if (input.preflightKey("filepath", true, false, useDefault, saveInfo)) {
      input.scalar(entry.filepath);
      input.postflightKey(saveInfo);
    }
    if (input.preflightKey("includes", true, false, useDefault, saveInfo)) {
      input.scalar(entry.includes);
      input.postflightKey(saveInfo);
    }
    input.endMapping();
    if (input.error())
      break;
    outcome.entries.push_back(entry);
    input.nextDocument();
  }
  outcome.failed = static_cast<bool>(input.error());
  return outcome;
}

std::string repeat(const std::string &piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += piece;
  return out;
}

TEST(InputTest, ReadsDocumentsInOrderWithKeysInAnyOrder) {
  Outcome outcome = readAll("filepath: /a.c\nincludes: /i1;/i2\n"
                            "---\nincludes: ''\nfilepath: /b.c\n"
                            "--- {includes: x, filepath: /c.c}\n"
                            "...\n");
  EXPECT_FALSE(outcome.failed);
  EXPECT_TRUE(outcome.diagnostics.empty());
  EXPECT_EQ(outcome.entries,
            (std::vector<Entry>{
                {"/a.c", "/i1;/i2"}, {"/b.c", ""}, {"/c.c", "x"}}));
}

TEST(InputTest, IgnoresKeysNotAskedForWhateverTheirValues) {
  const char *const extras[] = {
      "other: 1\n",
      "other: [1, {a: [b, c]}, [[d]]]\n",
      "other:\n  filepath: nested keys are not top-level keys\n  x: [y]\n",
      "other: &anchor {a: b}\nmore: *anchor\n",
      "other: *never_defined\n",
      "? [complex, key]\n: value\n",
      "? {complex: key}\n: [value]\n",
      "*alias_key : value\n",
      "? filepath_list\n",
  };
  for (const char *extra : extras) {
    SCOPED_TRACE(extra);
    for (const std::string &text :
         {std::string(extra) + "filepath: f\nincludes: i\n",
          "filepath: f\n" + std::string(extra) + "includes: i\n"}) {
      Outcome outcome = readAll(text);
      EXPECT_FALSE(outcome.failed);
      EXPECT_TRUE(outcome.diagnostics.empty());
      EXPECT_EQ(outcome.entries, (std::vector<Entry>{{"f", "i"}}));
    }
  }
}

TEST(InputTest, SkipsEmptyDocuments) {
  struct Case {
    const char *text;
    std::vector<Entry> entries;
  } const cases[] = {
      {"", {}},
      {"# only a comment\n", {}},
      {"---\n", {}},
      {"---\n--- # nothing\n...\n---\n", {}},
      {"---\nfilepath: a\nincludes: b\n---\n---\nfilepath: c\nincludes: d\n"
       "---\n",
       {{"a", "b"}, {"c", "d"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Outcome outcome = readAll(c.text);
    EXPECT_FALSE(outcome.failed);
    EXPECT_TRUE(outcome.diagnostics.empty());
    EXPECT_EQ(outcome.entries, c.entries);
  }
}

TEST(InputTest, GivesTheTextOfEveryScalarStyle) {
  struct Case {
    std::string value; // as written after "filepath:"
    std::string text;
  } const cases[] = {
      {" plain text", "plain text"},
      {" plain\n  folded", "plain folded"},
      {" 'it''s'", "it's"},
      {" \"tab\\there \\u00e9 \\x41\"", "tab\there \xc3\xa9 A"},
      {" \"nul\\0inside\"", std::string("nul\0inside", 10)},
      {" |\n  line 1\n  line 2\n", "line 1\nline 2\n"},
      {" >-\n  folded\n  lines\n", "folded lines"},
      {" !!str 12", "12"},
      {" &anchor anchored", "anchored"},
      {"", ""},
      {" ''", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Outcome outcome = readAll("filepath:" + c.value + "\nincludes: i\n");
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.entries, (std::vector<Entry>{{c.text, "i"}}));
  }
}

TEST(InputTest, ReadsByteOrderMarkAndCrLfLineEnds) {
  Outcome outcome = readAll("\xEF\xBB\xBF" "filepath: a\r\nincludes: |\r\n"
                            "  b\r\n---\r\nfilepath: c\r\nincludes: d\r\n");
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.entries, (std::vector<Entry>{{"a", "b\n"}, {"c", "d"}}));
}

TEST(InputTest, ErrorsStopTheStreamAfterTheDocumentsBeforeThem) {
  const std::string good = "filepath: a\nincludes: b\n---\n";
  struct Case {
    std::string text; // follows `good`
    std::string diagnostic;
  } const cases[] = {
      {"[filepath, includes]\n", "4:1: error: not a mapping"},
      {"--- just text\n", "4:5: error: not a mapping"},
      {"--- ''\n", "4:5: error: not a mapping"},
      {"--- !!null\n", "4:5: error: not a mapping"},
      {"filepath: a\nincludes: b\nfilepath: c\n",
       "6:1: error: duplicate key 'filepath'"},
      {"x: 1\nfilepath: a\nincludes: b\nx: [2]\n",
       "7:1: error: duplicate key 'x'"},
      {"filepath: [a]\nincludes: b\n",
       "4:11: error: value of key 'filepath' is not a scalar"},
      {"filepath: a\nincludes:\n  x: y\n",
       "6:3: error: value of key 'includes' is not a scalar"},
      {"filepath: &a x\nincludes: *a\n",
       "5:11: error: value of key 'includes' is not a scalar"},
      {"filepath: a\n", "4:1: error: missing required key 'includes'"},
      {"  includes: b\n", "4:3: error: missing required key 'filepath'"},
      {"filepath: [a\n", "5:1: error: did not find expected ',' or ']'"},
      {"filepath: a\n includes: b\n",
       "5:10: error: mapping values are not allowed in this context"},
      {"filepath: a\nincludes: b\x01\n",
       "5:12: error: control characters are not allowed"},
      {"{\"\xc3\xa9\": 1, \"\xc3\xa9\": 2}\n",
       "4:11: error: duplicate key '\xc3\xa9'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The document before a bad byte is kept too: libyaml is handed the
    // text a line at a time, so its encoding check never runs ahead.
    Outcome outcome = readAll(good + c.text + "---\nfilepath: z\nincludes: z\n");
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.diagnostics, std::vector<std::string>{c.diagnostic});
    EXPECT_EQ(outcome.entries, (std::vector<Entry>{{"a", "b"}}));
  }
}

TEST(InputTest, ErrorStateNeverClears) {
  std::vector<std::string> diagnostics;
  const std::string text = "filepath: a\n---\nfilepath: b\nincludes: c\n";
  Input input(text, nullptr, collect, &diagnostics);
  ASSERT_TRUE(input.setCurrentDocument());
  bool useDefault = false;
  void *saveInfo = nullptr;
  input.beginMapping();
  ASSERT_TRUE(input.preflightKey("filepath", true, false, useDefault, saveInfo));
  EXPECT_FALSE(useDefault);
  EXPECT_FALSE(input.preflightKey("includes", true, false, useDefault, saveInfo));
  EXPECT_TRUE(useDefault);
  EXPECT_TRUE(input.error());

  // The key that was there is now absent too, and reads change nothing.
  std::string value = "unchanged";
  EXPECT_FALSE(input.preflightKey("filepath", true, false, useDefault, saveInfo));
  EXPECT_TRUE(useDefault);
  input.scalar(value);
  EXPECT_EQ(value, "unchanged");
  input.setError("later problem");
  EXPECT_FALSE(input.nextDocument());
  EXPECT_FALSE(input.setCurrentDocument());
  EXPECT_TRUE(input.error());
  EXPECT_EQ(diagnostics, std::vector<std::string>{
                             "1:1: error: missing required key 'includes'"});
}

TEST(InputTest, OptionalKeysAndConversionsThroughScalarTraits) {
  std::vector<std::string> diagnostics;
  int conversions = 0;
  const std::string text = "digit: 7\nword: seven\n";
  Input input(text, &conversions, collect, &diagnostics);
  ASSERT_TRUE(input.setCurrentDocument());
  input.beginMapping();
  bool useDefault = false;
  void *saveInfo = nullptr;
  EXPECT_FALSE(input.preflightKey("absent", false, false, useDefault, saveInfo));
  EXPECT_TRUE(useDefault);
  EXPECT_FALSE(input.error());

  Digit digit;
  ASSERT_TRUE(input.preflightKey("digit", true, false, useDefault, saveInfo));
  input.scalar(digit);
  input.postflightKey(saveInfo);
  EXPECT_EQ(digit.value, 7);
  EXPECT_FALSE(input.error());

  Digit word;
  ASSERT_TRUE(input.preflightKey("word", true, false, useDefault, saveInfo));
  input.scalar(word);
  input.postflightKey(saveInfo);
  EXPECT_EQ(word.value, -1);
  EXPECT_EQ(conversions, 2);
  EXPECT_TRUE(input.error());
  EXPECT_EQ(diagnostics, std::vector<std::string>{"2:7: error: not a digit"});
}

TEST(InputTest, AliasBombIsNeverExpanded) {
  // Each level names the one below nine times: expanded, the last would be
  // a billion strings.
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    const char below = static_cast<char>(level - 1);
    text += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i)
      text += std::string(i ? ", *" : "*") + below;
    text += "]\n";
  }
  Outcome ignored = readAll(text + "filepath: f\nincludes: i\n");
  EXPECT_FALSE(ignored.failed);
  EXPECT_EQ(ignored.entries, (std::vector<Entry>{{"f", "i"}}));

  Outcome asked = readAll(text + "filepath: f\nincludes: *i\n");
  EXPECT_TRUE(asked.failed);
  EXPECT_EQ(asked.diagnostics,
            std::vector<std::string>{
                "11:11: error: value of key 'includes' is not a scalar"});
}

TEST(InputTest, NestingDeeperThanTheBoundStopsTheStream) {
  const unsigned bound = Input::kMaxNestingDepth;
  const std::string tail = "filepath: f\nincludes: i\n";
  // The top-level mapping is the first level.
  Outcome atBound = readAll("x: " + repeat("[", bound - 1) +
                            repeat("]", bound - 1) + "\n" + tail);
  EXPECT_FALSE(atBound.failed);
  EXPECT_EQ(atBound.entries, (std::vector<Entry>{{"f", "i"}}));

  struct Case {
    std::string text;
    std::string diagnostic;
  } const cases[] = {
      {"x: " + repeat("[", bound) + repeat("]", bound) + "\n" + tail,
       "1:" + std::to_string(3 + bound) +
           ": error: nesting deeper than 1000 levels"},
      {tail + "---\nfilepath: " + repeat("[", 100000),
       "4:" + std::to_string(10 + bound) +
           ": error: nesting deeper than 1000 levels"},
      {tail + "---\nx: " + repeat("{a: ", 100000),
       "4:" + std::to_string(3 + 4 * (bound - 1) + 1) +
           ": error: nesting deeper than 1000 levels"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.diagnostic);
    Outcome outcome = readAll(c.text);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.diagnostics, std::vector<std::string>{c.diagnostic});
  }
}

TEST(InputTest, HostileBytesNeverCrash) {
  const std::string cases[] = {
      std::string("filepath: a\0b\nincludes: c\n", 26),
      std::string("\0", 1),
      "filepath: \xff\xfe\nincludes: c\n",
      "filepath: \xc3",
      "\xEF\xBB\xBF",
      "\xEF\xBB",
      "\xFF\xFE" "f\0i\0",
      "filepath: a\rincludes: b\r",
      "\r\n\r\n\r",
      "'unterminated",
      "\"unterminated \\",
      "filepath: |",
      "[",
      "{a: [b, {c: d",
      "? ",
      ": :",
      "*",
      "&",
      "!",
      "%YAML 1.1\n%YAML 1.1\n---\n",
      "%TAG ! !\n--- !x {}",
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text);
    Outcome outcome = readAll(text);
    EXPECT_EQ(outcome.diagnostics.size(), outcome.failed ? 1u : 0u);
  }
}

TEST(InputTest, ManyKeysStillFindTheRepeatedOne) {
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "k" + std::to_string(i) + ": v\n";
  text += "filepath: a\nincludes: b\nk4321: again\n";
  Outcome outcome = readAll(text);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.diagnostics,
            std::vector<std::string>{"5003:1: error: duplicate key 'k4321'"});
}

TEST(InputDiagnosticsTest, GoOnceToStderrWithoutAHandler) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    const std::string text = "filepath: a\nincludes: b\nfilepath: c\n";
    Input input(text);
    EXPECT_FALSE(input.setCurrentDocument());
    EXPECT_FALSE(input.setCurrentDocument());
    input.setError("ignored");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "yaml: 3:1: error: duplicate key 'filepath'\n");
  EXPECT_EQ(out, "");
}

} // namespace
} // namespace trelk::yaml
