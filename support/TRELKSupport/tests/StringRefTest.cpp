/*
 * Pins down the edge behaviour of StringRef: views with embedded or no bytes, searches, slices and
 * trimming. Each test builds its own views over literals or local arrays and shares only npos, the
 * value a failed search returns.
 */
#include "trelk/StringRef.h"

#include <gtest/gtest.h>

namespace trelk {
namespace {

constexpr std::size_t npos = StringRef::npos;

TEST(StringRefTest, HoldsAnyBytesIncludingNul) {
  const char bytes[] = {'a', '\0', 'b'};
  // The explicit length keeps the bytes after the NUL in the view; the array has no terminator.
  StringRef ref(bytes, sizeof bytes);
  EXPECT_EQ(ref.size(), 3u);
  EXPECT_EQ(ref.find('b'), 2u);
  EXPECT_EQ(ref.str(), std::string(bytes, 3));
  EXPECT_TRUE(StringRef(nullptr).empty());
  EXPECT_TRUE(StringRef().equals(StringRef("")));
}

TEST(StringRefTest, SearchesGiveAnIndexOrAllOnes) {
  // Slashes sit at 0, 1, 8 and 9, and the size is 11. The second argument of rfind is an exclusive
  // end, unlike std::string's: 9 gives 8, and 0 leaves nothing to search. An empty needle matches
  // at 11, the end, but not at 12.
  const StringRef text("//  doc //x");
  struct Case {
    std::size_t actual;
    std::size_t expected;
  } cases[] = {
      {text.find('/'), 0},
      {text.find('/', 1), 1},
      {text.find('q'), npos},
      {text.find('/', 100), npos},
      {text.find("//", 1), 8},
      {text.find("//", 9), npos},
      {text.find("", 11), 11},
      {text.find("", 12), npos},
      {text.rfind('/'), 9},
      {text.rfind('/', 9), 8},
      {text.rfind('/', 1), 0},
      {text.rfind('z'), npos},
      {text.rfind('/', 0), npos},
      {StringRef().rfind('/'), npos},
      {text.find_first_of("x/"), 0},
      {text.find_first_of("x/", 2), 8},
      {text.find_first_of("yz"), npos},
      {text.find_first_of("/", 12), npos},
      {text.find_first_not_of("/"), 2},
      {text.find_first_not_of("/ ", 4), 4},
      {StringRef("///").find_first_not_of("/"), npos},
      {text.find_last_not_of("x"), 9},
      {StringRef("").find_last_not_of("x"), npos},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].actual, cases[i].expected);
  }
  EXPECT_EQ(npos, ~std::size_t(0));
}

TEST(StringRefTest, SlicesClampToTheView) {
  const StringRef text("abcdef");
  EXPECT_EQ(text.substr(2, 2), "cd");
  EXPECT_EQ(text.substr(4, 100), "ef");
  // A start past the end gives an empty view, where std::string::substr would throw.
  EXPECT_EQ(text.substr(100), "");
  EXPECT_EQ(text.drop_front(npos), "");
  EXPECT_EQ(text.take_back(2), "ef");
  EXPECT_EQ(text.drop_back(10), "");
  EXPECT_TRUE(text.starts_with("ab"));
  EXPECT_FALSE(text.starts_with("abcdefg"));
  EXPECT_TRUE(text.ends_with("ef"));
  EXPECT_LT(StringRef("ab"), StringRef("abc"));
  // Exactly 1 is expected, not just a positive number.
  EXPECT_EQ(StringRef("b").compare("a"), 1);
}

TEST(StringRefTest, TrimRemovesTheSixWhitespaceBytes) {
  // The space between x and y stays, since only the ends are trimmed.
  EXPECT_EQ(StringRef(" \t\v\f\r\n x y \r\n").trim(), "x y");
  EXPECT_EQ(StringRef(" \t ").trim(), "");
  EXPECT_EQ(StringRef("  a ").ltrim(), "a ");
  EXPECT_EQ(StringRef("  a ").rtrim(), "  a");
  EXPECT_EQ(StringRef("//x").ltrim("/"), "x");
}

} // namespace
} // namespace trelk
