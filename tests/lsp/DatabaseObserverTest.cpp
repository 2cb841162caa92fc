// The document observer of database loads: what each document became and
// where its values stand, the same from either reader.
#include "lsp/CompilationDatabase.h"

#include "trelk/lsp/Logger.h"
#include "trelk/yaml/PlainDocuments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ozmet::lsp {
namespace {

using trelk::yaml::Place;
using trelk::yaml::PlaceRange;
using Kind = DatabaseDocument::ValueKind;
using Outcome = DatabaseDocument::Outcome;

// A range within one line: `length` bytes from `column` (from 1) at byte
// `offset`.
PlaceRange span(unsigned line, unsigned column, std::size_t offset,
                unsigned length) {
  // Adding the length to both offset and column works because columns count bytes, as offsets do.
  // A value after "filepath: " on the first line sits at offset 10, column 11, so span(1, 11, 10,
  // 4) runs from 1:11@10 to 1:15@14. A range that crosses a line end has to be written out by
  // hand, as the block scalar row does.
  return {{offset, line, column}, {offset + length, line, column + length}};
}

// What the observer was told about one document, copied out of the call.
struct Seen {
  // Owned strings, not references, because load() drops its text buffer on return and the tests
  // compare afterwards.
  std::string writtenPath;
  std::string path;
  // True for a relative path and for the empty path of a document without a usable filepath. It is
  // false for "/p/./b", which becomes "/p/b".
  bool keptAsWritten = false;
  Outcome outcome = Outcome::registered;
  Kind filePathKind = Kind::scalar;
  // The place covers the value as written, quotes included, so '/p/q' has length 6. A missing key
  // gets an empty range at the start of its document instead.
  PlaceRange filePath;
  // Tells an empty value from an absent key: "includes:" with nothing after it is a scalar of
  // length 0 just past the colon, not Kind::missing.
  Kind includesKind = Kind::scalar;
  PlaceRange includes;
  // The first registration of a duplicate: its database and place.
  std::optional<std::pair<std::string, PlaceRange>> first;

  // A field added to Seen has to be compared here and printed below, or the tests will pass or
  // fail without showing it.
  friend bool operator==(const Seen &a, const Seen &b) {
    return a.writtenPath == b.writtenPath && a.path == b.path &&
           a.keptAsWritten == b.keptAsWritten && a.outcome == b.outcome &&
           a.filePathKind == b.filePathKind && a.filePath == b.filePath &&
           a.includesKind == b.includesKind && a.includes == b.includes &&
           a.first == b.first;
  }
};

// Uses the line:column@offset form of the recorded diagnostics, so a place in a failure message
// can be held against them directly. It has to be declared before the printer for Seen, which
// calls it.
std::ostream &operator<<(std::ostream &out, const PlaceRange &range) {
  return out << range.begin.line << ':' << range.begin.column << '@'
             << range.begin.offset << '-' << range.end.line << ':'
             << range.end.column << '@' << range.end.offset;
}

// googletest finds this when a comparison of Seen vectors fails and prints each element with it.
// The kinds are scoped enumerators without a printer, hence the casts to int.
std::ostream &operator<<(std::ostream &out, const Seen &seen) {
  out << "{'" << seen.writtenPath << "' as '" << seen.path << "'"
      << (seen.keptAsWritten ? " kept" : "")
      << (seen.outcome == Outcome::duplicate ? " duplicate" : " registered")
      << ", filepath " << int(seen.filePathKind) << ' ' << seen.filePath
      << ", includes " << int(seen.includesKind) << ' ' << seen.includes;
  // A duplicate whose first registration is unknown prints "duplicate" with no "first in" part.
  if (seen.first)
    out << ", first in " << seen.first->first << " at " << seen.first->second;
  return out << '}';
}

// Records what the observer is told, and checks what it can check at once:
// the entry is the one the database gives for the path.
struct Observed {
  // Documents and diagnostics pile up over successive loads; load() clears neither, so a test that
  // wants just the latest load empties the list itself.
  std::vector<Seen> documents;
  std::vector<std::string> diagnostics;
  // Not owned. While it is null the entry check is skipped.
  const CompilationDatabase *database = nullptr;

