/*
 * Feeds literal texts to the YAML pull reader and compares the documents, the error flag and the
 * exact diagnostics that come out. Many tests go through readAll, which drives one Input in the
 * order the reader works in: setCurrentDocument, beginMapping, preflightKey, scalar and
 * postflightKey for a key, endMapping, then nextDocument, until no document is left or an error is
 * set. Diagnostics travel through a plain function pointer with a void pointer beside it, so a
 * test hands over the address of its own vector. The first error stays for good, so a failing text
 * is expected to give one diagnostic and no document after it.
 */
#include "trelk/yaml/Input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace trelk::yaml {

// A value whose conversion can fail, to reach IO::setError through scalar().
struct Digit {
  // No digit converts to -1, so a test that still finds it knows that the failed conversion left
  // the value alone.
  int value = -1;
};

// The returned text is the error message and an empty one means success; scalar() turns a message
// into an error at the scalar's place. The specialization has to be declared before the first
// scalar() call on a Digit.
template <> struct ScalarTraits<Digit> {
  static StringRef input(StringRef scalar, void *context, Digit &digit) {
    // The context is the second argument of Input's constructor. The count goes up before the
    // check, so a refused scalar is counted too; a null context skips the count.
    if (context != nullptr)
      ++*static_cast<int *>(context);
    // The size is tested first, so an empty scalar never reaches scalar[0]. "12" fails on its
    // size, "s" on the range.
    if (scalar.size() != 1 || scalar[0] < '0' || scalar[0] > '9')
      return "not a digit";
    // Subtracting '0' turns the character into its number: '7' becomes 7.
    digit.value = scalar[0] - '0';
    return StringRef();
  }
};

// A value whose conversion runs out of memory.
struct Unaffordable {};

