#include "lsp/CompilationDatabase.h"

#include "trelk/lsp/Logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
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

} // namespace
} // namespace ozmet::lsp
