// The README quotes the examples of examples/api/ whole, each under a line
// "<!-- quoted from examples/api/NAME.cpp -->" and inside a ```cpp fence.
// These tests keep the quotes equal to the files, which CI builds and runs.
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
    const std::string open = " -->\n```cpp\n";
    if (pathEnd != std::string::npos &&
        readme.compare(pathEnd, open.size(), open) == 0) {
      const std::size_t textStart = pathEnd + open.size();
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

TEST(ReadmeQuoteTest, EveryApiExampleIsQuoted) {
  std::set<std::string> quoted;
  for (const Quote &quote : readmeQuotes())
    quoted.insert(quote.path);
  std::error_code error;
  const std::filesystem::directory_iterator examples(
      kSourceDir + "/examples/api", error);
  ASSERT_FALSE(error) << error.message();
  for (const auto &entry : examples) {
    if (entry.path().extension() != ".cpp")
      continue;
    const std::string path =
        "examples/api/" + entry.path().filename().string();
    EXPECT_EQ(quoted.count(path), 1u) << path << " is not quoted in the README";
  }
}

} // namespace