// Nothing in the test that uses this catches the exception, so scalar() itself has to turn it into
// a diagnostic; one that escaped would fail the test.
template <> struct ScalarTraits<Unaffordable> {
  static StringRef input(StringRef, void *, Unaffordable &) {
    throw std::bad_alloc();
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

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in Entry's own
// namespace. Without it a failed comparison would not show entries in readable form, such as
// {/a.c, /i1;/i2}.
std::ostream &operator<<(std::ostream &out, const Entry &entry) {
  return out << "{" << entry.filepath << ", " << entry.includes << "}";
}

// The handler is a plain function pointer, so the destination comes in as the context, which must
// point to a std::vector<std::string>. Only the rendered line is kept, such as "2:7: error: not a
// digit".
void collect(const SMDiagnostic &diagnostic, void *context) {
  static_cast<std::vector<std::string> *>(context)->push_back(
      diagnostic.str());
}

// The text in a heap block of exactly its size, with no NUL after it, so
// that the sanitizers catch any read past its end.
class ExactText {
public:
  // An empty text still gets a block: new char[0] is valid, but its pointer must not be read
  // through.
  explicit ExactText(const std::string &text)
      : size_(text.size()), bytes_(new char[text.size()]) {
    if (size_ != 0)
      std::memcpy(bytes_.get(), text.data(), size_);
  }
  // The view borrows the block, so the ExactText has to outlive the Input that reads from it.
  StringRef ref() const { return StringRef(bytes_.get(), size_); }

private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// The flag is kept apart from the diagnostics so that a test can notice an error set without a
// message as well as a message without an error.
struct Outcome {
  std::vector<Entry> entries; // documents read without error
  bool failed = false;
  std::vector<std::string> diagnostics;
};

// Reads `text` as the compilation-database loader does.
Outcome readAll(const std::string &text) {
  // Declared before the reader and so destroyed after it: the reader's view of the text holds for
  // its whole life.
  ExactText exact(text);
  Outcome outcome;
  Input input(exact.ref(), nullptr, collect, &outcome.diagnostics);
  // False means either the end of the stream or an error, and only error() tells the two apart,
  // which is why it is asked again after the loop.
  while (input.setCurrentDocument()) {
    Entry entry;
    bool useDefault = false;
    void *saveInfo = nullptr;
    input.beginMapping();
    // The first flag makes the key required: if it is missing, the call sets an error and returns
    // false, which skips the block. The second preflightKey then returns false as well, since an
    // error is never cleared.
    if (input.preflightKey("filepath", true, false, useDefault, saveInfo)) {
      input.scalar(entry.filepath);
      input.postflightKey(saveInfo);
    }
    if (input.preflightKey("includes", true, false, useDefault, saveInfo)) {
      input.scalar(entry.includes);
      input.postflightKey(saveInfo);
    }
    input.endMapping();
    // Tested before the entry is stored, so a document that failed halfway leaves nothing behind
    // while the entries before it stay.
    if (input.error())
      break;
    outcome.entries.push_back(entry);
    input.nextDocument();
  }
  outcome.failed = static_cast<bool>(input.error());
  return outcome;
}

// A count of 0 gives an empty string; repeat("[", 3) gives "[[[".
std::string repeat(const std::string &piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += piece;
  return out;
}

TEST(InputTest, ReadsDocumentsInOrderWithKeysInAnyOrder) {
  // The second and third documents write includes first, while readAll always asks for filepath
  // first, so a reader that only walked forward would fail here. The third is a flow mapping on
  // the marker line itself, and the closing "..." adds no document.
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
  // Each row is a pair the loader does not ask for, in a form that could upset the search for
  // keys: collections as values or as keys, a requested name one level down, an alias to an anchor
  // that is never defined, and a key that merely begins with "filepath". None of them may cause an
  // error, not even the undefined alias, since nothing asks for its value.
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
    // The extra pair stands once before both requested keys and once between them. The second form
    // makes the reader pass over it after it has already seen a key that matters.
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

// A document with no content at all is passed over without an error. In the last row four markers
// open four documents, of which the second and the fourth are empty, so two entries remain.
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
    // The space after the colon belongs to the value, because the key and this string are joined
    // directly. The row with an empty string therefore tests a bare "filepath:".
    std::string value; // as written after "filepath:"
    // The row with a NUL gives its length, 10 (3 letters, the NUL, 6 letters), since a std::string
    // made from the bare literal would stop at the NUL.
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
    // The line feed added here follows one that the literal block row already has. The block's
    // text still ends in a single line feed, because YAML's default clipping drops further empty
    // lines at the end.
    Outcome outcome = readAll("filepath:" + c.value + "\nincludes: i\n");
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.entries, (std::vector<Entry>{{c.text, "i"}}));
  }
}

TEST(InputTest, ReadsByteOrderMarkAndCrLfLineEnds) {
  // The literal is split after the byte order mark because a hex escape takes as many hex digits
  // as follow, and the "f" of filepath would be one of them. The CR LF inside the literal block
  // comes out as a lone line feed.
  Outcome outcome = readAll("\xEF\xBB\xBF" "filepath: a\r\nincludes: |\r\n"
                            "  b\r\n---\r\nfilepath: c\r\nincludes: d\r\n");
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.entries, (std::vector<Entry>{{"a", "b\n"}, {"c", "d"}}));
}

