// The whole tool over the example project, compared with golden files. The
// golden files and messages say @ROOT@ for the checkout's path, @ROOT_URI@ for its
// "file" URI, so they hold for any checkout.
#include "Inspection.h"
#include "ProtocolJson.h"

#include "trelk/lsp/URI.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ozmet::inspect {
namespace {

const std::string kRoot = OZMET_SOURCE_DIR;
const std::string kDatabase = OZMET_EXAMPLE_DATABASE;

std::string replaceAll(std::string text, const std::string &from,
                       const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

enum class Form { text, json };

// `expected` with the placeholders replaced, as the output spells the
// checkout's path: raw in text, escaped in JSON.
std::string withRoot(const std::string &expected, Form form) {
  std::string root = kRoot;
  if (form == Form::json) {
    root = tools::dumpJson(nlohmann::json(kRoot));
    root = root.substr(1, root.size() - 2);
  }
  auto rootUri = trelk::lsp::URIForFile::fromFile(kRoot, "file");
  EXPECT_TRUE(rootUri);
  return replaceAll(replaceAll(replaceAll(expected, "@DATABASE@", kDatabase),
                               "@ROOT_URI@",
                               rootUri ? rootUri->uriText().str() : ""),
                    "@ROOT@", root);
}

std::string readGolden(const std::string &name) {
  std::ifstream in(std::string(OZMET_GOLDEN_DIR) + "/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << "no golden file " << name;
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// The tool, run from the checkout's root as the README runs it.
ToolRun run(const std::vector<std::string> &arguments) {
  ToolRun result;
  result.status = runInspect(arguments, kRoot, result.out, result.err);
  return result;
}

struct GoldenCase {
  std::vector<std::string> arguments;
  std::string golden;
  int status;
  std::string err;
};

void expectGolden(const GoldenCase &c) {
  SCOPED_TRACE(c.golden);
  const Form form =
      c.golden.find(".json") != std::string::npos ? Form::json : Form::text;
  const ToolRun result = run(c.arguments);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, withRoot(readGolden(c.golden), form));
  EXPECT_EQ(result.err, withRoot(c.err, Form::text));
}

TEST(GoldenTest, ExampleProject) {
  const GoldenCase cases[] = {
      {{"--db", kDatabase, "--at", "9:1", "--at", "11:10", "--at", "11:1",
        "--at", "9:12", "--at", "9:13", "examples/src/main.src"},
       "main.txt",
       0,
       ""},
      {{"--db", kDatabase, "--token-chars", ".", "--at", "14:13", "--at",
        "9:3", "--at", "11:10", "--at", "15:1", "--at", "40:1", "--json",
        "examples/src/main.src"},
       "main.json",
       0,
       ""},
      // Its entry names only the first include directory.
      {{"--db", kDatabase, "examples/src/extra.src"},
       "extra.txt",
       1,
       "@ROOT@/examples/include/shapes.inc:3:9: error: cannot find include "
       "'units.inc'\n"},
      // The database does not list it.
      {{"--db=" + kDatabase, "--json", "examples/src/greeting.inc"},
       "greeting.json",
       0,
       ""},
      {{"./examples/../examples/src/greeting.inc"}, "no-database.txt", 0, ""},
  };
  for (const GoldenCase &c : cases)
    expectGolden(c);
}

const std::string kData = "tools/ozmet-lsp-inspect/tests/data";

TEST(GoldenTest, ProblemsAreReportedAndMakeTheStatusOne) {
  const std::string problems =
      "@ROOT@/" + kData + "/problems/main.src:3:9: error: cannot find "
      "include 'missing.inc'\n"
      "@ROOT@/" + kData + "/problems/main.src:4:9: error: include "
      "'folder.inc' not entered: cannot open '@ROOT@/" + kData +
      "/problems/folder.inc': Is a directory\n"
      // l is a link to the folder it is in.
      "@ROOT@/" + kData + "/problems/main.src:5:9: error: include "
      "'l/main.src' is already open (an include cycle); not entered again\n";
  const GoldenCase cases[] = {
      {{kData + "/problems/main.src"}, "problems.txt", 1, problems},
      {{"--json", kData + "/problems/main.src"}, "problems.json", 1, problems},
      // Only a warning, on the duplicate's filepath: the status stays 0.
      {{"--db=" + kData + "/problems/warnings.yaml", kData + "/problems/fine.inc"},
       "warnings.txt",
       0,
       "@ROOT@/" + kData + "/problems/warnings.yaml:6:11: warning: Duplicate "
       "file in compilation database: /nowhere/a.src; registered first at "
       "@ROOT@/" + kData + "/problems/warnings.yaml:3:11\n"},
      {{"--json", "--db=" + kData + "/problems/warnings.yaml",
        kData + "/problems/fine.inc"},
       "warnings.json",
       0,
       "@ROOT@/" + kData + "/problems/warnings.yaml:6:11: warning: Duplicate "
       "file in compilation database: /nowhere/a.src; registered first at "
       "@ROOT@/" + kData + "/problems/warnings.yaml:3:11\n"},
      // The relative filepath is the tool's warning, on that filepath; the
      // reader's own diagnostic, which the load hands over, is printed as
      // the reader prints it and goes into the diagnostics.
      {{"--json", "--db", kData + "/problems/broken.yaml",
        kData + "/problems/fine.inc"},
       "broken-database.json",
       1,
       "@ROOT@/" + kData + "/problems/broken.yaml:3:11: warning: filepath "
       "'relative/a.src' is relative, so no lookup of an absolute path "
       "matches it\n"
       "@ROOT@/" + kData + "/problems/broken.yaml:7:11: error: value of key "
       "'includes' is not a scalar\n"},
      {{"--json", "--db", "examples/absent.yaml", "examples/src/absent.src"},
       "unreadable.json",
       1,
       "@ROOT@/examples/absent.yaml:1:1: error: Failed to open compilation "
       "database: cannot open '@ROOT@/examples/absent.yaml': No such file or "
       "directory\n"
       "@ROOT@/examples/src/absent.src:1:1: error: cannot open "
       "'@ROOT@/examples/src/absent.src': No such file or directory\n"},
  };
  for (const GoldenCase &c : cases)
    expectGolden(c);
}

// The reader counts lone CRs (and NEL, LS, PS) as line breaks, as the
// client counts lone CRs; the diagnostic stands on the line the reader
// names, not past the file's end where line feeds alone would put it.
TEST(GoldenTest, ADatabaseDiagnosticStandsWhereTheReaderSaysAfterLoneCrs) {
  const std::string database = kData + "/problems/lone-cr.yaml";
  const ToolRun result = run({"--json", "--db", database, kData + "/problems/fine.inc"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kRoot + "/" + database + ":5:1: error: duplicate key 'filepath'\n");
  const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["diagnostics"].size(), 1u);
  EXPECT_EQ(tools::dumpJson(report["diagnostics"][0]["diagnostic"]["range"]),
            R"({"end":{"character":0,"line":4},"start":{"character":0,"line":4}})");
}

TEST(GoldenTest, ColumnsCountInTheChosenEncoding) {
  // The line is include "\u00e9\U0001F600.inc": the name's two characters
  // are 2 and 4 bytes, 1 and 2 UTF-16 code units.
  const GoldenCase cases[] = {
      {{"--json", kData + "/unicode/main.src"}, "unicode.json", 0, ""},
      // The largest place that can be asked for is no negative position.
      {{"--json", "--position-encoding=utf-8", "--at", "1:20", "--at",
        "2147483647:2147483647", kData + "/unicode/main.src"},
       "unicode-utf8.json", 0, ""},
      {{"--position-encoding", "utf-32", "--at", "1:16", "--at", "1:17",
        "--at", "1:18", kData + "/unicode/main.src"},
       "unicode-utf32.txt", 0, ""},
      // The second unit of the emoji means the emoji, a token when its
      // bytes may be.
      {{"--token-chars", "\xc3\xa9\xf0\x9f\x98\x80", "--at", "1:12", "--at",
        "1:10", "--at", "1:18", "--at", "1:19", kData + "/unicode/main.src"},
       "unicode-utf16.txt", 0, ""},
      // Without --token-chars a character is still never cut: the token
      // holds the bytes of UTF-8 characters, as the server's words do.
      {{"--position-encoding", "utf-8", "--at", "1:10", "--at", "1:11", "--at", "1:14",
        kData + "/unicode/main.src"},
       "unicode-words-utf8.txt", 0, ""},
  };
  for (const GoldenCase &c : cases)
    expectGolden(c);
}

TEST(GoldenTest, StatusAndMessages) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, 0, "ozmet-lsp-inspect " OZMET_INSPECT_VERSION "\n", ""},
      {{"--help"}, 0, usageText(), ""},
      {{"--bogus"},
       2,
       "",
       "ozmet-lsp-inspect: unknown option '--bogus' (see --help)\n"},
      {{"--db", kDatabase, "examples/src/absent.src"},
       1,
       "",
       "@ROOT@/examples/src/absent.src:1:1: error: cannot open "
       "'@ROOT@/examples/src/absent.src': No such file or directory\n"},
      {{"examples/src"},
       1,
       "",
       "@ROOT@/examples/src:1:1: error: cannot open '@ROOT@/examples/src': "
       "Is a directory\n"},
      {{"--at", "4294967295:1", "examples/src/main.src"},
       2,
       "",
       "ozmet-lsp-inspect: option '--at': line 4294967295 is too large (the "
       "largest is 2147483647) (see --help)\n"},
      {{""}, 2, "", "ozmet-lsp-inspect: the SOURCE given is empty (see --help)\n"},
      {{"--db", "", "examples/src/main.src"},
       2,
       "",
       "ozmet-lsp-inspect: option '--db' is given an empty FILE (see --help)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const ToolRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, withRoot(c.err, Form::text));
  }
}

TEST(GoldenTest, LibraryLogLinesGoToErr) {
  const ToolRun result = run({"--db", "examples/absent.yaml", "--db", kDatabase,
                          "--db", kDatabase, "examples/src/greeting.inc"});
  // Each line names the database file it is about, and the place in it; a
  // file loaded twice repeats its own first registrations.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            withRoot("@ROOT@/examples/absent.yaml:1:1: error: Failed to open "
                     "compilation database: cannot open "
                     "'@ROOT@/examples/absent.yaml': No such file or "
                     "directory\n"
                     "@DATABASE@:4:11: warning: Duplicate file in compilation "
                     "database: @ROOT@/examples/src/main.src; registered first "
                     "at @DATABASE@:4:11\n"
                     "@DATABASE@:7:11: warning: Duplicate file in compilation "
                     "database: @ROOT@/examples/src/extra.src; registered first "
                     "at @DATABASE@:7:11\n",
                     Form::text));
}

} // namespace
} // namespace ozmet::inspect
