#include "lsp/CompilationDatabase.h"
#include "ozmet/test_support/MemoryLimit.h"

#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ozmet::lsp {
namespace {

using trelk::lsp::Logger;
using Directories = std::vector<std::string>;

// Writes database files into a fresh directory and records every log line.
class CompilationDatabaseTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ozmet-db-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Logger::setSink([this](Logger::Level level, trelk::StringRef line) {
      log_.push_back(std::string(Logger::levelName(level).str()) + ": " +
                     line.str());
    });
  }
  void TearDown() override {
    Logger::setSink(nullptr);
    for (const std::string &file : files_)
      std::remove(file.c_str());
    rmdir(dir_.c_str());
  }

  std::string write(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
  std::vector<std::string> log_;
};

TEST_F(CompilationDatabaseTest, WorkedExampleOfTwoFiles) {
  std::string first = write("first.yaml", "filepath: /proj/src/a.src\n"
                                          "includes: /proj/include;/proj/src\n"
                                          "---\n"
                                          "includes: /proj/include;;/opt/inc;\n"
                                          "filepath: /proj/src/b.src\n"
                                          "---\n"
                                          "filepath: /proj/src/a.src\n"
                                          "includes: /elsewhere\n");
  std::string second = write("second.yaml", "---\n"
                                            "filepath: /proj/src/c.src\n"
                                            "includes: /proj/include\n"
                                            "...\n");
  CompilationDatabase db({first, second});

  EXPECT_EQ(log_, std::vector<std::string>{
                      "warning: Duplicate file in compilation database: "
                      "/proj/src/a.src"});
  EXPECT_EQ(db.getFileInfo("/proj/src/a.src").includeDirectories,
            (Directories{"/proj/include", "/proj/src"}));
  EXPECT_EQ(db.getFileInfo("/proj/src/b.src").includeDirectories,
            (Directories{"/proj/include", "/opt/inc"}));
  EXPECT_EQ(db.getFileInfo("/proj/src/c.src").includeDirectories,
            (Directories{"/proj/include"}));
  const Directories fallback{"/proj/include", "/proj/src", "/opt/inc",
                             "/proj/include"};
  for (const char *unlisted :
       {"/proj/src/./a.src", "/proj/src/z.src", "/PROJ/src/a.src",
        "/proj/src/a.src/", "proj/src/a.src", ""}) {
    SCOPED_TRACE(unlisted);
    EXPECT_EQ(db.getFileInfo(unlisted).includeDirectories, fallback);
  }
}

TEST_F(CompilationDatabaseTest, UnreadableFilesAreLoggedAndSkipped) {
  std::string good = write("good.yaml", "filepath: /p/a\nincludes: /i\n");
  std::string missing = dir_ + "/missing.yaml";
  CompilationDatabase db({"", missing, dir_, good});
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "error: Failed to open compilation database: cannot "
                      "open '" + missing + "': No such file or directory",
                      "error: Failed to open compilation database: cannot "
                      "open '" + dir_ + "': Is a directory"}));
  EXPECT_EQ(db.getFileInfo("/p/a").includeDirectories, Directories{"/i"});

  log_.clear();
  CompilationDatabase none({missing});
  EXPECT_EQ(log_.size(), 1u);
  EXPECT_TRUE(none.getFileInfo("/p/a").includeDirectories.empty());
}

TEST_F(CompilationDatabaseTest, FilesWithoutDocumentsChangeNothing) {
  for (const char *text : {"", "# only a comment\n", "\n\n", "---\n...\n"}) {
    SCOPED_TRACE(text);
    CompilationDatabase db({write("empty.yaml", text)});
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(db.getFileInfo("/p").includeDirectories.empty());
  }
}

