// Included files kept between parses, for a program that parses the same
// documents again and again (a language server, at every keystroke): a
// parse through the cache makes no system call for a file that did not
// change, and reads the editor's text for a file the editor has open.
#ifndef OZMET_TOOLS_INCLUDECACHE_H
#define OZMET_TOOLS_INCLUDECACHE_H

#include "IncludeParser.h"

#include "trelk/StringRef.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozmet::tools {

// The text that the editor holds for the file at an absolute path in
// normal form, or absent when the editor does not have it open. The view
// must stay valid until the text changes, which its owner then tells the
// cache (IncludeCache::editorTextChanged).
using EditorTexts =
    std::function<std::optional<trelk::StringRef>(trelk::StringRef path)>;

// A FileSystem over another one (the disk) that remembers, for each path
// asked about, its status (identity, size, times), and for each identity
// (device and inode) what its load gave: the text, or the reason it did
// not load. Paths that name nothing are remembered too, so that a missing
// candidate in an include directory costs nothing the next time.
//
// What it remembers is taken to hold until one of these says otherwise:
//  - forget(path), for a file the client reports changed (a watched file,
//    a save): that path and the file it named are read again when asked;
//  - revalidate(now), at most once per revalidation interval: every path
//    remembered is stat'ed again, one call each, and a path whose status
//    changed (another identity, size or time; gone; come) is forgotten;
//  - editorTextChanged(path): a file the editor opened, changed or closed,
//    which is read from the editor while it is open and from the disk
//    again once it is closed.
// Each of these that changes what a parse would read raises generation(),
// so a caller knows when a parse made before is stale.
//
// The names of each text kept are scanned once, when a parse first asks
// (FileSystem::names), and kept with it: a parse again of a document does
// not scan the names of the files that did not change. An editor's text's
// names are scanned by every parse, as it changes.
//
// A file open in the editor is known by the identity of the file at its
// path on disk, so that an include cycle through it is still seen; a text
// the editor has that is not on disk gets an identity of its own, on a
// device number that no disk uses. Its load gives a copy of the editor's
// text.
//
// Folders are listed (files().list) once and the listing kept, its names
// in order, so that a prefix is a binary search and a request costs what
// its answer does, whatever the folder holds; a call's `maxRead` bounds
// nothing, since the folder was read within kMaxFolderEntries. A listing is taken to hold
// while the folder's status (FileSystem::folderStatus) stays as it was
// when read: revalidate stats each listed folder again and drops the
// listings whose folder changed, and forget(path) drops those of the path
// and of its folder. Since a folder's times change by the tick of the
// file system's clock, a listing read while its folder's modification
// time lies within kSettlingTime of the wall clock (or changed during the
// read) may miss an entry added in the same tick: it serves until the
// next revalidation, which drops it. (A folder whose times do not follow
// its entries, as /proc's, keeps its listing until forget names a file in
// it or the listings start afresh.) Each listing keeps at most
// kMaxFolderEntries entries (a larger folder's listing is partial, and
// every answer from it says so); past kMaxListings listings or
// kMaxListingBytes bytes of them, the cache drops them all and starts
// afresh, so that a revalidation stats a bounded number of folders.
// Parses read no listing: dropping one leaves generation() as it is.
//
// Bounded: past kMaxPaths paths or kMaxBytes bytes of remembered text the
// cache forgets everything and starts afresh (the next parse reads again,
// and generation() rises), so no stream of documents makes it grow without
// end. Not thread-safe:
// files() and the members are used from one thread at a time. The cache
// must outlive every use of files(); it is neither copied nor moved, since
// files() refers to it.
class IncludeCache {
public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMaxPaths = 200000;
  static constexpr std::size_t kMaxBytes = std::size_t(512) << 20;
  static constexpr std::size_t kMaxFolderEntries = std::size_t(1) << 17;
  static constexpr std::size_t kMaxListingBytes = std::size_t(64) << 20;
  static constexpr std::size_t kMaxListings = 10000;
  static constexpr std::chrono::seconds kSettlingTime{2};
  // The device number of the identities of editor texts not on disk.
  static constexpr std::uint64_t kEditorDevice = ~std::uint64_t(0);

  // Reads through `disk`, the editor's texts from `editorTexts` (which may
  // be empty: no file is open). A revalidation is due at once, then every
  // `revalidationInterval`.
  explicit IncludeCache(FileSystem disk, EditorTexts editorTexts = {},
                        Clock::duration revalidationInterval = std::chrono::seconds(1));
  IncludeCache(const IncludeCache &) = delete;
  IncludeCache &operator=(const IncludeCache &) = delete;