// The line and column count lines as libyaml does; the offset is the same
// place in bytes of the text given (a byte order mark included), which no
// count of lines can misplace.
TEST(InputTest, EachDiagnosticCarriesTheByteOffsetOfItsPlace) {
  // With plain line feeds, "filepath: a" and "includes: b" take 12 bytes each, so the repeated key
  // starts at byte 24. With the mark and CR LF it is 3 + 13 + 13 = 29. NEL takes two bytes, LS and
  // PS three each, which gives 13 + 14 + 7 = 34 for the second "x".
  const struct {
    const char *name;
    std::string text;
    std::string diagnostic;
    std::size_t offset;
  } cases[] = {
      {"line feeds", "filepath: a\nincludes: b\nfilepath: c\n", "3:1: error: duplicate key 'filepath'",
       24},
      {"lone CRs", "filepath: a\rincludes: b\rfilepath: c\r", "3:1: error: duplicate key 'filepath'",
       24},
      {"NEL, LS and PS", "filepath: a\xC2\x85includes: b\xE2\x80\xA8x: 1\xE2\x80\xA9x: 2\n",
       "4:1: error: duplicate key 'x'", 34},
      {"a byte order mark", "\xEF\xBB\xBF" "filepath: a\r\nincludes: b\r\nfilepath: c\r\n",
       "3:1: error: duplicate key 'filepath'", 29},
      {"a byte that is not UTF-8, a reader error", "filepath: a\rincludes: b\xFF\r",
       "2:12: error: invalid leading UTF-8 octet", 23},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<SMDiagnostic> diagnostics;
    // The lambda captures nothing and so converts to the function pointer the reader takes; the
    // vector reaches it as the context.
    Input input(row.text, nullptr,
                [](const SMDiagnostic &diagnostic, void *context) {
                  static_cast<std::vector<SMDiagnostic> *>(context)->push_back(diagnostic);
                },
                &diagnostics);
    // No key is asked for, and still the duplicates are found: the reader checks the keys of a
    // document on its own while it moves along.
    while (input.setCurrentDocument() && input.nextDocument()) {
    }
    // An ASSERT, because the lines below index element 0.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].str(), row.diagnostic);
    // Compared as an optional, so a diagnostic without an offset fails the check instead of being
    // read through.
    EXPECT_EQ(diagnostics[0].offset, std::optional<std::size_t>(row.offset));
  }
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
    // A complete document is appended to each row, so a reader that recovered after the error
    // would show up as an extra entry.
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.diagnostics, std::vector<std::string>{c.diagnostic});
    EXPECT_EQ(outcome.entries, (std::vector<Entry>{{"a", "b"}}));
  }
}