TEST_F(CompilationDatabaseTest, IncludesSplitIntoNonEmptyPiecesByteForByte) {
  struct Case {
    const char *includes;
    Directories expected;
  } cases[] = {
      {"'/a;/b'", {"/a", "/b"}},
      {"';;;'", {}},
      {"''", {}},
      {"';/a;;/b;'", {"/a", "/b"}},
      {"' /a ; /b '", {" /a ", " /b "}},
      {"/a;/a", {"/a", "/a"}},
      {"/a/../b;./c", {"/a/../b", "./c"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.includes);
    CompilationDatabase db({write(
        "split.yaml",
        std::string("filepath: /p/x\nincludes: ") + c.includes + "\n")});
    EXPECT_EQ(db.getFileInfo("/p/x").includeDirectories, c.expected);
  }
}

TEST_F(CompilationDatabaseTest, FallbackGathersEachDirectoryOncePerLoad) {
  std::string first = write("1.yaml", "filepath: /p/a\nincludes: /i;/j;/i\n"
                                      "---\n"
                                      "filepath: /p/b\nincludes: /j;/k\n");
  std::string second = write("2.yaml", "filepath: /p/c\nincludes: /k;/i\n");
  CompilationDatabase db({first, second});
  EXPECT_EQ(db.getFileInfo("/p/a").includeDirectories,
            (Directories{"/i", "/j", "/i"}));
  EXPECT_EQ(db.getFileInfo("/unlisted").includeDirectories,
            (Directories{"/i", "/j", "/k", "/k", "/i"}));
}

// The files of one target list the same directories one after another;
// the list of a document whose path was registered before gathers nothing,
// so the same list after it still must.
TEST_F(CompilationDatabaseTest, FallbackGathersARepeatedListOnce) {
  const auto document = [](const std::string &path, const std::string &list) {
    return "---\nfilepath: " + path + "\nincludes: " + list + "\n";
  };
  // A document with a quote doubled in a quoted value, which only the
  // general reader reads.
  const auto generalForm = [](const std::string &path,
                              const std::string &list) {
    return "--- {\"filepath\": \"" + path + "\", \"includes\": \"" + list +
           "\", \"flags\": 'o''1'}\n";
  };
  struct Case {
    const char *name;
    std::string text;
    Directories fallback;
  };
  std::vector<Case> cases{
      {"a list repeated",
       document("/p/a", "/i;/j") + document("/p/b", "/i;/j") +
           document("/p/c", "/i;/j"),
       {"/i", "/j"}},
      {"a new list first met in a duplicate",
       document("/p/a", "/i") + document("/p/a", "/j") +
           document("/p/b", "/j") + document("/p/c", "/j"),
       {"/i", "/j"}},
      {"a repeated list met in a duplicate",
       document("/p/a", "/i") + document("/p/a", "/i") +
           document("/p/b", "/i") + document("/p/c", "/j;/i"),
       {"/i", "/j"}},
      {"repeated by the general reader",
       document("/p/a", "/i") + generalForm("/p/a", "/j") +
           generalForm("/p/b", "/j") + generalForm("/p/c", "/j"),
       {"/i", "/j"}},
  };
  // The duplicate with a new list at every place of the first hundred, so
  // that it falls at the end of a batch of registrations too.
  for (std::size_t before = 1; before <= 100; ++before) {
    std::string text;
    for (std::size_t i = 0; i < before; ++i)
      text += document("/p/" + std::to_string(i), "/i");
    text += document("/p/0", "/j") + document("/p/new", "/j");
    cases.push_back({"a duplicate after a run", text, {"/i", "/j"}});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(std::count(c.text.begin(), c.text.end(), '\n'));
    CompilationDatabase db({write("targets.yaml", c.text)});
    EXPECT_EQ(db.getFileInfo("/unlisted").includeDirectories, c.fallback);
  }
}

TEST_F(CompilationDatabaseTest, LoadingAFileTwiceOnlyLogsDuplicates) {
  std::string file = write("db.yaml", "filepath: /p/a\nincludes: /i\n"
                                      "---\n"
                                      "filepath: /p/b\nincludes: /j\n");
  CompilationDatabase db({file});
  const FileInfo &registered = db.getFileInfo("/p/a");
  db.loadDatabase(file);
  EXPECT_EQ(log_,
            (std::vector<std::string>{
                "warning: Duplicate file in compilation database: /p/a",
                "warning: Duplicate file in compilation database: /p/b"}));
  EXPECT_EQ(&db.getFileInfo("/p/a"), &registered);
  EXPECT_EQ(registered.includeDirectories, Directories{"/i"});
  EXPECT_EQ(db.getFileInfo("/unlisted").includeDirectories,
            (Directories{"/i", "/j"}));
}

TEST_F(CompilationDatabaseTest, AbsolutePathsAreNormalisedOthersKeptAsWritten) {
  CompilationDatabase db({write("db.yaml",
                                "filepath: /p/src/../src/./a.src\nincludes: /i\n"
                                "---\n"
                                "filepath: //p//b.src\nincludes: /j\n"
                                "---\n"
                                "filepath: rel/./c.src\nincludes: /k\n")});
  EXPECT_EQ(db.getFileInfo("/p/src/a.src").includeDirectories, Directories{"/i"});
  EXPECT_EQ(db.getFileInfo("/p/b.src").includeDirectories, Directories{"/j"});
  EXPECT_EQ(db.getFileInfo("rel/./c.src").includeDirectories, Directories{"/k"});
  EXPECT_EQ(db.getFileInfo("rel/c.src").includeDirectories,
            (Directories{"/i", "/j", "/k"}));
  for (const char *registered : {"/p/src/a.src", "/p/b.src", "rel/./c.src"})
    EXPECT_TRUE(db.isRegistered(registered)) << registered;
  for (const char *unregistered : {"/p/src/./a.src", "//p//b.src", "rel/c.src", ""})
    EXPECT_FALSE(db.isRegistered(unregistered)) << unregistered;
}

// A reader error stops the file after the document in which it arose; that
// document is still registered with whatever it held. Once the reader is in
// its error state every later key is absent, and a document it cannot read as
// a mapping ends the stream before an entry is made.
TEST_F(CompilationDatabaseTest, ReadingStopsAfterTheFirstBrokenDocument) {
  struct Case {
    const char *name;
    const char *brokenDocument;
    const char *registeredKey; // null: the broken document registers nothing
    Directories registeredDirectories;
  } cases[] = {
      {"no includes", "filepath: /p/b\n", "/p/b", {}},
      {"no filepath", "includes: /x;/y\n", "", {}},
      {"not a mapping", "- a\n- b\n", nullptr, {}},
      {"includes not a scalar", "filepath: /p/b\nincludes: [a]\n", "/p/b", {}},
      {"malformed", "filepath: /p/b\nincludes: \"open\n", nullptr, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr(); // the reader's own diagnostics
    CompilationDatabase db({write("broken.yaml",
                                  std::string("filepath: /p/a\nincludes: /i\n"
                                              "---\n") +
                                      c.brokenDocument +
                                      "---\n"
                                      "filepath: /p/c\nincludes: /k\n")});
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(db.getFileInfo("/p/a").includeDirectories, Directories{"/i"});
    Directories fallback{"/i"};
    if (c.registeredKey) {
      EXPECT_EQ(db.getFileInfo(c.registeredKey).includeDirectories,
                c.registeredDirectories);
      fallback.insert(fallback.end(), c.registeredDirectories.begin(),
                      c.registeredDirectories.end());
    }
    EXPECT_EQ(db.getFileInfo("/p/c").includeDirectories, fallback);
  }
}

TEST_F(CompilationDatabaseTest, ALoadSaysWhetherTheFileLoadedWhole) {
  const std::string good = "filepath: /p/a\nincludes: /i\n";
  const struct {
    const char *name;
    std::string text;
    bool loadedWhole;
  } cases[] = {
      {"plain form", good + "---\n" + good, true},
      {"general form", "{filepath: /p/a, includes: [/i]}\n", false},
      {"flow mapping of scalars", "{filepath: /p/a, includes: /i}\n", true},
      {"no documents", "# nothing\n", true},
      {"a duplicate, logged", good + "---\n" + good + "---\n" + good, true},
      {"half written", good + "---\nfilepath: /p/b\nincludes: \"/j", false},
      {"a key missing", good + "---\nfilepath: /p/b\n", false},
      {"not a mapping", "- a\n", false},
      {"binary junk", std::string("\x7f" "ELF\0", 5), false},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> diagnostics;
    CompilationDatabase db({});
    EXPECT_EQ(db.loadDatabase(write("db.yaml", row.text),
                              [&diagnostics](const trelk::SMDiagnostic &diagnostic) {
                                diagnostics.push_back(diagnostic.str());
                              }),
              row.loadedWhole);
    // A file that did not load whole says why, to the handler.
    EXPECT_EQ(diagnostics.empty(), row.loadedWhole) << testing::PrintToString(diagnostics);
  }
  CompilationDatabase db({});
  log_.clear();
  EXPECT_FALSE(db.loadDatabase(dir_ + "/missing.yaml"));
  EXPECT_FALSE(db.loadDatabase(dir_));
  EXPECT_EQ(log_.size(), 2u);
  EXPECT_TRUE(db.loadDatabase(""));
}

TEST_F(CompilationDatabaseTest, RegisteredEntriesSurviveLaterLoads) {
  CompilationDatabase db({write("a.yaml", "filepath: /p/a\nincludes: /i;/j\n")});
  const FileInfo &info = db.getFileInfo("/p/a");
  const std::string *firstDirectory = &info.includeDirectories[0];
  std::string many;
  for (int i = 0; i < 2000; ++i)
    many += "---\nfilepath: /p/f" + std::to_string(i) + "\nincludes: /d" +
            std::to_string(i % 10) + "\n";
  db.loadDatabase(write("many.yaml", many));
  EXPECT_EQ(&db.getFileInfo("/p/a"), &info);
  EXPECT_EQ(&info.includeDirectories[0], firstDirectory);
  EXPECT_EQ(db.getFileInfo("/p/f1999").includeDirectories, Directories{"/d9"});
  EXPECT_EQ(db.getFileInfo("/unlisted").includeDirectories.size(), 12u);
}

// A move hands the entries over where they are; the fallback list moves
// into the new database's own.
TEST_F(CompilationDatabaseTest, EntriesKeepTheirPlaceThroughAMove) {
  CompilationDatabase first({write("a.yaml", "filepath: /p/a\nincludes: /i;/j\n")});
  const FileInfo &info = first.getFileInfo("/p/a");
  const std::string *firstDirectory = &info.includeDirectories[0];

  CompilationDatabase second(std::move(first));
  EXPECT_EQ(&second.getFileInfo("/p/a"), &info);
  EXPECT_EQ(&info.includeDirectories[0], firstDirectory);
  EXPECT_EQ(second.getFileInfo("/unlisted").includeDirectories,
            (Directories{"/i", "/j"}));

  CompilationDatabase third({write("b.yaml", "filepath: /p/b\nincludes: /k\n")});
  third = std::move(second);
  EXPECT_EQ(&third.getFileInfo("/p/a"), &info);
  EXPECT_FALSE(third.isRegistered("/p/b"));
  EXPECT_EQ(third.getFileInfo("/unlisted").includeDirectories,
            (Directories{"/i", "/j"}));
}

// ---- Hostile database files ----

std::string repeat(const std::string &text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

// Each file's outcome: the entries registered (nothing else is, since the
// fallback list is exactly their directories), no log line, and the
// reader's one diagnostic, if any, on stderr after the file's path, or
// given to a handler.
TEST_F(CompilationDatabaseTest, HostileFilesEndInTheStatedOutcome) {
  using Entries = std::vector<std::pair<std::string, Directories>>;
  const std::string first = "filepath: /p/a\nincludes: /i\n---\n";
  const Entries firstOnly{{"/p/a", {"/i"}}};
  struct Case {
    const char *name;
    std::string text;
    Entries registered;
    std::string diagnostics;
  } cases[] = {
      {"empty", "", {}, ""},
      {"binary junk", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\x03\0>\0", 14),
       {}, "1:1: error: control characters are not allowed"},
      {"invalid UTF-8", first + "filepath: /p/\xff\xfe\nincludes: /j\n", firstOnly,
       "4:14: error: invalid leading UTF-8 octet"},
      {"NUL byte in a plain scalar",
       first + std::string("filepath: /p/b\0c\nincludes: /j\n", 29), firstOnly,
       "4:15: error: control characters are not allowed"},
      // An escaped NUL is a byte of the scalar; such a path is no absolute
      // path in normal form, so it is kept as written.
      {"escaped NUL in a quoted scalar",
       "filepath: \"/p/b\\0c\"\nincludes: \"/j\\0k;/l\"\n",
       {{std::string("/p/b\0c", 6), {std::string("/j\0k", 4), "/l"}}}, ""},
      {"byte order mark", "\xEF\xBB\xBF" "filepath: /p/a\nincludes: /i\n",
       firstOnly, ""},
      {"CRLF line ends",
       "filepath: /p/a\r\nincludes: /i;/j\r\n---\r\nfilepath: /p/b\r\nincludes: /k\r\n",
       {{"/p/a", {"/i", "/j"}}, {"/p/b", {"/k"}}}, ""},
      // A lone CR ends a line, as in libyaml; two make an empty line.
      {"lone CR line ends", "filepath: /p/a\r\rincludes: /i;/j\r---\rfilepath: /p/b\rincludes: /k",
       {{"/p/a", {"/i", "/j"}}, {"/p/b", {"/k"}}}, ""},
      {"cut inside a quoted scalar", first + "filepath: /p/b\nincludes: \"/j;/k",
       firstOnly,
       "5:17: error: found unexpected end of stream"},
      {"cut inside a key", first + "filepath: /p/b\ninclu", firstOnly,
       "6:1: error: could not find expected ':'"},
      // The document in which the error arose keeps what it held.
      {"cut before the second key", first + "filepath: /p/b\n",
       {{"/p/a", {"/i"}}, {"/p/b", {}}},
       "4:1: error: missing required key 'includes'"},
      {"flow collection nested 100 000 deep",
       first + "filepath: /p/b\nincludes: " + repeat("[", 100000), firstOnly,
       "5:26: error: nesting deeper than 16 levels"},
      // libyaml's cost per token grows with the depth of flow collections;
      // at the bound it stays within a few times that of a plain database.
      {"flow collections nested to the bound",
       first + "filepath: /p/b\nincludes: /j\nx: " + repeat("[", 14) +
           repeat("[], ", 1000) + "[]" + repeat("]", 14) + "\n",
       {{"/p/a", {"/i"}}, {"/p/b", {"/j"}}}, ""},
      {"flow collections nested one past the bound",
       first + "filepath: /p/b\nincludes: /j\nx: " + repeat("[", 16) +
           repeat("]", 16) + "\n",
       firstOnly, "6:19: error: nesting deeper than 16 levels"},
      // A repeated key may hold any byte; the line on stderr stays one line.
      {"repeated key holding a line feed",
       first + "filepath: /p/b\nincludes: /j\n\"k\\nerror: forged\": 1\n"
               "\"k\\nerror: forged\": 2\n",
       firstOnly, "7:1: error: duplicate key 'k\\nerror: forged'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    const std::string file = write("hostile.yaml", c.text);
    testing::internal::CaptureStderr();
    CompilationDatabase db({file});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.diagnostics.empty() ? "" : file + ":" + c.diagnostics + "\n");
    EXPECT_TRUE(log_.empty());
    // A handler receives that diagnostic instead, and nothing is printed.
    std::vector<std::string> handled;
    testing::internal::CaptureStderr();
    CompilationDatabase withHandler(
        {file}, [&handled](const trelk::SMDiagnostic &diagnostic) {
          std::string line;
          trelk::appendEscapingControls(line, diagnostic.str());
          handled.push_back(line);
          EXPECT_EQ(diagnostic.kind, trelk::SMDiagnostic::Kind::error);
        });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(handled, c.diagnostics.empty()
                           ? std::vector<std::string>()
                           : std::vector<std::string>{file + ":" + c.diagnostics});
    EXPECT_TRUE(log_.empty());
    Directories fallback;
    for (const auto &[path, directories] : c.registered) {
      SCOPED_TRACE(path);
      EXPECT_NE(&db.getFileInfo(path), &db.getFileInfo("/unlisted"));
      EXPECT_EQ(db.getFileInfo(path).includeDirectories, directories);
      fallback.insert(fallback.end(), directories.begin(), directories.end());
    }
    EXPECT_EQ(db.getFileInfo("/unlisted").includeDirectories, fallback);
  }
}

// None can block: a directory, a device and a FIFO are each refused at once
// with their reason.
TEST_F(CompilationDatabaseTest, DirectoriesDevicesAndFifosNeverBlock) {
  const std::string fifo = dir_ + "/fifo.yaml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  files_.push_back(fifo);
  CompilationDatabase db({dir_, "/dev/zero", fifo});
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "error: Failed to open compilation database: cannot "
                      "open '" + dir_ + "': Is a directory",
                      "error: Failed to open compilation database: cannot "
                      "open '/dev/zero': not a regular file",
                      "error: Failed to open compilation database: cannot "
                      "open '" + fifo + "': a pipe or FIFO, not a regular file"}));
  EXPECT_TRUE(db.getFileInfo("/p/a").includeDirectories.empty());
}

