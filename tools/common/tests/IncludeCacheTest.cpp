#include "IncludeCache.h"
#include "MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::tools {
namespace {

using std::chrono::milliseconds;
using trelk::SMLoc;
using trelk::SourceMgr;
using trelk::StringRef;
using trelk::TextBuffer;
using Clock = IncludeCache::Clock;

const std::string kMain = "include \"a.inc\"\ninclude \"b.inc\"\n";

// The disk in memory, which the test changes between parses, counting the
// calls the cache makes of it; the editor's open files; and the cache.
struct Fixture {
  Fixture() {
    memory->files = {{"/p/a.inc", "a\n"}, {"/p/c.inc", "c\n"}};
    memory->inodes = {{"/p/a.inc", 10}, {"/p/c.inc", 30}};
  }

  FileSystem countedDisk() {
    const FileSystem disk = memoryFileSystem(std::shared_ptr<const MemoryFiles>(memory));
    return {[this, disk](StringRef path, std::size_t maxBytes, std::string *reason) {
              ++diskCalls;
              return disk.load(path, maxBytes, reason);
            },
            [this, disk](StringRef path) {
              ++diskCalls;
              return disk.identify(path);
            },
            [this, disk](StringRef folder, StringRef prefix, std::size_t maxRead,
                         std::size_t maxEntries, std::vector<FolderEntry> &entries) {
              ++listCalls;
              return disk.list(folder, prefix, maxRead, maxEntries, entries);
            },
            {}, disk.folderStatus};
  }

  EditorTexts editorTexts() {
    return [this](StringRef path) -> std::optional<StringRef> {
      const auto found = editor.find(path.str());
      if (found == editor.end())
        return std::nullopt;
      return StringRef(found->second);
    };
  }

  // The problems and each included buffer ("NAME: TEXT") of a parse of
  // kMain, and the disk calls it made.
  std::vector<std::string> parse() {
    diskCalls = 0;
    SourceMgr sourceMgr;
    sourceMgr.addBuffer(TextBuffer::fromString(kMain, "/p/main.src"), SMLoc());
    std::vector<std::string> result;
    for (const IncludeProblem &problem : loadIncludedFiles(sourceMgr, {}, "/p", cache.files()))
      result.push_back(problemLine(sourceMgr, problem));
    for (unsigned id = 2; id <= sourceMgr.bufferCount(); ++id)
      result.push_back(sourceMgr.buffer(id).name().str() + ": " +
                       sourceMgr.buffer(id).text().str());
    return result;
  }

