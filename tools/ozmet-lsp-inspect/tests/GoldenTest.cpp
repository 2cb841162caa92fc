// The whole tool over the example project, compared with golden files. The
// golden files say @ROOT@ for the checkout's path and @ROOT_URI@ for its
// "file" URI, so they hold for any checkout.
#include "Inspection.h"
#include "Json.h"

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
    root.clear();
    appendJsonString(root, kRoot);
    root = root.substr(1, root.size() - 2);
  }
  auto rootUri = trelk::lsp::URIForFile::fromFile(kRoot, "file");
  EXPECT_TRUE(rootUri);
  return replaceAll(replaceAll(expected, "@ROOT_URI@",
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

TEST(GoldenTest, ExampleProject) {
  struct Case {
    std::vector<std::string> arguments;
    std::string golden;
    std::string err;
  } cases[] = {
      {{"--db", kDatabase, "--at", "9:1", "--at", "11:10", "--at", "11:1",
        "--at", "9:12", "--at", "9:13", "examples/src/main.src"},
       "main.txt",
       ""},
      {{"--db", kDatabase, "--token-chars", ".", "--at", "14:13", "--at",
        "9:3", "--at", "11:10", "--at", "15:1", "--at", "40:1", "--json",
        "examples/src/main.src"},
       "main.json",
       ""},
      // Its entry names only the first include directory.
      {{"--db", kDatabase, "examples/src/extra.src"},
       "extra.txt",
       "@ROOT@/examples/include/shapes.inc:3:9: cannot find include "
       "'units.inc'\n"},
      // The database does not list it.
      {{"--db", kDatabase, "--json", "examples/src/greeting.inc"},
       "greeting.json",
       ""},
      {{"./examples/../examples/src/greeting.inc"}, "no-database.txt", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.golden);
    const Form form =
        c.golden.find(".json") != std::string::npos ? Form::json : Form::text;
    const ToolRun result = run(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, withRoot(readGolden(c.golden), form));
    EXPECT_EQ(result.err, withRoot(c.err, Form::text));
  }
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
       "ozmet-lsp-inspect: cannot open '@ROOT@/examples/src/absent.src': No "
       "such file or directory\n"},
      {{"examples/src"},
       1,
       "",
       "ozmet-lsp-inspect: cannot open '@ROOT@/examples/src': Is a "
       "directory\n"},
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
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            withRoot("error: Failed to open compilation database: cannot "
                     "open '@ROOT@/examples/absent.yaml': No such file or "
                     "directory\n"
                     "warning: Duplicate file in compilation database: "
                     "@ROOT@/examples/src/main.src\n"
                     "warning: Duplicate file in compilation database: "
                     "@ROOT@/examples/src/extra.src\n",
                     Form::text));
}

} // namespace
} // namespace ozmet::inspect