TEST_F(CompilationDatabaseTest, AFiftyMegabyteScalarIsKeptWhole) {
  const std::string directory = "/" + std::string(50u << 20, 'd');
  CompilationDatabase db({write(
      "big.yaml", "filepath: /p/a\nincludes: " + directory + ";/j\n")});
  EXPECT_TRUE(log_.empty());
  const Directories &registered = db.getFileInfo("/p/a").includeDirectories;
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_TRUE(registered[0] == directory);
  EXPECT_EQ(registered[1], "/j");
}

TEST_F(CompilationDatabaseTest, TwoHundredThousandDocumentsAreAllRegistered) {
  constexpr int kDocuments = 200000;
  std::string text;
  for (int i = 0; i < kDocuments; ++i)
    text += "---\nfilepath: /p/f" + std::to_string(i) + "\nincludes: /d" +
            std::to_string(i % 10) + "\n";
  CompilationDatabase db({write("many.yaml", text)});
  EXPECT_TRUE(log_.empty());
  for (int i : {0, 1, 99999, kDocuments - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(db.getFileInfo("/p/f" + std::to_string(i)).includeDirectories,
              Directories{"/d" + std::to_string(i % 10)});
  }
  EXPECT_EQ(db.getFileInfo("/unlisted").includeDirectories,
            (Directories{"/d0", "/d1", "/d2", "/d3", "/d4", "/d5", "/d6", "/d7",
                         "/d8", "/d9"}));
}

// What a load tells: each document the observer hears of, the log lines,
// and the fallback list.
struct LoadRecord {
  std::vector<std::string> observed;
  std::vector<std::string> log;
  Directories fallback;
  bool whole = false;
  bool operator==(const LoadRecord &other) const {
    return observed == other.observed && log == other.log &&
           fallback == other.fallback && whole == other.whole;
  }
};

std::string describe(const DatabaseDocument &document) {
  const auto place = [](const DatabaseDocument::Value &value) {
    return std::to_string(static_cast<int>(value.kind)) + "@" +
           std::to_string(value.place.begin.offset) + ":" +
           std::to_string(value.place.begin.line) + ":" +
           std::to_string(value.place.begin.column) + "-" +
           std::to_string(value.place.end.offset);
  };
  return document.writtenPath.str() + " -> " + document.path.str() +
         (document.outcome == DatabaseDocument::Outcome::duplicate ? " dup "
                                                                   : " new ") +
         place(document.filePath) + " " + place(document.includes) + " " +
         testing::PrintToString(document.entry->includeDirectories);
}

// A file in the plain form read from its path, in pieces, loads as its text
// does, read whole: documents across the pieces' edges, a line longer than
// a piece, duplicates, places and the fallback list. And one that falls back
// at its end or at its start loads as its text does too.
TEST_F(CompilationDatabaseTest, AFileLoadsFromItsPathAsItsTextDoes) {
  std::string plain = "\xEF\xBB\xBF# generated\n";
  for (int i = 0; i < 9000; ++i) {
    plain += i % 7 == 0 ? "---\r\n" : "---\n";
    plain += "filepath: " + std::string(i % 5 == 0 ? "'" : "") + "/p/./s" +
             std::to_string(i % 8000) + (i % 5 == 0 ? "'" : "") + "\n";
    if (i % 11 == 0)
      plain += "# a comment between the keys\n\n";
    // Every third list with escapes, decoded and kept until registered.
    plain += i % 3 == 0 ? "includes: \"\\/i" + std::to_string(i % 13) +
                              ";;\\u002Fj\"  # c\n"
                        : "includes: /i" + std::to_string(i % 13) +
                              ";;/j  # c\n";
    if (i % 17 == 0)
      plain += "...\n";
  }
  plain += "---\nfilepath: /long\nincludes: /" + std::string(600000, 'l') +
           "\n";
  const std::string refused = "---\nfilepath: !!str /tagged\nincludes: /e\n";
  const std::string fallingBack = plain + refused;
  // Falling back at once, then read on by the plain reader to the end.
  const std::size_t header = std::strlen("\xEF\xBB\xBF# generated\n");
  const std::string refusedFirst =
      plain.substr(0, header) + refused + plain.substr(header);
  const std::string *const texts[] = {&plain, &fallingBack, &refusedFirst};
  for (const std::string *text : texts) {
    SCOPED_TRACE(text == &plain         ? "plain"
                 : text == &fallingBack ? "refused last"
                                        : "refused first");
    const std::string path = write("db.yaml", *text);
    const auto load = [&](auto &&loadInto) {
      LoadRecord record;
      log_.clear();
      CompilationDatabase db({});
      record.whole = loadInto(db, [&](const DatabaseDocument &document) {
        record.observed.push_back(describe(document));
      });
      record.log = log_;
      record.fallback = db.getFileInfo("/unlisted").includeDirectories;
      return record;
    };
    const LoadRecord fromPath =
        load([&](CompilationDatabase &db, auto observer) {
          return db.loadDatabase(path, {}, observer);
        });
    const LoadRecord fromText =
        load([&](CompilationDatabase &db, auto observer) {
          return db.loadDatabase(*trelk::TextBuffer::fromString(*text, path),
                                 {}, observer);
        });
    EXPECT_EQ(fromPath.observed.size(), text == &plain ? 9001u : 9002u);
    EXPECT_EQ(fromPath.log.size(), 1000u);
    EXPECT_TRUE(fromPath.whole);
    EXPECT_TRUE(fromPath == fromText);
  }
}

// Flags and options written beside the two values, as sequences and
// mappings in any of the forms a writer gives them, change nothing a load
// gives: a document whose flags the plain reader refuses (block mappings
// nested in one another) is read by the general reader, and the plain reader reads on after it. After a load that a sequence broke,
// the next one into the same database is answered.
TEST_F(CompilationDatabaseTest, FlagsAndOptionsBesideTheValuesChangeNothingALoadGives) {
  std::string flagged;
  std::string bare;
  for (int i = 0; i < 60; ++i) {
    const std::string path = "/p/s" + std::to_string(i % 50);
    const std::string list = "/i" + std::to_string(i % 7) + ";/j";
    bare += "---\nfilepath: " + path + "\nincludes: " + list + "\n";
    switch (i % 4) {
    case 0:
      flagged += "--- {\"filepath\": \"" + path + "\", \"flags\": [\"-O2\", "
                 "\"-DX=\\\"1\\\"\"], \"includes\": \"" + list + "\"}\n";
      break;
    case 1:
      flagged += "---\nfilepath: " + path +
                 "\nflags: [-O2, -g]\noptions: {o: [1, {p: q}]}\nincludes: " +
                 list + "\n";
      break;
    case 2:
      flagged += "---\nfilepath: " + path + "\nflags:\n  - -O2\n  - '-g'\n"
                 "options:\n  o: 2\n  p: [q]\nincludes: " + list + "\n";
      break;
    default:
      flagged += "---\nfilepath: " + path + "\nincludes: " + list +
                 (i == 31 ? "\nflags:\n  o:\n    p: -O2\n" : "\nflags: []\n");
    }
  }
  const auto load = [&](const std::string &text) {
    log_.clear();
    CompilationDatabase db({});
    EXPECT_TRUE(db.loadDatabase(write("db.yaml", text)));
    std::vector<Directories> entries;
    for (int i = 0; i < 50; ++i)
      entries.push_back(
          db.getFileInfo("/p/s" + std::to_string(i)).includeDirectories);
    entries.push_back(db.getFileInfo("/unlisted").includeDirectories);
    return std::make_pair(entries, log_);
  };
  EXPECT_EQ(load(flagged), load(bare));

  CompilationDatabase db({});
  EXPECT_FALSE(db.loadDatabase(
      write("broken.yaml", "filepath: /p/b\nincludes: [/i]\nflags: [-g]\n"),
      [](const trelk::SMDiagnostic &) {}));
  EXPECT_TRUE(db.loadDatabase(write("next.yaml", flagged)));
  EXPECT_EQ(db.getFileInfo("/p/s31").includeDirectories,
            (Directories{"/i3", "/j"}));
}

// The general reader queues copies of its documents' values in a buffer
// of its own, registering early what does not fit and a document larger
// than the buffer at once: whatever the sizes, a load registers, logs and
// gathers as the plain reader's load of the same documents does.
TEST_F(CompilationDatabaseTest, TheGeneralReaderRegistersAsThePlainOneDoes) {
  std::string plain;
  std::string general;
  for (int i = 0; i < 400; ++i) {
    // Lists of one directory up to some 20 KB, so that the copies fill the
    // buffer and some documents are larger; lists and paths repeated.
    const std::size_t directories[] = {1, 40, 100, 5, 60, 300, 70};
    std::string includes;
    for (std::size_t d = 0; d < directories[i % 7]; ++d)
      includes += "/i" + std::to_string((i / 3 + d) % 97) + "/" +
                  std::string(60, 'd') + ";";
    const std::string document = "---\nfilepath: /p/" +
                                 std::to_string(i % 350) +
                                 "\nincludes: " + includes + "\n";
    plain += document;
    general += document + "flags: 'o''1'\n";
  }
  const auto load = [&](const std::string &text) {
    LoadRecord record;
    log_.clear();
    CompilationDatabase db({});
    record.whole = db.loadDatabase(
        *trelk::TextBuffer::fromString(text, "db.yaml"), {},
        [&](const DatabaseDocument &document) {
          record.observed.push_back(
              document.path.str() +
              (document.outcome == DatabaseDocument::Outcome::duplicate
                   ? " dup "
                   : " new ") +
              testing::PrintToString(document.entry->includeDirectories));
        });
    record.log = log_;
    record.fallback = db.getFileInfo("/unlisted").includeDirectories;
    return record;
  };
  const LoadRecord fromPlain = load(plain);
  EXPECT_EQ(fromPlain.observed.size(), 400u);
  EXPECT_EQ(fromPlain.log.size(), 50u);
  EXPECT_TRUE(load(general) == fromPlain);
}

// A file rewritten while it is read in pieces (here by the progress
// handler, between the reader's two readings) keeps what was registered
// before the change and is logged as one that cannot be read.
TEST_F(CompilationDatabaseTest, AFileThatChangesWhileItIsReadIsTold) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "---\nfilepath: /p/f" + std::to_string(i) + "\nincludes: /i\n";
  const std::string path = write("db.yaml", text);
  CompilationDatabase db({});
  bool rewritten = false;
  EXPECT_FALSE(db.loadDatabase(path, {}, {}, [&](std::size_t) {
    if (!rewritten)
      std::ofstream(path, std::ios::binary) << "filepath: /other\nincludes: /o\n";
    rewritten = true;
    return true;
  }));
  EXPECT_EQ(log_, std::vector<std::string>{
                      "error: Failed to open compilation database: cannot "
                      "read '" + path + "': the file changed while it was read"});
  EXPECT_TRUE(db.isRegistered("/p/f0"));
  EXPECT_FALSE(db.isRegistered("/p/f19999"));
  EXPECT_FALSE(db.isRegistered("/other"));
}