  // What a parse reads through. Valid as long as the cache.
  const FileSystem &files() const noexcept { return files_; }

  // Forgets `path` (absolute, normal form) and the file it named, if the
  // cache knew either, and drops the listings of `path` and of the folder
  // that holds it. True when it knew the path (generation() then rose).
  bool forget(trelk::StringRef path);

  // The editor opened, changed or closed the file at `path`; generation()
  // rises when a parse read its text or found nothing at it.
  void editorTextChanged(trelk::StringRef path);

  // What a revalidation stats: every path remembered and every folder
  // listed, or only the folders listed (for an owner that hears of every
  // change of the files through forget, but of no folder's).
  enum class Revalidation { everything, listedFolders };

  // When the revalidation interval has passed since the last one (or none
  // ran yet), stats every remembered path (with Revalidation::everything)
  // and forgets those whose status changed, and drops the listings whose
  // folder changed or that were read while it settled. True when it forgot
  // a path (generation() then rose); false when no path changed or no
  // revalidation was due.
  bool revalidate(Clock::time_point now, Revalidation what = Revalidation::everything);

  // When revalidate will next do anything.
  Clock::time_point nextRevalidation() const noexcept { return nextRevalidation_; }

  // Rises whenever what a parse through files() reads may have changed.
  std::uint64_t generation() const noexcept { return generation_; }

  // How many paths and texts the cache remembers now.
  std::size_t pathCount() const noexcept { return paths_.size(); }
  std::size_t textCount() const noexcept { return contents_.size(); }
  // How many folder listings the cache keeps now.
  std::size_t listingCount() const noexcept { return listings_.size(); }

private:
  struct Content {
    // The text as loaded, or null with `reason` when the load of `path`
    // with the bound `maxBytes` failed.
    std::shared_ptr<const std::string> text;
    // The names of `text`, once a parse asked for them.
    std::shared_ptr<const SourceNames> names;
    std::string reason;
    std::string path;
    std::size_t maxBytes = 0;
  };
  struct IdentityOrder {
    bool operator()(const FileIdentity &a, const FileIdentity &b) const noexcept {
      return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
  };

  // One entry of a listing: its name, a range of Listing::names.
  struct ListedName {
    std::uint32_t begin = 0;
    std::uint32_t size = 0;
    bool isFolder = false;
  };
  struct Listing {
    // The folder's status when read; absent when there was no folder.
    std::optional<FileStatus> status;
    // The names one after another, and the entries in the order of their
    // names.
    std::string names;
    std::vector<ListedName> entries;
    // Whether the folder was read whole, and whether the status told of
    // every change since (else the next revalidation drops the listing).
    bool complete = false;
    bool settled = false;
    std::size_t bytes = 0;
  };

  std::optional<FileStatus> identify(trelk::StringRef path);
  bool list(trelk::StringRef folder, trelk::StringRef prefix, std::size_t maxEntries,
            std::vector<FolderEntry> &entries);
  const Listing &listing(trelk::StringRef folder);
  void dropListing(trelk::StringRef folder);
  std::unique_ptr<trelk::TextBuffer> load(trelk::StringRef path, std::size_t maxBytes,
                                          std::string *reason);
  std::shared_ptr<const SourceNames> names(trelk::StringRef path, trelk::StringRef text);
  // The disk's status of `path`, remembered.
  std::optional<FileStatus> diskStatus(trelk::StringRef path);
  // Forgets everything when one more path would pass a bound.
  void makeRoom(std::size_t bytes);
  void forgetContent(const std::optional<FileStatus> &status);

  FileSystem disk_;
  EditorTexts editorTexts_;
  Clock::duration revalidationInterval_;
  Clock::time_point nextRevalidation_{};
  FileSystem files_;
  std::uint64_t generation_ = 0;
  std::map<std::string, std::optional<FileStatus>, std::less<>> paths_;
  std::map<FileIdentity, Content, IdentityOrder> contents_;
  std::size_t textBytes_ = 0;
  // The identities given to editor texts that are not on disk, by path.
  std::map<std::string, std::uint64_t, std::less<>> editorInodes_;
  std::uint64_t nextEditorInode_ = 1;
  // The paths whose text a load gave (from the editor or the disk), and
  // those where a parse found nothing (neither the editor nor the disk had
  // them).
  std::set<std::string, std::less<>> readPaths_;
  std::set<std::string, std::less<>> missingPaths_;
  std::map<std::string, Listing, std::less<>> listings_;
  std::size_t listingBytes_ = 0;
};

} // namespace ozmet::tools

#endif // OZMET_TOOLS_INCLUDECACHE_H
