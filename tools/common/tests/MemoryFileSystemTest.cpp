/*
 * Checks the in-memory file system that other tests use in place of the disk: following folder
 * links, the outcome of a load, listing a folder and telling when a folder has changed. Each test
 * fills a MemoryFiles, wraps it with memoryFileSystem and queries the resulting FileSystem through
 * its callbacks. The tree can be copied in or shared through a pointer, and the last test relies
 * on sharing to see edits made after the wrapping.
 */
#include "MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::tools {
namespace {

// The limit of 9 bytes is exactly the length of `text of a`, while /p/big has 10 and is refused.
// An unreadable path still has a status: it is found and only its load fails. /loop links to
// itself and must end as not found rather than hang.
TEST(MemoryFileSystemTest, FollowsFolderLinksAndGivesEachLoadsOutcome) {
  MemoryFiles memory;
  memory.files = {{"/p/a", "text of a"}, {"/p/big", "0123456789"}};
  memory.folderLinks = {{"/p/l", "/p"}, {"/q", "/p/l"}, {"/loop", "/loop"},
                        {"/r", "/"}};
  memory.unreadable = {{"/p/dir", "cannot open '/p/dir': Is a directory"}};
  std::vector<std::string> lookups;
  const FileSystem files = memoryFileSystem(memory, &lookups);
  struct Case {
    std::string path;
    // The file the path names (its identity is that file's), or empty.
    std::string file;
    // The loaded text, or the reason a load of at most 9 bytes fails.
    std::string loaded;
  } cases[] = {
      {"/p/a", "/p/a", "text of a"},
      {"/p/l/a", "/p/a", "text of a"},
      {"/p/l/l/a", "/p/a", "text of a"},
      {"/q/a", "/p/a", "text of a"},         // a link to a link
      {"/r/p/a", "/p/a", "text of a"},       // a link to the root
      {"/p/l", "", "cannot open '/p/l': No such file or directory"},
      {"/p/b", "", "cannot open '/p/b': No such file or directory"},
      {"/loop/a", "", "cannot open '/loop/a': No such file or directory"},
      {"/p/big", "/p/big", "cannot open '/p/big': file too large"},
      {"/p/l/dir", "/p/dir", "cannot open '/p/dir': Is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<FileStatus> status = files.identify(c.path);
    ASSERT_EQ(status.has_value(), !c.file.empty());
    if (status) {
      EXPECT_TRUE(*status == *files.identify(c.file));
    }
    std::string reason;
    const std::unique_ptr<trelk::TextBuffer> buffer = files.load(c.path, 9, &reason);
    if (buffer) {
      EXPECT_EQ(buffer->text().str(), c.loaded);
      // The buffer keeps the path as it was asked for, not the one the links lead to, although the
      // identity is that of the target file.
      EXPECT_EQ(buffer->name().str(), c.path);
    } else {
      EXPECT_EQ(reason, c.loaded);
    }
  }
  EXPECT_FALSE(files.identify("/p/a")->identity == files.identify("/p/dir")->identity);
  EXPECT_EQ(lookups.front(), "/p/a");
}

} // namespace
} // namespace ozmet::tools

namespace ozmet::tools {
namespace {

TEST(MemoryFileSystemTest, ListsTheFilesAndSubfoldersOfAFolder) {
  // The order expected below is that of the full paths, where `.` sorts before `/`: ab.c comes
  // ahead of the folder ab. Its two files, x and y, give a single folder entry.
  const FileSystem files = memoryFileSystem(
      {{"/p/a.inc", ""}, {"/p/ab/x", ""}, {"/p/ab/y", ""}, {"/p/ab.c", ""}, {"/p/b", ""}, {"/q", ""}});
  const struct {
    const char *folder;
    const char *prefix;
    std::size_t maxRead;
    std::size_t maxEntries;
    bool complete;
    std::vector<FolderEntry> entries;
  } cases[] = {
      {"/p", "", 10, 10, true, {{"a.inc", false}, {"ab.c", false}, {"ab", true}, {"b", false}}},
      {"/p/", "ab", 10, 10, true, {{"ab.c", false}, {"ab", true}}},
      {"/p", "ab", 1, 10, false, {{"ab.c", false}}},
      {"/p", "", 10, 2, false, {{"a.inc", false}, {"ab.c", false}}},
      {"/p/ab", "", 10, 10, true, {{"x", false}, {"y", false}}},
      {"/p/none", "", 10, 10, true, {}},
      {"/", "q", 10, 10, true, {{"q", false}}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(std::string(row.folder) + " " + row.prefix);
    std::vector<FolderEntry> entries;
    // With prefix `ab` and one read allowed, ab.c is still found, so a.inc, which lacks the
    // prefix, doesn't use up the read.
    EXPECT_EQ(files.list(row.folder, row.prefix, row.maxRead, row.maxEntries, entries), row.complete);
    EXPECT_EQ(entries, row.entries);
  }
}

TEST(MemoryFileSystemTest, AFoldersStatusChangesWithItsEntries) {
  const auto memory = std::make_shared<MemoryFiles>();
  memory->files = {{"/p/a", ""}, {"/p/sub/x", ""}};
  // The file system shares this object, so changes made through `memory` show up in later calls.
  const FileSystem files = memoryFileSystem(std::shared_ptr<const MemoryFiles>(memory));
  EXPECT_FALSE(files.folderStatus("/p/a"));
  EXPECT_FALSE(files.folderStatus("/q"));
  const std::optional<FileStatus> before = files.folderStatus("/p");
  ASSERT_TRUE(before);
  EXPECT_NE(files.folderStatus("/p/sub"), before);
  const struct {
    const char *what;
    std::function<void(MemoryFiles &)> change;
    bool changes;
  } cases[] = {
      {"a file's text", [](MemoryFiles &m) { m.files["/p/a"] = "text"; }, false},
      {"a file in a subfolder", [](MemoryFiles &m) { m.files["/p/sub/y"] = ""; }, false},
      {"a file made", [](MemoryFiles &m) { m.files["/p/b"] = ""; }, true},
      {"a file removed", [](MemoryFiles &m) { m.files.erase("/p/a"); }, true},
      {"a file renamed", [](MemoryFiles &m) { m.files.erase("/p/a"); m.files["/p/b"] = ""; }, true},
      {"a file made a folder", [](MemoryFiles &m) { m.files.erase("/p/a"); m.files["/p/a/z"] = ""; }, true},
  };
  // Renaming keeps the number of entries, and turning a into a folder keeps the names as well, so
  // the status has to depend on names and kinds, not on a count. Texts and the contents of
  // subfolders don't matter.
  for (const auto &row : cases) {
    SCOPED_TRACE(row.what);
    // Restores the tree that `before` was taken from, so that each row is measured alone.
    memory->files = {{"/p/a", ""}, {"/p/sub/x", ""}};
    row.change(*memory);
    EXPECT_EQ(files.folderStatus("/p") != before, row.changes);
  }
}

} // namespace
} // namespace ozmet::tools
