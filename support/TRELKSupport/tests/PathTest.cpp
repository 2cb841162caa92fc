/*
 * Checks the lexical path functions on plain strings; the paths in the tables need not exist. The
 * removeDots helper wraps the in-place remove_dots, and its result and changed flag also give the
 * expected answer for is_normal_absolute. A separate table covers filename.
 */
#include "trelk/Path.h"

#include <gtest/gtest.h>

#include <string>

namespace trelk::sys::path {
namespace {

// Copies the input into a vector, lets remove_dots rewrite it there and passes the returned flag
// out through changed, which must not be null.
std::string removeDots(StringRef input, bool removeDotDot, bool *changed) {
  SmallVector<char, 16> path(input.begin(), input.end());
  *changed = remove_dots(path, removeDotDot, Style::native);
  return std::string(path.data(), path.size());
}

TEST(PathTest, RemoveDots) {
  // A .. cancels the component before it. At the root it is dropped, so /a/../../b gives /b; in a
  // relative path with nothing left to cancel it stays, so a/../.. gives .. instead. A relative
  // path that cancels out entirely becomes a single dot, but an empty one stays empty.
  struct Case {
    const char *input;
    bool removeDotDot;
    const char *expected;
  } cases[] = {
      {"/a/b/c", true, "/a/b/c"},
      {"/a/./b", true, "/a/b"},
      {"/a//b/", true, "/a/b"},
      {"/a/b/../c", true, "/a/c"},
      {"/a/b/../c", false, "/a/b/../c"},
      {"/a/../../b", true, "/b"},
      {"/..", true, "/"},
      {"/", true, "/"},
      {"//", true, "/"},
      {"/./", true, "/"},
      {"a/../..", true, ".."},
      {"../a/../../b", true, "../../b"},
      {"a/..", true, "."},
      {"./a", true, "a"},
      {".", true, "."},
      {"", true, ""},
      {"/a/.../b", true, "/a/.../b"},
      {"/a/..b/.c", true, "/a/..b/.c"},
      {"/x/y/z/../../w/./v/..", true, "/x/w"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    bool changed = false;
    EXPECT_EQ(removeDots(c.input, c.removeDotDot, &changed), c.expected);
    // The flag must say whether the text differs, not whether a dot was seen: with removeDotDot
    // false, /a/b/../c reports no change.
    EXPECT_EQ(changed, std::string(c.input) != c.expected);
    // A path is in normal form exactly when it is absolute and the full
    // rewrite leaves it as it is.
    if (c.removeDotDot) {
      // For the empty input, index 0 reads the terminating NUL, so it counts as not absolute.
      EXPECT_EQ(is_normal_absolute(c.input), c.input[0] == '/' && !changed);
    }
  }
}

TEST(PathTest, RemoveDotsWorksPastTheInlineRoom) {
  std::string longPath;
  // Each round adds a part such as /dir7/./skip/.. that shrinks to /dir7, and the whole is far
  // longer than the 16 inline characters of the helper.
  for (int i = 0; i < 100; ++i)
    longPath += "/dir" + std::to_string(i) + "/./skip/..";
  bool changed = false;
  std::string expected;
  for (int i = 0; i < 100; ++i)
    expected += "/dir" + std::to_string(i);
  EXPECT_EQ(removeDots(longPath, true, &changed), expected);
  EXPECT_TRUE(changed);
}

TEST(PathTest, FilenameIsTheLastComponent) {
  // The last component is what follows the last slash, so a trailing slash gives an empty name,
  // and a dot is returned like other names.
  struct Case {
    const char *input;
    const char *expected;
  } cases[] = {
      {"/src/lib/common.inc", "common.inc"},
      {"common.inc", "common.inc"},
      {"/a/b/", ""},
      {"/", ""},
      {"", ""},
      {"/a/.", "."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(filename(c.input), c.expected);
  }
}

} // namespace
} // namespace trelk::sys::path