  std::shared_ptr<MemoryFiles> memory = std::make_shared<MemoryFiles>();
  std::map<std::string, std::string> editor;
  int diskCalls = 0;
  int listCalls = 0;
  IncludeCache cache{countedDisk(), editorTexts(), milliseconds(1000)};
};

const std::string kMissingB = "/p/main.src:2:9: error: cannot find include 'b.inc'";

TEST(IncludeCacheTest, AParseOfUnchangedFilesMakesNoDiskCall) {
  Fixture fixture;
  const Clock::time_point start{};
  EXPECT_FALSE(fixture.cache.revalidate(start));
  const std::vector<std::string> first = fixture.parse();
  EXPECT_EQ(first, (std::vector<std::string>{kMissingB, "/p/a.inc: a\n"}));
  // The main file, two candidates, one load.
  EXPECT_EQ(fixture.diskCalls, 4);
  for (int keystroke = 0; keystroke < 3; ++keystroke) {
    EXPECT_EQ(fixture.parse(), first);
    EXPECT_EQ(fixture.diskCalls, 0);
  }
  // Not due yet, then one stat per path remembered and nothing loaded.
  fixture.diskCalls = 0;
  EXPECT_FALSE(fixture.cache.revalidate(start + milliseconds(999)));
  EXPECT_EQ(fixture.diskCalls, 0);
  EXPECT_FALSE(fixture.cache.revalidate(start + milliseconds(1000)));
  EXPECT_EQ(fixture.diskCalls, 3);
  EXPECT_EQ(fixture.cache.nextRevalidation(), start + milliseconds(2000));
  EXPECT_EQ(fixture.parse(), first);
  EXPECT_EQ(fixture.diskCalls, 0);
}

// How the cache hears of a change.
enum class Told {
  // It does not: the next revalidation finds it.
  revalidation,
  // The client reports the file changed (a watched file, a save).
  client,
  // The editor opened, changed or closed the file.
  editor,
};

TEST(IncludeCacheTest, AChangeShowsOnceTheCacheHearsOfIt) {
  struct Case {
    const char *name;
    std::function<void(Fixture &)> change;
    Told told;
    const char *toldPath;
    std::vector<std::string> after;
  } cases[] = {
      {"changed on disk, same file",
       [](Fixture &f) { f.memory->files["/p/a.inc"] = "new a\n"; },
       Told::revalidation, "", {kMissingB, "/p/a.inc: new a\n"}},
      {"changed on disk, same size",
       [](Fixture &f) { f.memory->files["/p/a.inc"] = "A\n"; },
       Told::revalidation, "", {kMissingB, "/p/a.inc: A\n"}},
      {"replaced by another file",
       [](Fixture &f) {
         f.memory->files["/p/a.inc"] = "other a\n";
         f.memory->inodes["/p/a.inc"] = 11;
       },
       Told::revalidation, "", {kMissingB, "/p/a.inc: other a\n"}},
      {"replaced by the file of another path",
       [](Fixture &f) {
         f.memory->files["/p/a.inc"] = "c\n";
         f.memory->inodes["/p/a.inc"] = 30;
       },
       Told::revalidation, "", {kMissingB, "/p/a.inc: c\n"}},
      {"removed",
       [](Fixture &f) { f.memory->files.erase("/p/a.inc"); },
       Told::revalidation, "",
       {"/p/main.src:1:9: error: cannot find include 'a.inc'", kMissingB}},
      {"made unreadable",
       [](Fixture &f) {
         f.memory->files.erase("/p/a.inc");
         f.memory->unreadable["/p/a.inc"] = "cannot open '/p/a.inc': Permission denied";
       },
       Told::revalidation, "",
       {"/p/main.src:1:9: error: include 'a.inc' not entered: cannot open "
        "'/p/a.inc': Permission denied",
        kMissingB}},
      {"a missing candidate created",
       [](Fixture &f) { f.memory->files["/p/b.inc"] = "b\n"; },
       Told::revalidation, "", {"/p/a.inc: a\n", "/p/b.inc: b\n"}},
      {"reported changed by the client",
       [](Fixture &f) { f.memory->files["/p/a.inc"] = "new a\n"; },
       Told::client, "/p/a.inc", {kMissingB, "/p/a.inc: new a\n"}},
      {"a missing candidate reported created by the client",
       [](Fixture &f) { f.memory->files["/p/b.inc"] = "b\n"; },
       Told::client, "/p/b.inc", {"/p/a.inc: a\n", "/p/b.inc: b\n"}},
      {"opened in the editor with other text",
       [](Fixture &f) { f.editor["/p/a.inc"] = "in the editor\n"; },
       Told::editor, "/p/a.inc", {kMissingB, "/p/a.inc: in the editor\n"}},
      {"opened in the editor, not on disk",
       [](Fixture &f) { f.editor["/p/b.inc"] = "unsaved\n"; },
       Told::editor, "/p/b.inc", {"/p/a.inc: a\n", "/p/b.inc: unsaved\n"}},
      {"changed on disk while open in the editor",
       [](Fixture &f) {
         f.editor["/p/a.inc"] = "in the editor\n";
         f.cache.editorTextChanged("/p/a.inc");
         f.memory->files["/p/a.inc"] = "new a\n";
         f.cache.revalidate(Clock::time_point{} + milliseconds(1000));
       },
       Told::editor, "/p/a.inc", {kMissingB, "/p/a.inc: in the editor\n"}},
      {"closed again after the editor saved it",
       [](Fixture &f) {
         f.editor["/p/a.inc"] = "saved\n";
         f.cache.editorTextChanged("/p/a.inc");
         f.parse();
         f.memory->files["/p/a.inc"] = "saved\n";
         f.editor.erase("/p/a.inc");
       },
       Told::editor, "/p/a.inc", {kMissingB, "/p/a.inc: saved\n"}},
      {"closed again without a save",
       [](Fixture &f) {
         f.editor["/p/a.inc"] = "unsaved\n";
         f.cache.editorTextChanged("/p/a.inc");
         f.parse();
         f.editor.erase("/p/a.inc");
       },
       Told::editor, "/p/a.inc", {kMissingB, "/p/a.inc: a\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    const Clock::time_point start{};
    fixture.cache.revalidate(start);
    const std::vector<std::string> before = fixture.parse();
    c.change(fixture);
    const std::uint64_t generation = fixture.cache.generation();
    if (c.told == Told::revalidation) {
      // Unseen until the revalidation is due.
      EXPECT_EQ(fixture.parse(), before);
      EXPECT_EQ(fixture.diskCalls, 0);
      EXPECT_FALSE(fixture.cache.revalidate(start + milliseconds(999)));
      EXPECT_TRUE(fixture.cache.revalidate(start + milliseconds(1000)));
    } else if (c.told == Told::client) {
      EXPECT_TRUE(fixture.cache.forget(c.toldPath));
    } else {
      fixture.cache.editorTextChanged(c.toldPath);
    }
    EXPECT_GT(fixture.cache.generation(), generation);
    EXPECT_EQ(fixture.parse(), c.after);
    // Once read again, nothing is read a second time.
    EXPECT_EQ(fixture.parse(), c.after);
    EXPECT_EQ(fixture.diskCalls, 0);
  }
}

// The names record of each included buffer of a parse of `main` (which
// includes files of /p) through `files`.
std::vector<std::shared_ptr<const SourceNames>> includedNames(const std::string &main,
                                                              const FileSystem &files) {
  SourceMgr sourceMgr;
  sourceMgr.addBuffer(TextBuffer::fromString(main, "/p/main.src"), SMLoc());
  std::vector<ParsedBuffer> buffers;
  loadIncludedFiles(sourceMgr, {}, "/p", files, ParseLimits(), &buffers);
  std::vector<std::shared_ptr<const SourceNames>> names;
  for (std::size_t id = 2; id <= buffers.size(); ++id)
    names.push_back(buffers[id - 1].names);
  return names;
}

TEST(IncludeCacheTest, AFilesNamesAreScannedOnceUntilItChanges) {
  Fixture fixture;
  fixture.memory->files["/p/a.inc"] = "x = 1\n";
  const std::string main = "include \"a.inc\"\ninclude \"c.inc\"\n";
  const auto first = includedNames(main, fixture.cache.files());
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first[0]->declarations.size(), 1u);
  // Another parse, of another text that includes a.inc too: the same
  // records, not scanned again.
  EXPECT_EQ(includedNames(main + "y = x\n", fixture.cache.files()), first);
  EXPECT_EQ(includedNames("include \"a.inc\"\n", fixture.cache.files()).front(), first[0]);
  // Changed: a.inc's names are its new text's; c.inc's stay.
  fixture.memory->files["/p/a.inc"] = "x = 1\nz = 2\n";
  EXPECT_TRUE(fixture.cache.forget("/p/a.inc"));
  const auto changed = includedNames(main, fixture.cache.files());
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_NE(changed[0], first[0]);
  EXPECT_EQ(changed[0]->declarations.size(), 2u);
  EXPECT_EQ(changed[1], first[1]);
  // Open in the editor: scanned by each parse, from the editor's text.
  fixture.editor["/p/a.inc"] = "w = 3\n";
  fixture.cache.editorTextChanged("/p/a.inc");
  const auto edited = includedNames(main, fixture.cache.files());
  ASSERT_EQ(edited.size(), 2u);
  EXPECT_EQ(edited[0]->declarations.size(), 1u);
  EXPECT_NE(includedNames(main, fixture.cache.files())[0], edited[0]);
  EXPECT_EQ(edited[1], first[1]);
}

TEST(IncludeCacheTest, AFileIsReadOnceWhateverPathReachesIt) {
  Fixture fixture;
  fixture.memory->folderLinks = {{"/p/l", "/p"}};
  SourceMgr sourceMgr;
  sourceMgr.addBuffer(TextBuffer::fromString("include \"a.inc\"\ninclude \"l/a.inc\"\n",
                                             "/p/main.src"),
                      SMLoc());
  fixture.diskCalls = 0;
  EXPECT_TRUE(loadIncludedFiles(sourceMgr, {}, "/p", fixture.cache.files()).empty());
  ASSERT_EQ(sourceMgr.bufferCount(), 3u);
  EXPECT_EQ(sourceMgr.buffer(3).name().str(), "/p/l/a.inc");
  EXPECT_EQ(sourceMgr.buffer(3).text().str(), "a\n");
  // Three paths stat'ed, one file loaded.
  EXPECT_EQ(fixture.diskCalls, 4);
  EXPECT_EQ(fixture.cache.textCount(), 1u);
}

TEST(IncludeCacheTest, AFailedLoadIsRememberedForItsPathAndBound) {
  Fixture fixture;
  fixture.memory->unreadable["/p/b.inc"] = "cannot open '/p/b.inc': Is a directory";
  std::string reason;
  EXPECT_FALSE(fixture.cache.files().load("/p/b.inc", 100, &reason));
  EXPECT_EQ(reason, "cannot open '/p/b.inc': Is a directory");
  fixture.diskCalls = 0;
  reason.clear();
  EXPECT_FALSE(fixture.cache.files().load("/p/b.inc", 50, &reason));
  EXPECT_EQ(reason, "cannot open '/p/b.inc': Is a directory");
  EXPECT_EQ(fixture.diskCalls, 0);
  // A text larger than what is left of the bound is worded by the disk.
  EXPECT_TRUE(fixture.cache.files().load("/p/a.inc", 100, nullptr));
  fixture.diskCalls = 0;
  EXPECT_FALSE(fixture.cache.files().load("/p/a.inc", 1, &reason));
  EXPECT_EQ(reason, "cannot open '/p/a.inc': file too large");
  EXPECT_EQ(fixture.diskCalls, 1);
}

TEST(IncludeCacheTest, AnEditOfATextNoParseReadLeavesTheGenerationAsItIs) {
  Fixture fixture;
  // The main file is open in the editor and not on disk, as a new file.
  fixture.editor["/p/main.src"] = kMain;
  fixture.parse();
  const std::uint64_t generation = fixture.cache.generation();
  fixture.cache.editorTextChanged("/p/main.src");
  EXPECT_EQ(fixture.cache.generation(), generation);
  // An included file that was read, or a name that found nothing, counts.
  fixture.cache.editorTextChanged("/p/a.inc");
  EXPECT_GT(fixture.cache.generation(), generation);
  fixture.cache.editorTextChanged("/p/b.inc");
  EXPECT_GT(fixture.cache.generation(), generation + 1);
}

TEST(IncludeCacheTest, PastItsBoundItStartsAfresh) {
  Fixture fixture;
  std::string path = "/p/missing/";
  for (std::size_t i = 0; i < IncludeCache::kMaxPaths; ++i)
    EXPECT_FALSE(fixture.cache.files().identify(path + std::to_string(i)));
  EXPECT_EQ(fixture.cache.pathCount(), IncludeCache::kMaxPaths);
  const std::uint64_t generation = fixture.cache.generation();
  EXPECT_EQ(fixture.parse(), (std::vector<std::string>{kMissingB, "/p/a.inc: a\n"}));
  EXPECT_EQ(fixture.cache.pathCount(), 3u);
  EXPECT_GT(fixture.cache.generation(), generation);
}

// What the cache's lister gives for `prefix` in `folder`, at most
// `maxEntries`, and whether it says that was all.
struct Listed {
  std::vector<FolderEntry> entries;
  bool complete = false;

  friend bool operator==(const Listed &a, const Listed &b) {
    return a.entries == b.entries && a.complete == b.complete;
  }
};

Listed listed(IncludeCache &cache, StringRef folder, StringRef prefix, std::size_t maxEntries = 10) {
  Listed result;
  result.complete = cache.files().list(folder, prefix, 1, maxEntries, result.entries);
  return result;
}

TEST(IncludeCacheTest, AFolderIsListedOnceAndKeptUntilItChanges) {
  Fixture fixture;
  fixture.memory->files["/p/sub/x"] = "";
  // Read once, whatever the caller's bound of entries read; answered from
  // the names in order.
  const Listed all{{{"a.inc", false}, {"c.inc", false}, {"sub", true}}, true};
  EXPECT_EQ(listed(fixture.cache, "/p", ""), all);
  EXPECT_EQ(listed(fixture.cache, "/p", "c"), (Listed{{{"c.inc", false}}, true}));
  EXPECT_EQ(listed(fixture.cache, "/p", "", 2), (Listed{{{"a.inc", false}, {"c.inc", false}}, false}));
  EXPECT_EQ(listed(fixture.cache, "/p", "", 3), all);
  EXPECT_EQ(listed(fixture.cache, "/p", "zz"), (Listed{{}, true}));
  EXPECT_EQ(listed(fixture.cache, "/p/none", ""), (Listed{{}, true}));
  EXPECT_EQ(fixture.listCalls, 2);

  // A file made, then removed: unseen until the revalidation stats the
  // folder.
  const Clock::time_point start{};
  fixture.memory->files["/p/b.inc"] = "";
  EXPECT_EQ(listed(fixture.cache, "/p", "b"), (Listed{{}, true}));
  EXPECT_FALSE(fixture.cache.revalidate(start));
  EXPECT_EQ(listed(fixture.cache, "/p", "b"), (Listed{{{"b.inc", false}}, true}));
  fixture.memory->files.erase("/p/b.inc");
  fixture.memory->files["/p/none/y"] = "";
  EXPECT_FALSE(fixture.cache.revalidate(start + milliseconds(1000)));
  EXPECT_EQ(listed(fixture.cache, "/p", "b"), (Listed{{}, true}));
  EXPECT_EQ(listed(fixture.cache, "/p/none", ""), (Listed{{{"y", false}}, true}));
  EXPECT_EQ(fixture.listCalls, 5);

  // A file the client reports: its folder is read again at once.
  fixture.memory->files["/p/d.inc"] = "";
  fixture.cache.forget("/p/d.inc");
  EXPECT_EQ(listed(fixture.cache, "/p", "d"), (Listed{{{"d.inc", false}}, true}));

  // For an owner that hears of every file's change, only the folders.
  EXPECT_EQ(fixture.parse(), (std::vector<std::string>{kMissingB, "/p/a.inc: a\n"}));
  fixture.memory->files["/p/a.inc"] = "changed\n";
  fixture.memory->files["/p/e.inc"] = "";
  EXPECT_FALSE(fixture.cache.revalidate(start + milliseconds(2000),
                                        IncludeCache::Revalidation::listedFolders));
  EXPECT_EQ(fixture.parse(), (std::vector<std::string>{kMissingB, "/p/a.inc: a\n"}));
  EXPECT_EQ(listed(fixture.cache, "/p", "e"), (Listed{{{"e.inc", false}}, true}));
}

TEST(IncludeCacheTest, AListingReadWhileItsFolderChangedLatelyServesUntilTheNextRevalidation) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t second = 1000000000;
  const struct {
    const char *what;
    std::int64_t modifiedNs;
    // Each status asked differs from the one before, as when the folder
    // changes during the read.
    bool changesDuringTheRead;
    bool kept;
  } cases[] = {
      {"settled long ago", 0, false, true},
      {"settled", now - 3 * second, false, true},
      {"changed in the last second", now - second, false, false},
      {"changed at a time ahead of the clock", now + second, false, false},
      {"changed during the read", 0, true, false},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.what);
    int listCalls = 0;
    std::int64_t statusCalls = 0;
    FileSystem disk;
    disk.list = [&listCalls](StringRef, StringRef, std::size_t, std::size_t,
                             std::vector<FolderEntry> &entries) {
      ++listCalls;
      entries.push_back({"a", false});
      return true;
    };
    disk.folderStatus = [&](StringRef) -> std::optional<FileStatus> {
      const std::int64_t change = row.changesDuringTheRead ? ++statusCalls : 0;
      return FileStatus{{5, 5}, 1, row.modifiedNs + change, row.modifiedNs};
    };
    IncludeCache cache(disk);
    const Listed a{{{"a", false}}, true};
    EXPECT_EQ(listed(cache, "/f", ""), a);
    EXPECT_EQ(listed(cache, "/f", "a"), a);
    EXPECT_EQ(listCalls, 1);
    statusCalls = 0;
    cache.revalidate(Clock::time_point{});
    EXPECT_EQ(listed(cache, "/f", ""), a);
    EXPECT_EQ(listCalls, row.kept ? 1 : 2);
  }
}