  // The returned function holds a pointer to this object, so the Observed must stay alive and in
  // place for as long as the database may call it.
  CompilationDatabase::DocumentObserver observer() {
    return [this](const DatabaseDocument &document) {
      Seen seen{document.writtenPath.str(),
                document.path.str(),
                document.keptAsWritten,
                document.outcome,
                document.filePath.kind,
                document.filePath.place,
                document.includes.kind,
                document.includes.place,
                std::nullopt};
      // Null for a document that is not a duplicate, and also for a duplicate whose first
      // registration came from a load without an observer.
      if (document.first != nullptr)
        seen.first.emplace(document.first->databasePath.str(),
                           document.first->filePath);
      if (database != nullptr) {
        // Compares addresses, not contents: the entry must be the very object a lookup returns.
        // The lookup runs inside the load, so the database has to answer for this path by the time
        // the observer is called.
        EXPECT_EQ(document.entry, &database->getFileInfo(document.path));
      }
      documents.push_back(std::move(seen));
    };
  }

  // Gives lines such as "4:1@36: missing required key 'includes'", with "none" for a diagnostic
  // that carries no offset. These go to a list apart from the documents, so the order between the
  // two kinds is not kept here.
  CompilationDatabase::DiagnosticHandler handler() {
    return [this](const trelk::SMDiagnostic &diagnostic) {
      diagnostics.push_back(std::to_string(diagnostic.line) + ":" +
                            std::to_string(diagnostic.column) + "@" +
                            (diagnostic.offset
                                 ? std::to_string(*diagnostic.offset)
                                 : std::string("none")) +
                            ": " +
                            diagnostic.message);
    };
  }

  // Whether the text loaded whole.
  bool load(CompilationDatabase &db, const std::string &text,
            const std::string &name) {
    // Has to be set before loadDatabase, since the observer reads it during the load. A later call
    // with another database points it there.
    database = &db;
    auto buffer = trelk::TextBuffer::fromString(text, name);
    // EXPECT_TRUE records a failure but goes on, so the test of buffer in the return is what keeps
    // a failed one from being dereferenced.
    EXPECT_TRUE(buffer);
    return buffer && db.loadDatabase(*buffer, handler(), observer());
  }
};

// Runs the plain reader alone, with callbacks that drop what they are given, and returns whether
// it took the whole text. Extra keys do not matter, but a document lacking one of the two asked
// for makes the answer false, as the rows below show.
bool inPlainForm(const std::string &text) {
  return trelk::yaml::readPlainDocuments(
      text, {trelk::StringRef("filepath"), trelk::StringRef("includes")},
      [](trelk::ArrayRef<trelk::StringRef>, trelk::ArrayRef<PlaceRange>,
         void *) {},
      nullptr);
}

class DatabaseObserverTest : public testing::Test {
protected:
  // The sink is shared by the whole process and captures this fixture, so TearDown must take it
  // away before the fixture is destroyed. TearDown also runs after a failed ASSERT, which covers
  // tests that install a sink of their own.
  void SetUp() override {
    trelk::lsp::Logger::setSink(
        [this](trelk::lsp::Logger::Level, trelk::StringRef line) {
          log_.push_back(line.str());
        });
  }
  void TearDown() override { trelk::lsp::Logger::setSink(nullptr); }