// After each document, the "---" line that directly follows it, if any;
// a reader started there reads on as the reader would have.
TEST(InputTest, FindsTheMarkerLineThatDirectlyFollowsADocument) {
  struct Row {
    const char *text;
    std::vector<std::optional<Place>> markers; // after each document read
  };
  // The vector holds one element for each document that is read, so empty documents have none: the
  // second row ends in a marker that opens an empty document and still gives two elements. The
  // last three rows do read a second document, but no marker is given when a directive, a tab
  // after the end marker or a comment with a non-ASCII character lies in between.
  const Row rows[] = {
      {"a: 1\n---\nb: 2\n", {Place{5, 2, 1}, std::nullopt}},
      {"a: 1\n\n# c\n--- # d\nb: 2\n---\t\n",
       {Place{10, 4, 1}, Place{23, 6, 1}}},
      {"\xEF\xBB\xBF" "a: 1\r\n--- {b: 2}\r\n", {Place{9, 2, 1}, std::nullopt}},
      {"---\n---\na: 1\n---\nb: 2\n", {Place{13, 4, 1}, std::nullopt}},
      {"a: 1\r---\nb: 2\n", {Place{5, 2, 1}, std::nullopt}},
      // After an explicit end, across blank lines and comments only.
      {"a: 1\n...\n---\nb: 2\n", {Place{9, 3, 1}, std::nullopt}},
      {"a: 1\n... # e\r\n\n  # c\n---\nb: 2\n...\n",
       {Place{21, 5, 1}, std::nullopt}},
      {"a: 1\n...\n%YAML 1.1\n---\nb: 2\n", {std::nullopt, std::nullopt}},
      {"a: 1\n...\t\n---\nb: 2\n", {std::nullopt, std::nullopt}},
      {"a: 1\n...\n# \xC3\xA9\n---\nb: 2\n", {std::nullopt, std::nullopt}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    const auto buffer = TextBuffer::fromString(row.text, "db.yaml");
    ASSERT_TRUE(buffer);
    Input input(*buffer);
    std::vector<std::optional<Place>> markers;
    std::vector<Place> documents;
    for (; input.setCurrentDocument(); input.nextDocument()) {
      Place place;
      // Asked while the document is still the current one, since nextDocument() in the loop header
      // moves the reader on.
      markers.push_back(input.findNextMarker(place) ? std::optional(place)
                                                    : std::nullopt);
      // emplace_back returns a reference to the new element, which findDocument fills in place.
      ASSERT_TRUE(input.findDocument(documents.emplace_back()));
    }
    // A reader from a marker's line finds the document after it where the
    // whole reader does.
    for (std::size_t i = 0; i + 1 < markers.size(); ++i) {
      // The loop stops one short of the last marker, so documents[i + 1] below always exists.
      if (!markers[i])
        continue;
      // The second reader gets the whole buffer and the marker's place, not a cut text. That is
      // why the place it finds can be compared directly with the one found by the reader that
      // started at the top.
      Input after(*buffer, *markers[i]);
      ASSERT_TRUE(after.setCurrentDocument());
      Place there;
      ASSERT_TRUE(after.findDocument(there));
      EXPECT_EQ(there, documents[i + 1]);
    }
    EXPECT_EQ(markers, row.markers);
  }
  // In the error state there is none.
  const auto buffer = TextBuffer::fromString("a: 1\n---\nb: 2\n", "db.yaml");
  ASSERT_TRUE(buffer);
  Input input(*buffer);
  ASSERT_TRUE(input.setCurrentDocument());
  // The text does have a marker at byte 5, so the false below comes from the error state alone.
  input.setError("wrong");
  Place place;
  EXPECT_FALSE(input.findNextMarker(place));
}

TEST(InputTest, ErrorStateNeverClears) {
  std::vector<std::string> diagnostics;
  // The second document is complete, so a reader that forgot its error would be able to read it.
  const std::string text = "filepath: a\n---\nfilepath: b\nincludes: c\n";
  Input input(text, nullptr, collect, &diagnostics);
  ASSERT_TRUE(input.setCurrentDocument());
  bool useDefault = false;
  void *saveInfo = nullptr;
  input.beginMapping();
  // The first key is found and leaves no error, so the error tested below comes from the missing
  // key alone.
  ASSERT_TRUE(input.preflightKey("filepath", true, false, useDefault, saveInfo));
  EXPECT_FALSE(useDefault);
  EXPECT_FALSE(input.preflightKey("includes", true, false, useDefault, saveInfo));
  EXPECT_TRUE(useDefault);
  EXPECT_TRUE(input.error());

  // The key that was there is now absent too, and reads change nothing.
  std::string value = "unchanged";
  // filepath is in this document and was found a moment ago; in the error state it is reported as
  // absent.
  EXPECT_FALSE(input.preflightKey("filepath", true, false, useDefault, saveInfo));
  EXPECT_TRUE(useDefault);
  input.scalar(value);
  EXPECT_EQ(value, "unchanged");
  // A later message is dropped: the vector at the end holds only the first one, placed at 1:1
  // where the mapping starts.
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
  // The second argument is handed on to ScalarTraits as its context, and Digit's conversion counts
  // its calls there.
  Input input(text, &conversions, collect, &diagnostics);
  ASSERT_TRUE(input.setCurrentDocument());
  input.beginMapping();
  bool useDefault = false;
  void *saveInfo = nullptr;
  // With the first flag false the key is optional: its absence asks for the default but sets no
  // error, so the reads after it go on.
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
  // Both "7" and "seven" reached the conversion; the failed one counts because the counter comes
  // before the check.
  EXPECT_EQ(conversions, 2);
  EXPECT_TRUE(input.error());
  EXPECT_EQ(diagnostics, std::vector<std::string>{"2:7: error: not a digit"});
}

TEST(InputTest, AConversionThatRunsOutOfMemoryIsAnError) {
  std::vector<std::string> diagnostics;
  const std::string text = "digit: 7\nword: seven\n";
  Input input(text, nullptr, collect, &diagnostics);
  ASSERT_TRUE(input.setCurrentDocument());
  input.beginMapping();
  bool useDefault = false;
  void *saveInfo = nullptr;
  ASSERT_TRUE(input.preflightKey("word", true, false, useDefault, saveInfo));
  Unaffordable value;
  input.scalar(value);
  EXPECT_TRUE(input.error());
  EXPECT_EQ(diagnostics, std::vector<std::string>{"2:7: error: out of memory"});
}

TEST(InputTest, AliasBombIsNeverExpanded) {
  // Each level names the one below nine times: expanded, the last would be
  // a billion strings.
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Nine levels, a to i, each on a line of its own. Level b becomes "b: &b [*a, *a, ...]" with
  // nine aliases.
  for (char level = 'b'; level <= 'i'; ++level) {
    const char below = static_cast<char>(level - 1);
    text += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i)
      text += std::string(i ? ", *" : "*") + below;
    text += "]\n";
  }
  // The nine levels are keys nobody asks for, so this reading must succeed without following a
  // single alias.
  Outcome ignored = readAll(text + "filepath: f\nincludes: i\n");
  EXPECT_FALSE(ignored.failed);
  EXPECT_EQ(ignored.entries, (std::vector<Entry>{{"f", "i"}}));

  Outcome asked = readAll(text + "filepath: f\nincludes: *i\n");
  EXPECT_TRUE(asked.failed);
  EXPECT_EQ(asked.diagnostics,
            std::vector<std::string>{
                "11:11: error: value of key 'includes' is not a scalar"});
}