// In a child process whose address space holds the file twice over but not
// its entries (each "/d" piece becomes a string record of its own), the
// load stops with one line instead of letting std::bad_alloc escape.
TEST_F(CompilationDatabaseTest, ALoadThatRunsOutOfMemoryIsLoggedAndStops) {
  if (ozmet::test_support::kSanitizedAllocator)
    GTEST_SKIP() << "the sanitizers' allocators do not honour RLIMIT_AS";
  std::string text;
  std::string includes = "/d";
  for (int i = 0; i < 40; ++i)
    includes += ";/d";
  for (int i = 0; i < 100000; ++i)
    text += "---\nfilepath: /p/f" + std::to_string(i) +
            "\nincludes: " + includes + "\n";
  const std::string path = write("large.yaml", text);
  const ozmet::test_support::ChildOutcome child =
      ozmet::test_support::runWithAddressSpaceHeadroom(
          2 * text.size() + (std::size_t(16) << 20), [&] {
            {
              CompilationDatabase db({});
              const bool loadedWhole = db.loadDatabase(path);
              const bool first = db.isRegistered("/p/f0");
              const bool last = db.isRegistered("/p/f99999");
              log_.push_back(first && !last && !loadedWhole ? "stopped part way"
                                                            : "not stopped");
            }
            std::string lines;
            for (const std::string &line : log_)
              lines += line + "\n";
            return lines;
          });
  ASSERT_TRUE(child.exited) << "the child died of signal " << child.signal;
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.output,
            "error: Failed to open compilation database: cannot read '" +
                path + "': Cannot allocate memory\nstopped part way\n");
}

long maxResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Nine levels of anchors, each naming the one below nine times: expanded,
// the value of "includes" would be 9^9 strings, gigabytes. The reader never
// expands an alias, so the value is no scalar; the document is registered
// without directories, and the process grows by no more than a few pages.
TEST_F(CompilationDatabaseTest, AnAliasBombIsNeverExpanded) {
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    text += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i)
      text += std::string(i ? ", *" : "*") + static_cast<char>(level - 1);
    text += "]\n";
  }
  const std::string path =
      write("bomb.yaml", text + "filepath: /p/a\nincludes: *i\n");
  const long before = maxResidentKilobytes();
  testing::internal::CaptureStderr();
  CompilationDatabase db({path});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            path + ":11:11: error: value of key 'includes' is not a scalar\n");
  EXPECT_LT(maxResidentKilobytes() - before, 64 * 1024);
  EXPECT_TRUE(log_.empty());
  EXPECT_NE(&db.getFileInfo("/p/a"), &db.getFileInfo("/unlisted"));
  EXPECT_TRUE(db.getFileInfo("/p/a").includeDirectories.empty());
}

// ---- Threads ----

class CompilationDatabaseThreadTest : public CompilationDatabaseTest {};

// Lookups only read the database, so any number of threads may make them at
// once; each thread also loads a database of its own, whose duplicate lines
// meet in the one process-wide logger.
TEST_F(CompilationDatabaseThreadTest, LookupsAndLoadsFromSeveralThreads) {
  constexpr int kThreads = 8;
  constexpr int kFiles = 300;
  std::string text;
  for (int i = 0; i < kFiles; ++i)
    text += "---\nfilepath: /p/f" + std::to_string(i) + "\nincludes: /d" +
            std::to_string(i % 7) + ";/e\n";
  const std::string path = write("shared.yaml", text + "---\nfilepath: /p/f0\nincludes: /x\n");
  CompilationDatabase shared({path});
  ASSERT_EQ(log_.size(), 1u);
  log_.clear();
  const FileInfo *fallback = &shared.getFileInfo("/unlisted");

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      CompilationDatabase own({path});
      for (int round = 0; round < 20; ++round)
        for (int i = t; i < kFiles; i += 3) {
          const Directories expected{"/d" + std::to_string(i % 7), "/e"};
          const std::string file = "/p/f" + std::to_string(i);
          if (shared.getFileInfo(file).includeDirectories != expected ||
              own.getFileInfo(file).includeDirectories != expected ||
              &shared.getFileInfo(file + "x") != fallback)
            ++mismatches[t];
        }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  EXPECT_EQ(log_, std::vector<std::string>(
                      kThreads, "warning: Duplicate file in compilation "
                                "database: /p/f0"));
}

} // namespace
} // namespace ozmet::lsp