  std::vector<std::string> log_;
};

// Given to the text buffer as its name, and so also the database name expected in the first
// registration of a duplicate.
const std::string kName = "db.yaml";

// Each text is loaded as it is, and again with a line that only the general
// reader takes (a tab in a comment) after it, so that a text in the plain
// form is read by both readers; places must be the same from both.
TEST_F(DatabaseObserverTest, EachDocumentWithItsOutcomeAndPlaces) {
  struct Row {
    const char *name;
    std::string text;
    // Whether the plain reader takes the text as written. Checking it keeps a row from quietly
    // losing its comparison of the two readers.
    bool plainForm;
    // In document order. A broken document can appear here, with what was read of it, but the
    // documents after it do not: loading stops there.
    std::vector<Seen> expected;
    // An empty list also means that the load must return true.
    std::vector<std::string> diagnostics;
  };
  // Offsets count from the start of the text, across documents. In the first row "filepath:
  // /p/a\n" is 15 bytes, so the first includes value is at 15 + 10 = 25. That line takes 16 bytes
  // and "---\n" 4, so the second document starts at 35 and its path at 45.
  const Row rows[] = {
      {"a duplicate in the same file",
       "filepath: /p/a\nincludes: /i;/j\n---\nfilepath: /p/a\nincludes: /k\n",
       true,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::scalar, span(2, 11, 25, 5), std::nullopt},
        {"/p/a", "/p/a", false, Outcome::duplicate, Kind::scalar,
         span(4, 11, 45, 4), Kind::scalar, span(5, 11, 60, 2),
         std::make_pair(kName, span(1, 11, 10, 4))}},
       {}},
      {"quoted values and a comment",
       "filepath: '/p/q' # c\nincludes: \"/i\"\n",
       true,
       {{"/p/q", "/p/q", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 6), Kind::scalar, span(2, 11, 31, 4), std::nullopt}},
       {}},
      {"keys in the other order, a path not in normal form",
       "includes: /i\nfilepath: /p/./b\n",
       true,
       {{"/p/./b", "/p/b", false, Outcome::registered, Kind::scalar,
         span(2, 11, 23, 6), Kind::scalar, span(1, 11, 10, 2), std::nullopt}},
       {}},
      {"a relative path twice, the second with an empty includes",
       "filepath: rel/a\nincludes: /i\n---\nfilepath: rel/a\nincludes:\n",
       true,
       {{"rel/a", "rel/a", true, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 5), Kind::scalar, span(2, 11, 26, 2), std::nullopt},
        {"rel/a", "rel/a", true, Outcome::duplicate, Kind::scalar,
         span(4, 11, 43, 5), Kind::scalar, span(5, 10, 58, 0),
         std::make_pair(kName, span(1, 11, 10, 5))}},
       {}},
      {"empty documents are skipped",
       "---\n---\nfilepath: /p/a\nincludes: /i\n",
       true,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(3, 11, 18, 4), Kind::scalar, span(4, 11, 33, 2), std::nullopt}},
       {}},
      {"CR LF line ends",
       "filepath: /p/a\r\nincludes: /i\r\n",
       true,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::scalar, span(2, 11, 26, 2), std::nullopt}},
       {}},
      {"lone CR line ends, which the YAML reader counts as lines",
       "filepath: /p/a\rincludes: /i\r",
       false,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::scalar, span(2, 11, 25, 2), std::nullopt}},
       {}},
      {"a line separator and a NEL, which the YAML reader counts as lines",
       "filepath: /p/a\xE2\x80\xA8includes: /i\xC2\x85",
       false,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::scalar, span(2, 11, 27, 2), std::nullopt}},
       {}},
      {"a byte order mark, counted in offsets but not in columns",
       "\xEF\xBB\xBF" "filepath: /p/a\nincludes: /i\n",
       true,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         {{13, 1, 11}, {17, 1, 15}}, Kind::scalar, span(2, 11, 28, 2),
         std::nullopt}},
       {}},
      {"columns in bytes after characters of two bytes",
       "k\xC3\xA9: 1\nfilepath: /\xC3\xA9/x\nincludes: /i\n",
       true,
       {{"/\xC3\xA9/x", "/\xC3\xA9/x", false, Outcome::registered,
         Kind::scalar, span(2, 11, 17, 5), Kind::scalar, span(3, 11, 33, 2),
         std::nullopt}},
       {}},
      {"a flow mapping",
       "{filepath: /p/f, includes: /i}\n",
       true,
       {{"/p/f", "/p/f", false, Outcome::registered, Kind::scalar,
         span(1, 12, 11, 4), Kind::scalar, span(1, 28, 27, 2), std::nullopt}},
       {}},
      {"a flow mapping with flags as a sequence in it",
       "{filepath: /p/f, includes: /i, flags: [-O2, \"-g\"]}\n",
       true,
       {{"/p/f", "/p/f", false, Outcome::registered, Kind::scalar,
         span(1, 12, 11, 4), Kind::scalar, span(1, 28, 27, 2), std::nullopt}},
       {}},
      {"a flow mapping with a mapping in it",
       "{filepath: /p/f, includes: /i, flags: {o: [1, {p: q}]}}\n",
       true,
       {{"/p/f", "/p/f", false, Outcome::registered, Kind::scalar,
         span(1, 12, 11, 4), Kind::scalar, span(1, 28, 27, 2), std::nullopt}},
       {}},
      {"a block mapping under a key not asked for",
       "filepath: /p/f\noptions:\n  o: {p: [q]}\n  r: s\nincludes: /i\n",
       true,
       {{"/p/f", "/p/f", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::scalar, span(5, 11, 55, 2), std::nullopt}},
       {}},
      {"block scalars, which end where the next line starts",
       "filepath: >-\n  /p/b\nincludes: |\n  /i\n",
       false,
       {{"/p/b", "/p/b", false, Outcome::registered, Kind::scalar,
         {{10, 1, 11}, {20, 3, 1}}, Kind::scalar, {{30, 3, 11}, {37, 5, 1}},
         std::nullopt}},
       {}},
      {"a document only the general reader takes, between two plain ones",
       "filepath: /p/a\nincludes: /i\n---\nfilepath: '/p/''b'\n"
       "includes: /j\n---\nfilepath: /p/a\nincludes: /k\n",
       false,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::scalar, span(2, 11, 25, 2), std::nullopt},
        {"/p/'b", "/p/'b", false, Outcome::registered, Kind::scalar,
         span(4, 11, 42, 8), Kind::scalar, span(5, 11, 61, 2), std::nullopt},
        {"/p/a", "/p/a", false, Outcome::duplicate, Kind::scalar,
         span(7, 11, 78, 4), Kind::scalar, span(8, 11, 93, 2),
         std::make_pair(kName, span(1, 11, 10, 4))}},
       {}},
      {"a first document only the general reader takes, then a broken one",
       "filepath: '/p/''a'\nincludes: /i\n---\nfilepath: /p/b\n",
       false,
       {{"/p/'a", "/p/'a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 8), Kind::scalar, span(2, 11, 29, 2), std::nullopt},
        {"/p/b", "/p/b", false, Outcome::registered, Kind::scalar,
         span(4, 11, 46, 4), Kind::missing, span(4, 1, 36, 0), std::nullopt}},
       {"4:1@36: missing required key 'includes'"}},
      {"a document without either key",
       "filepath: /p/a\nincludes: /i\n---\nother: x\n---\nfilepath: /p/c\n",
       false,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::scalar, span(2, 11, 25, 2), std::nullopt},
        {"", "", true, Outcome::registered, Kind::missing, span(4, 1, 32, 0),
         Kind::missing, span(4, 1, 32, 0), std::nullopt}},
       {"4:1@32: missing required key 'filepath'"}},
      {"a document without includes",
       "filepath: /p/a\n",
       false,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::missing, span(1, 1, 0, 0), std::nullopt}},
       {"1:1@0: missing required key 'includes'"}},
      {"an includes value that is not a scalar",
       "filepath: /p/a\nincludes: [/i, /j]\n",
       false,
       {{"/p/a", "/p/a", false, Outcome::registered, Kind::scalar,
         span(1, 11, 10, 4), Kind::notScalar, span(2, 11, 25, 8),
         std::nullopt}},
       {"2:11@25: value of key 'includes' is not a scalar"}},
      {"a filepath value that is not a scalar, before a read includes",
       "includes: /i\nfilepath: {a: b}\n",
       false,
       {{"", "", true, Outcome::registered, Kind::notScalar,
         span(2, 11, 23, 6), Kind::scalar, span(1, 11, 10, 2), std::nullopt}},
       {"2:11@23: value of key 'filepath' is not a scalar"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(inPlainForm(row.text), row.plainForm);
    // Guards the second pass: should the plain reader come to accept a tab in a comment, both
    // passes would use the same reader and prove nothing about the other.
    EXPECT_FALSE(inPlainForm(row.text + "#\t\n"));
    // The extra line goes at the end, so it moves no offset, line or column and both passes can
    // share one expected list.
    for (const std::string &text : {row.text, row.text + "#\t\n"}) {
      SCOPED_TRACE(text.size() == row.text.size() ? "as written"
                                                  : "general reader");
      // A new database for each pass, as otherwise the second pass would find every path already
      // registered and report duplicates.
      CompilationDatabase db{trelk::ArrayRef<std::string>()};
      Observed observed;
      EXPECT_EQ(observed.load(db, text, kName), row.diagnostics.empty());
      EXPECT_EQ(observed.documents, row.expected);
      EXPECT_EQ(observed.diagnostics, row.diagnostics);
    }
  }
}