// A database document needs one level; the bound leaves a few more for
// values of keys that are not asked for, and no more, since libyaml's cost
// per token grows with the depth.
TEST(InputTest, NestingDeeperThanTheBoundStopsTheStream) {
  // The number is pinned to 16 because the rows below write it out in their texts and messages.
  const unsigned bound = Input::kMaxNestingDepth;
  EXPECT_EQ(bound, 16u);
  const std::string tail = "filepath: f\nincludes: i\n";
  // The top-level mapping is the first level.
  for (const std::string &value :
       {repeat("[", bound - 1) + repeat("]", bound - 1),
        repeat("{a: ", bound - 1) + repeat("}", bound - 1),
        "\n" + repeat(" - ", bound - 1) + "z"}) {
    SCOPED_TRACE(value);
    // The mapping and the 15 collections inside it make 16 levels, the most that is taken. The
    // requested keys come after the nested value, so they are found only if the reader got through
    // it.
    Outcome atBound = readAll("x: " + value + "\n" + tail);
    EXPECT_FALSE(atBound.failed);
    EXPECT_EQ(atBound.entries, (std::vector<Entry>{{"f", "i"}}));
  }

  struct Case {
    // The error is placed at the opening of level 17, the sixteenth collection inside the mapping.
    // After "x: " the sixteenth bracket is in column 3 + 16 = 19; with "{a: " it is 3 + 15 * 4 + 1
    // = 64; with " - " the dash is in column 15 * 3 + 2 = 47. The rows with 100000 openings are
    // never closed, yet they report the depth and not the missing end.
    std::string text;
    std::string diagnostic;
  } const cases[] = {
      {"x: " + repeat("[", 16) + repeat("]", 16) + "\n" + tail,
       "1:19: error: nesting deeper than 16 levels"},
      {tail + "---\nfilepath: " + repeat("[", 100000),
       "4:26: error: nesting deeper than 16 levels"},
      {tail + "---\nx: " + repeat("{a: ", 100000),
       "4:64: error: nesting deeper than 16 levels"},
      {"x:\n" + repeat(" - ", 16) + "z\n" + tail,
       "2:47: error: nesting deeper than 16 levels"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.diagnostic);
    Outcome outcome = readAll(c.text);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.diagnostics, std::vector<std::string>{c.diagnostic});
  }
}

