// The README quotes the examples of examples/api/ and the editor setups of
// tools/ozmet-lsp-server/editors/ whole, each under a line
// "<!-- quoted from PATH -->" and inside a fence that names its language
// (```cpp, ```lua, ...). These tests keep the quotes equal to the files,
// which CI builds and runs, or loads into the editors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>
#include <string>

namespace {

const std::string kSourceDir = OZMET_SOURCE_DIR;
const std::string kMarker = "<!-- quoted from ";

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

struct Quote {
  std::string path; // relative to the checkout
  std::string text; // between the fences, its last line feed included
};

// Every quote of the README, in order. A marker not followed by a fenced
// block gives a quote whose text can match no file.
std::vector<Quote> readmeQuotes() {
  const std::string readme = readFile(kSourceDir + "/README.md");
  std::vector<Quote> quotes;
  for (std::size_t at = readme.find(kMarker); at != std::string::npos;
       at = readme.find(kMarker, at + 1)) {
    const std::size_t pathStart = at + kMarker.size();
    const std::size_t pathEnd = readme.find(" -->\n", pathStart);
    Quote quote;
    quote.path = readme.substr(pathStart, pathEnd - pathStart);
    // The fence names the file's language: ```cpp, ```lua, ...
    const std::string open = " -->\n```";
    const std::size_t fenceEnd =
        pathEnd == std::string::npos ? pathEnd : readme.find('\n', pathEnd + open.size());
    if (fenceEnd != std::string::npos &&
        readme.compare(pathEnd, open.size(), open) == 0 &&
        readme.find_first_not_of("abcdefghijklmnopqrstuvwxyz", pathEnd + open.size()) ==
            fenceEnd) {
      const std::size_t textStart = fenceEnd + 1;
      const std::size_t close = readme.find("\n```\n", textStart - 1);
      if (close != std::string::npos)
        quote.text = readme.substr(textStart, close + 1 - textStart);
    }
    quotes.push_back(quote);
  }
  return quotes;
}

TEST(ReadmeQuoteTest, EachQuoteIsItsFileByteForByte) {
  for (const Quote &quote : readmeQuotes()) {
    SCOPED_TRACE(quote.path);
    EXPECT_EQ(quote.text, readFile(kSourceDir + "/" + quote.path));
  }
}

// The API examples (the .cpp files of examples/api/) and the editor setups
// (every file of tools/ozmet-lsp-server/editors/) are each quoted once.
TEST(ReadmeQuoteTest, EveryExampleAndEditorSetupIsQuoted) {
  std::set<std::string> quoted;
  for (const Quote &quote : readmeQuotes())
    quoted.insert(quote.path);
  const struct {
    std::string folder;
    std::string extension; // empty for every file
  } folders[] = {{"examples/api", ".cpp"}, {"tools/ozmet-lsp-server/editors", ""}};
  for (const auto &folder : folders) {
    std::error_code error;
    const std::filesystem::directory_iterator files(
        kSourceDir + "/" + folder.folder, error);
    ASSERT_FALSE(error) << folder.folder << ": " << error.message();
    for (const auto &entry : files) {
      if (!folder.extension.empty() &&
          entry.path().extension() != folder.extension)
        continue;
      const std::string path =
          folder.folder + "/" + entry.path().filename().string();
      EXPECT_EQ(quoted.count(path), 1u) << path << " is not quoted in the README";
    }
  }
}

} // namespace