// A duplicate names the first registration in another file, and says
// nothing of one that a load without an observer made.
TEST_F(DatabaseObserverTest, ADuplicateNamesTheFirstRegistrationAcrossLoads) {
  // One database takes all the loads of this test, because first registrations have to be
  // remembered from one load to the next.
  CompilationDatabase db{trelk::ArrayRef<std::string>()};
  Observed observed;
  observed.load(db, "filepath: /p/a\nincludes: /i\n", "first.yaml");
  auto unobserved =
      trelk::TextBuffer::fromString("filepath: /p/b\nincludes: /i\n", "b.yaml");
  ASSERT_TRUE(unobserved);
  // Registers /p/b with no observer, so the database knows the path but has no place to give for
  // it.
  db.loadDatabase(*unobserved);
  // Drops what first.yaml reported, leaving just the documents of the next load to compare.
  observed.documents.clear();
  observed.load(db,
                "---\nfilepath: /p/a\nincludes: /j\n---\nfilepath: "
                "/p/b\nincludes: /j\n",
                "second.yaml");
  // Both are duplicates, but only /p/a has a first registration to name. Its place counts in
  // first.yaml, while the documents' own places count in second.yaml, where the leading "---\n"
  // puts the path at 4 + 10 = 14.
  EXPECT_EQ(observed.documents,
            (std::vector<Seen>{
                {"/p/a", "/p/a", false, Outcome::duplicate, Kind::scalar,
                 span(2, 11, 14, 4), Kind::scalar, span(3, 11, 29, 2),
                 std::make_pair(std::string("first.yaml"), span(1, 11, 10, 4))},
                {"/p/b", "/p/b", false, Outcome::duplicate, Kind::scalar,
                 span(5, 11, 46, 4), Kind::scalar, span(6, 11, 61, 2),
                 std::nullopt}}));
  // The log lines are as they are without an observer.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "Duplicate file in compilation database: /p/a",
                      "Duplicate file in compilation database: /p/b"}));
  // The first registrations go with the database when it moves.
  CompilationDatabase moved = std::move(db);
  observed.documents.clear();
  // This is the third time /p/a is seen, and the answer must still be first.yaml: the duplicate in
  // second.yaml did not take its place.
  observed.load(moved, "filepath: /p/a\nincludes: /k\n", "third.yaml");
  ASSERT_EQ(observed.documents.size(), 1u);
  EXPECT_EQ(observed.documents[0].first,
            std::make_pair(std::string("first.yaml"), span(1, 11, 10, 4)));
}