TEST(InputTest, HostileBytesEndInTheStatedOutcome) {
  struct Case {
    // Texts that hold a NUL are built with an explicit length, 26 for the first row, so that the
    // bytes after the NUL are part of the text.
    std::string text;
    std::vector<Entry> entries;
    std::string diagnostic; // empty when the text reads without error
  } const cases[] = {
      {std::string("filepath: a\0b\nincludes: c\n", 26), {},
       "1:12: error: control characters are not allowed"},
      {std::string("\0", 1), {}, "1:1: error: control characters are not allowed"},
      {"filepath: \xff\xfe\nincludes: c\n", {},
       "1:11: error: invalid leading UTF-8 octet"},
      {"filepath: \xc3", {}, "1:11: error: incomplete UTF-8 octet sequence"},
      {"\xEF\xBB\xBF", {}, ""},
      {"\xEF\xBB", {}, "1:1: error: incomplete UTF-8 octet sequence"},
      // A UTF-16 byte order mark is not decoded.
      {"\xFF\xFE" "f\0i\0", {}, "1:1: error: invalid leading UTF-8 octet"},
      {"filepath: a\rincludes: b\r", {{"a", "b"}}, ""},
      {"\r\n\r\n\r", {}, ""},
      {"'unterminated", {}, "1:14: error: found unexpected end of stream"},
      {"\"unterminated \\", {}, "1:15: error: found unknown escape character"},
      {"filepath: |", {}, "1:1: error: missing required key 'includes'"},
      {"[", {}, "1:1: error: not a mapping"},
      // libyaml ends the last line of a stream that lacks a line feed.
      {"{a: [b, {c: d", {}, "2:1: error: did not find expected ',' or '}'"},
      {"? ", {}, "1:1: error: missing required key 'filepath'"},
      {": :", {}, "1:1: error: did not find expected key"},
      {"*", {},
       "1:2: error: did not find expected alphabetic or numeric character"},
      {"&", {},
       "1:2: error: did not find expected alphabetic or numeric character"},
      {"!", {}, "1:1: error: not a mapping"},
      {"%YAML 1.1\n%YAML 1.1\n---\n", {},
       "2:1: error: found duplicate %YAML directive"},
      {"%TAG ! !\n--- !x {}", {}, "2:5: error: missing required key 'filepath'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Outcome outcome = readAll(c.text);
    // An error is expected exactly when the row names a diagnostic.
    EXPECT_EQ(outcome.failed, !c.diagnostic.empty());
    EXPECT_EQ(outcome.entries, c.entries);
    EXPECT_EQ(outcome.diagnostics,
              c.diagnostic.empty() ? std::vector<std::string>()
                                   : std::vector<std::string>{c.diagnostic});
  }
}

// `size` bytes of `fill` ended by `tail`, all of it one mapping of one
// small page-aligned block of memory over and over, so that a text of
// gigabytes costs no more memory than the block.
class RepeatedText {
public:
  // A failure at any step leaves ready_ false and does not throw, so the caller has to check
  // ready() first. The tail must fit into one block.
  RepeatedText(char fill, std::size_t size, const std::string &tail)
      : size_(size) {
    // A file in memory, since the same pages can be mapped at many addresses only through a file.
    const int fd = memfd_create("repeated-text", MFD_CLOEXEC);
    if (fd < 0)
      return;
    // The block, and a second one that ends in the tail.
    std::string block(kBlock, fill);
    std::string last = block;
    // The tail replaces the end of the second block, so the text ends with it wherever the text
    // begins.
    last.replace(kBlock - tail.size(), tail.size(), tail);
    // The second block is written behind the first, at offset kBlock. A short write counts as a
    // failure too.
    const bool written =
        ::pwrite(fd, block.data(), kBlock, 0) == ssize_t(kBlock) &&
        ::pwrite(fd, last.data(), kBlock, kBlock) == ssize_t(kBlock);
    // Rounded up: 2147483669 bytes need 2049 blocks of 1 MiB.
    const std::size_t blocks = (size + kBlock - 1) / kBlock;
    // Reserves one unbroken range of addresses without access. The fixed mappings that follow only
    // replace parts of this range, so they cannot land on memory that belongs to something else.
    void *base = written ? ::mmap(nullptr, blocks * kBlock, PROT_NONE,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                         : MAP_FAILED;
    if (base != MAP_FAILED) {
      // Recorded before the blocks are mapped, so that the destructor releases the range even if
      // one of them fails.
      mapped_ = static_cast<char *>(base);
      mappedSize_ = blocks * kBlock;
      bool ok = true;
      // All places but the last show the first block of the file; the last shows the second block,
      // with the tail.
      for (std::size_t i = 0; i < blocks && ok; ++i)
        ok = ::mmap(mapped_ + i * kBlock, kBlock, PROT_READ,
                    MAP_SHARED | MAP_FIXED, fd,
                    i + 1 == blocks ? off_t(kBlock) : 0) != MAP_FAILED;
      // The descriptor can be closed right after this, because a mapping keeps its file alive.
      ready_ = ok;
    }
    ::close(fd);
  }
  // One call releases the whole range, whether its parts were replaced or are still only reserved.
  ~RepeatedText() {
    if (mapped_ != nullptr)
      ::munmap(mapped_, mappedSize_);
  }
  // A copy would unmap the same range a second time.
  RepeatedText(const RepeatedText &) = delete;
  RepeatedText &operator=(const RepeatedText &) = delete;

  bool ready() const { return ready_; }
  // The last `size` bytes of the mapping, so that the text ends with the
  // tail.
  StringRef text() const {
    // The rounding leaves unused fill in front: for 2147483669 bytes in 2049 blocks the text
    // starts 1048555 bytes into the mapping.
    return StringRef(mapped_ + mappedSize_ - size_, size_);
  }

private:
  // The size is also used as a file offset for mmap, which has to be a multiple of the page size.
  static constexpr std::size_t kBlock = std::size_t(1) << 20;
  std::size_t size_;
  char *mapped_ = nullptr;
  std::size_t mappedSize_ = 0;
  bool ready_ = false;
};

// So do the diagnostics about a document's keys, read as the loader reads
// them, after characters of several bytes, and those of the loader's own
// reading.
TEST(InputTest, KeyDiagnosticsCarryTheByteOffsetOfTheirPlace) {
  // The offset counts bytes from the very start of the text. In the row with "k\xC3\xA9" the first
  // line takes 7 bytes and "filepath: " ten, which gives 17. A mapping right after the mark is at
  // column 1 but at byte 3.
  const struct {
    std::string text;
    const char *place; // "LINE:COLUMN@OFFSET"
  } cases[] = {
      {std::string("filepath: a\0b\nincludes: c\n", 26), "1:12@11"},
      {"\xEF\xBB\xBF" "filepath: \xff\n", "1:11@13"},
      {"k\xC3\xA9: 1\nfilepath: [a]\nincludes: b\n", "2:11@17"},
      {"\xEF\xBB\xBF" "a: 1\nincludes: x\n", "1:1@3"},
      {"filepath: a\rincludes: {}\r", "2:11@22"},
      {"filepath: a\xC2\x85includes: {}\n", "2:11@23"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ExactText exact(c.text);
    std::vector<std::string> places;
    Input input(
        exact.ref(), nullptr,
        [](const SMDiagnostic &diagnostic, void *context) {
          // A missing offset is written as "none", so it shows in the comparison and is not read
          // through.
          static_cast<std::vector<std::string> *>(context)->push_back(
              std::to_string(diagnostic.line) + ":" +
              std::to_string(diagnostic.column) + "@" +
              (diagnostic.offset ? std::to_string(*diagnostic.offset)
                                 : std::string("none")));
        },
        &places);
    std::string value;
    bool useDefault = false;
    void *saveInfo = nullptr;
    // The rows with a bad byte already fail here, so their keys are never asked for; the others
    // fail on a key or its value.
    if (input.setCurrentDocument()) {
      input.beginMapping();
      for (const char *key : {"filepath", "includes"})
        if (input.preflightKey(key, true, false, useDefault, saveInfo))
          input.scalar(value);
    }
    EXPECT_EQ(places, std::vector<std::string>{c.place});
  }
}

// libyaml keeps indentation in an int and reports a wider one as if memory
// had run out; the reader says what it is, where libyaml stopped: at the
// key's colon. The 2 GiB text takes as much address space, but only its two
// blocks of memory: its resident size counts them once per mapping.
TEST(InputTest, AKeyIndentedPastColumn2147483647IsReportedAsSuch) {
  const std::string tail = "filepath: a\n";
  // The shift is done in std::size_t, since 1 << 31 does not fit an int. The sum is 2147483657
  // spaces; the eight letters of "filepath" follow, so the colon is in column 2147483666.
  const std::size_t indentation = (std::size_t(1) << 31) + 9;
  RepeatedText text(' ', indentation + tail.size(), tail);
  ASSERT_TRUE(text.ready());
  std::vector<std::string> diagnostics;
  Input input(text.text(), nullptr, collect, &diagnostics);
  EXPECT_FALSE(input.setCurrentDocument());
  EXPECT_EQ(diagnostics,
            std::vector<std::string>{
                "1:2147483666: error: indentation past column 2147483647"});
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
    // The inner scope destroys the reader before the captured output is fetched, so anything
    // printed on destruction would be noticed too. Two failed calls and a later setError still
    // give a single line.
    const std::string text = "filepath: a\nincludes: b\nfilepath: c\n";
    Input input(text);
    EXPECT_FALSE(input.setCurrentDocument());
    EXPECT_FALSE(input.setCurrentDocument());
    input.setError("ignored");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // A text handed over without a buffer has no name, and "yaml" stands in its place.
  EXPECT_EQ(err, "yaml: 3:1: error: duplicate key 'filepath'\n");
  EXPECT_EQ(out, "");
}

// Read from a buffer, each diagnostic names it, in the form problem
// matchers read; printed, a control byte in the name or the message is
// escaped, so that the line stays one line.
TEST(InputDiagnosticsTest, NameTheBufferOnOneLine) {
  struct Case {
    // Two of the names hold a control byte, a line feed and an escape character. In the third row
    // the key's own text has a line feed as well, decoded from the \n in its double quotes, and
    // both come out as a backslash and an n.
    std::string name;
    std::string text;
    std::string printed;
  } const cases[] = {
      {"/p/db.yaml", "filepath: a\nincludes: b\nfilepath: c\n",
       "/p/db.yaml:3:1: error: duplicate key 'filepath'\n"},
      {"/p/db.yaml", "- a\n", "/p/db.yaml:1:1: error: not a mapping\n"},
      {"/p/db\nerror: forged.yaml", "\"a\\nb\": 1\n\"a\\nb\": 2\n",
       "/p/db\\nerror: forged.yaml:2:1: error: duplicate key 'a\\nb'\n"},
      {"/p/\x1b[2J.yaml", "x: \"\\t\"\nx: 2\n",
       "/p/\\x1b[2J.yaml:2:1: error: duplicate key 'x'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.printed);
    auto buffer = TextBuffer::fromString(c.text, c.name);
    testing::internal::CaptureStderr();
    {
      // The reader's own printing is tested first, without a handler; a second reader over the
      // same buffer then tests what a handler receives.
      Input input(*buffer);
      EXPECT_FALSE(input.setCurrentDocument());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);

    // A handler is given the name as it is.
    std::vector<SMDiagnostic> received;
    Input input(*buffer, nullptr,
                [](const SMDiagnostic &diagnostic, void *context) {
                  static_cast<std::vector<SMDiagnostic> *>(context)->push_back(
                      diagnostic);
                },
                &received);
    EXPECT_FALSE(input.setCurrentDocument());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bufferName, c.name);
  }
}

} // namespace
} // namespace trelk::yaml