TEST(IncludeCacheTest, AListingPastItsBoundsIsPartialAndListingsPastTheirsStartAfresh) {
  // A folder of more entries than a listing keeps: what is kept answers,
  // never as the whole folder.
  FileSystem disk;
  std::size_t lastMaxRead = 0;
  disk.list = [&lastMaxRead](StringRef folder, StringRef, std::size_t maxRead, std::size_t,
                             std::vector<FolderEntry> &entries) {
    lastMaxRead = maxRead;
    if (folder.starts_with("/empty/"))
      return true;
    if (folder == "/large") {
      for (std::size_t i = 0; i < maxRead; ++i)
        entries.push_back({"f" + std::to_string(i), false});
      return false;
    }
    // Names longer than any disk allows, a megabyte each.
    entries.push_back({folder.str() + std::string(std::size_t(1) << 20, 'x'), false});
    if (folder == "/huge")
      entries.push_back({std::string(IncludeCache::kMaxListingBytes, 'y'), false});
    return true;
  };
  IncludeCache cache(disk);
  EXPECT_EQ(listed(cache, "/large", "f99999"), (Listed{{{"f99999", false}}, false}));
  EXPECT_EQ(lastMaxRead, IncludeCache::kMaxFolderEntries);
  EXPECT_EQ(listed(cache, "/large", "g"), (Listed{{}, false}));

  // A name past the bytes a listing may hold ends it there.
  const Listed huge = listed(cache, "/huge", "");
  EXPECT_FALSE(huge.complete);
  ASSERT_EQ(huge.entries.size(), 1u);
  EXPECT_EQ(huge.entries[0].name.size(), (std::size_t(1) << 20) + 5);

  // Listings of a megabyte each: the bytes kept stay within the bound.
  std::size_t most = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string folder = "/" + std::to_string(100 + i);
    EXPECT_TRUE(listed(cache, folder, "").complete);
    most = std::max(most, cache.listingCount());
  }
  EXPECT_LT(most, 64u);
  EXPECT_GE(cache.listingCount(), 1u);

  // And so does the number of folders kept.
  IncludeCache folders(disk);
  most = 0;
  for (std::size_t i = 0; i <= IncludeCache::kMaxListings; ++i) {
    EXPECT_TRUE(listed(folders, "/empty/" + std::to_string(i), "").complete);
    most = std::max(most, folders.listingCount());
  }
  EXPECT_EQ(most, IncludeCache::kMaxListings);
  EXPECT_EQ(folders.listingCount(), 1u);
}

} // namespace
} // namespace ozmet::tools