// Past the first sizes of the table that finds first registrations, every
// duplicate still finds its own.
TEST_F(DatabaseObserverTest, EachOfManyDuplicatesFindsItsFirstRegistration) {
  // The text ends in "---\n", which opens one more, empty document. Empty documents are skipped,
  // so the observer is still called exactly this many times.
  constexpr int kDocuments = 5000;
  std::string text;
  for (int i = 0; i < kDocuments; ++i)
    text += "filepath: /p/" + std::to_string(i) + "\nincludes: /i\n---\n";
  CompilationDatabase db{trelk::ArrayRef<std::string>()};
  // Two recorders, so that the places seen in the first load are still there to compare with the
  // second.
  Observed first;
  first.load(db, text, "first.yaml");
  Observed again;
  again.load(db, text, "again.yaml");
  // The loop below indexes both lists, so a wrong count has to end the test here.
  ASSERT_EQ(first.documents.size(), std::size_t(kDocuments));
  ASSERT_EQ(again.documents.size(), std::size_t(kDocuments));
  for (int i = 0; i < kDocuments; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(again.documents[i].outcome, Outcome::duplicate);
    // Each document has a place of its own, so a lookup that lands on the wrong entry shows.
    // Document 0 takes 15 + 13 + 4 = 32 bytes, which puts the path of document 1 at 4:11@42.
    EXPECT_EQ(again.documents[i].first,
              std::make_pair(std::string("first.yaml"),
                             first.documents[i].filePath));
  }
}

// The general reader queues the documents it reads and registers them a
// batch at a time; a diagnostic about a later document still comes after
// every earlier document's observer call and log line, whether it goes to
// a handler or, without one, to stderr beside the log lines. The error
// falls past a whole batch and in the middle of the next.
TEST_F(DatabaseObserverTest, ADiagnosticComesAfterWhatEarlierDocumentsBecame) {
  // Each document holds a quote doubled in a quoted value, which keeps the
  // plain reader out.
  std::string text;
  // Observer calls, log lines and diagnostics all go into one list in this test, since their order
  // relative to each other is what it checks.
  std::vector<std::string> expected;
  // Tied to the batch size of the general reader: if that changes, check that the error still
  // falls in the middle of a batch after a full one.
  constexpr int kDocuments = 40;
  for (int i = 0; i < kDocuments; ++i) {
    // The last document, i = 39, takes the path of document 0 again. That makes one duplicate, and
    // so one log line, right before the broken document.
    const std::string path = "/p/" + std::to_string(i == kDocuments - 1 ? 0 : i);
    text += "--- {filepath: " + path + ", includes: /i, flags: 'o''x'}\n";
    if (i == kDocuments - 1) {
      // The observer hears of a duplicate before the log line about it is written.
      expected.push_back("duplicate " + path);
      expected.push_back("log: Duplicate file in compilation database: " + path);
    } else {
      expected.push_back("registered " + path);
    }
  }
  struct Row {
    const char *name;
    const char *brokenDocument;
    // Null where the wording is the parser's own; then just the arrival of a diagnostic is
    // checked, not its text.
    const char *diagnostic;
    // A document with a value of the wrong kind is still registered, after its diagnostic. A
    // malformed one never reaches the observer.
    bool brokenRegisters;
  } rows[] = {
      {"a value that is not a scalar", "--- {filepath: /p/b, includes: [y]}\n",
       "value of key 'includes' is not a scalar", true},
      {"a malformed document", "--- {filepath: /p/b, includes: \"open\n",
       nullptr, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> events;
    // Takes the place of the fixture's sink and refers to a local of this loop, so it is removed
    // below before events goes out of scope.
    trelk::lsp::Logger::setSink(
        [&events](trelk::lsp::Logger::Level, trelk::StringRef line) {
          events.push_back("log: " + line.str());
        });
    const auto observer = [&events](const DatabaseDocument &document) {
      events.push_back((document.outcome == Outcome::duplicate ? "duplicate "
                                                               : "registered ") +
                       document.path.str());
    };
    const auto handler = [&events](const trelk::SMDiagnostic &diagnostic) {
      events.push_back("diagnostic");
      // Keeps the text of the one message the rows spell out and leaves others as a bare
      // "diagnostic".
      if (diagnostic.message.find("scalar") != std::string::npos)
        events.back() += ": " + diagnostic.message;
    };
    // The document after the broken one is well formed, so its absence from the events shows that
    // loading stopped.
    auto buffer = trelk::TextBuffer::fromString(
        text + row.brokenDocument + "--- {filepath: /p/c, includes: /k}\n",
        kName);
    ASSERT_TRUE(buffer);
    CompilationDatabase db{trelk::ArrayRef<std::string>()};
    EXPECT_FALSE(db.loadDatabase(*buffer, handler, observer));
    std::vector<std::string> want = expected;
    want.push_back(row.diagnostic ? std::string("diagnostic: ") + row.diagnostic
                                  : "diagnostic");
    // Comes after the diagnostic in the list, because that is the order expected for the broken
    // document itself.
    if (row.brokenRegisters)
      want.push_back("registered /p/b");
    EXPECT_EQ(events, want);
    // Nothing after the broken document is registered, and the next load
    // into the same database reads from a fresh start.
    EXPECT_FALSE(db.isRegistered("/p/c"));
    events.clear();
    // Written so that the general reader takes it again: a document left in the queue by the
    // failed load would show up among these events.
    auto next = trelk::TextBuffer::fromString(
        "--- {filepath: /p/d, includes: /m, flags: 'o''x'}\n", "next.yaml");
    ASSERT_TRUE(next);
    EXPECT_TRUE(db.loadDatabase(*next, handler, observer));
    EXPECT_EQ(events, std::vector<std::string>{"registered /p/d"});
    // Checks the stored entry as well as the event, so that values from the failed load cannot
    // have been mixed into this one.
    EXPECT_EQ(db.getFileInfo("/p/d").includeDirectories,
              std::vector<std::string>{"/m"});

    // Without a handler the reader's line goes to stderr after the log's.
    trelk::lsp::Logger::setSink(nullptr);
    // With the sink gone, log lines go to stderr too, and the capture keeps both kinds in the
    // order they were written.
    testing::internal::CaptureStderr();
    // A fresh database, so that the only duplicate is again the last good document, /p/0.
    CompilationDatabase quiet{trelk::ArrayRef<std::string>()};
    EXPECT_FALSE(quiet.loadDatabase(*buffer));
    // Ends the capture, so failures reported from here on reach the real stderr.
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::size_t logLine =
        printed.find("Duplicate file in compilation database: /p/0\n");
    const std::size_t diagnosticLine = printed.find(kName + ":");
    // Both searches must be checked on their own: npos is the largest value of its type, so a
    // missing diagnostic line would satisfy the comparison below.
    EXPECT_NE(logLine, std::string::npos) << printed;
    EXPECT_NE(diagnosticLine, std::string::npos) << printed;
    EXPECT_LT(logLine, diagnosticLine) << printed;
  }
}

// A path load names its documents' database by the path given, and a file
// that cannot be read tells the observer nothing (the log line says it).
TEST_F(DatabaseObserverTest, APathLoadNamesTheDatabaseByItsPath) {
  // An array, not a pointer to a literal, because mkstemp writes the chosen name over the X
  // characters.
  char pattern[] = "/tmp/ozmet-observer-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // Just the name is needed; the stream below opens the file again by path.
  close(fd);
  const std::string path = pattern;
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the database reads it.
  std::ofstream(path, std::ios::binary) << "filepath: /p/a\nincludes: /i\n";
  std::vector<std::string> databases;
  const auto observer = [&databases](const DatabaseDocument &document) {
    databases.push_back(document.databasePath.str());
  };
  // The files are loaded in the constructor, in the order given. The second use of the path makes
  // a duplicate, and the absent file between them must not stop the load from going on to it.
  CompilationDatabase db({path, path + ".absent", path}, {}, observer);
  // Loading is over by now, and removing the file before the checks means that a failed ASSERT
  // does not leave it behind.
  std::remove(path.c_str());
  // Two calls for three paths: the duplicate is observed like the first registration, and the
  // absent file adds nothing.
  EXPECT_EQ(databases, (std::vector<std::string>{path, path}));
  ASSERT_EQ(log_.size(), 2u);
  // rfind with position 0 matches only at the start of the line, so what follows the prefix is
  // left open.
  EXPECT_EQ(log_[0].rfind("Failed to open compilation database: ", 0), 0u);
  EXPECT_EQ(log_[1], "Duplicate file in compilation database: /p/a");
}

} // namespace
} // namespace ozmet::lsp
