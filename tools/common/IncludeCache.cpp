/*
 * Answers what a parse asks about files from maps in memory and goes to the disk for what they
 * lack. The usual path is identify, which stores a status in paths_, then load, which files the
 * text or the failure under that status's identity in contents_, then names, which follows the
 * same two maps to the text. An open editor text is consulted before either map. textBytes_ and
 * listingBytes_ have to follow each insertion and removal, since the bounds are tested against
 * what they leave, and makeRoom has to run before an insertion because it may clear the maps.
 */
#include "IncludeCache.h"

#include "trelk/Format.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ozmet::tools {

using trelk::StringRef;
using trelk::TextBuffer;

IncludeCache::IncludeCache(FileSystem disk, EditorTexts editorTexts,
                           Clock::duration revalidationInterval)
    : disk_(std::move(disk)), editorTexts_(std::move(editorTexts)),
      revalidationInterval_(revalidationInterval) {
  files_.identify = [this](StringRef path) { return identify(path); };
  files_.list = [this](StringRef folder, StringRef prefix, std::size_t, std::size_t maxEntries,
                       std::vector<FolderEntry> &entries) {
    return list(folder, prefix, maxEntries, entries);
  };
  files_.folderStatus = disk_.folderStatus;
  files_.load = [this](StringRef path, std::size_t maxBytes, std::string *reason) {
    return load(path, maxBytes, reason);
  };
  files_.names = [this](StringRef path, StringRef text) { return names(path, text); };
}

std::shared_ptr<const SourceNames> IncludeCache::names(StringRef path, StringRef text) {
  // Null makes the parser scan the text itself. An editor's text has to stop here, because the
  // lookups below lead to the disk's text for the same path.
  if (editorTexts_ && editorTexts_(path))
    return nullptr;
  const auto known = paths_.find(std::string_view(path));
  if (known == paths_.end() || !known->second)
    return nullptr;
  const auto found = contents_.find(known->second->identity);
  // Only the text kept: a load past a bound, say, gave another.
  if (found == contents_.end() || !found->second.text || *found->second.text != text)
    return nullptr;
  Content &content = found->second;
  if (!content.names)
    content.names = std::make_shared<const SourceNames>(
        scanSourceNames(text, NameScan::directivesAndNames));
  return content.names;
}

namespace {

// Whether the modification time of `status` lies within `window` of the
// wall clock, on either side, so that an entry added or removed within the
// same tick of the file system's clock may leave the status as it is.
bool changedLately(const FileStatus &status, std::chrono::nanoseconds window) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Both ends are exclusive: with a window of 2 s and now at 100 s, 98.5 s and 101 s count as late
  // changes and 98 s does not.
  return status.modifiedNs > now - window.count() && status.modifiedNs < now + window.count();
}

} // namespace

// The reference points into listings_, so it holds until that entry is erased or the map cleared;
// finish with it before asking for another folder, which may clear the map.
const IncludeCache::Listing &IncludeCache::listing(StringRef folder) {
  const auto found = listings_.find(std::string_view(folder));
  if (found != listings_.end())
    return found->second;
  Listing read;
  if (disk_.folderStatus)
    read.status = disk_.folderStatus(folder);
  std::vector<FolderEntry> entries;
  read.complete = !disk_.list || disk_.list(folder, "", kMaxFolderEntries, kMaxFolderEntries, entries);
  // Without folderStatus this is false, which also keeps revalidate from calling the absent
  // function. A folder absent both times counts as settled, so its listing is kept until a status
  // appears.
  read.settled = disk_.folderStatus && disk_.folderStatus(folder) == read.status &&
                 !(read.status && changedLately(*read.status, kSettlingTime));
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });
  read.bytes = sizeof(Listing) + folder.size();
  read.entries.reserve(entries.size());
  for (const FolderEntry &entry : entries) {
    // The names of one listing stay below its bound, so they are counted
    // in 32 bits.
    const std::size_t bytes = entry.name.size() + sizeof(ListedName);
    // Compared with the room left rather than added first. Since the entries are sorted, a listing
    // cut here holds the names that come first, and list reports it as partial.
    if (bytes > kMaxListingBytes - read.bytes) {
      read.complete = false;
      break;
    }
    read.bytes += bytes;
    // `begin` is the length before the name is appended, so this comes before the append: "ab" and
    // "c" give {0, 2} and {2, 1} over "abc".
    read.entries.push_back({static_cast<std::uint32_t>(read.names.size()),
                            static_cast<std::uint32_t>(entry.name.size()), entry.isFolder});
    read.names += entry.name;
  }
  if (listings_.size() == kMaxListings || read.bytes > kMaxListingBytes - listingBytes_) {
    listings_.clear();
    listingBytes_ = 0;
  }
  listingBytes_ += read.bytes;
  return listings_.emplace(folder.str(), std::move(read)).first->second;
}

bool IncludeCache::list(StringRef folder, StringRef prefix, std::size_t maxEntries,
                        std::vector<FolderEntry> &entries) {
  const Listing &kept = listing(folder);
  const StringRef names = kept.names;
  const auto nameOf = [names](const ListedName &entry) {
    return names.substr(entry.begin, entry.size);
  };
  // Names that share a prefix are neighbours in the sorted order: over "a", "ba", "bc" and "c",
  // prefix "b" starts at "ba" and stops at "c".
  auto entry = std::lower_bound(
      kept.entries.begin(), kept.entries.end(), prefix,
      [&nameOf](const ListedName &listed, StringRef name) { return nameOf(listed) < name; });
  for (std::size_t appended = 0;
       entry != kept.entries.end() && nameOf(*entry).starts_with(prefix); ++entry, ++appended) {
    if (appended == maxEntries)
      return false;
    entries.push_back({nameOf(*entry).str(), entry->isFolder});
  }
  return kept.complete;
}

void IncludeCache::dropListing(StringRef folder) {
  const auto found = listings_.find(std::string_view(folder));
  if (found == listings_.end())
    return;
  listingBytes_ -= found->second.bytes;
  listings_.erase(found);
}

std::optional<FileStatus> IncludeCache::diskStatus(StringRef path) {
  const auto found = paths_.find(std::string_view(path));
  if (found != paths_.end())
    return found->second;
  // Before the disk call and the emplace: run afterwards, it could clear the entry just added.
  makeRoom(0);
  std::optional<FileStatus> status = disk_.identify(path);
  paths_.emplace(path.str(), status);
  return status;
}

std::optional<FileStatus> IncludeCache::identify(StringRef path) {
  if (editorTexts_)
    if (const std::optional<StringRef> text = editorTexts_(path)) {
      if (std::optional<FileStatus> onDisk = diskStatus(path))
        return onDisk;
      // A path keeps its number while the text stays open, and makeRoom leaves editorInodes_
      // alone, so the identity is stable across a fresh start: the first such text gets inode 1,
      // the next 2.
      auto [entry, added] = editorInodes_.try_emplace(path.str(), nextEditorInode_);
      if (added)
        ++nextEditorInode_;
      return FileStatus{{kEditorDevice, entry->second}, text->size(), 0, 0};
    }
  std::optional<FileStatus> status = diskStatus(path);
  // Recorded here and not in diskStatus, which also runs for open texts that are missing on disk;
  // those were found, so they do not belong.
  if (!status && missingPaths_.count(std::string_view(path)) == 0)
    missingPaths_.emplace(path.str());
  return status;
}

std::unique_ptr<TextBuffer> IncludeCache::load(StringRef path, std::size_t maxBytes,
                                               std::string *reason) {
  if (readPaths_.count(std::string_view(path)) == 0)
    readPaths_.emplace(path.str());
  const auto fail = [reason](std::string why) -> std::unique_ptr<TextBuffer> {
    if (reason)
      *reason = std::move(why);
    return nullptr;
  };
  if (editorTexts_)
    if (const std::optional<StringRef> text = editorTexts_(path)) {
      if (text->size() > maxBytes)
        return fail("cannot open " + trelk::quoted(path) + ": file too large (more than " +
                    std::to_string(maxBytes) + " bytes)");
      std::unique_ptr<TextBuffer> buffer = TextBuffer::fromString(text->str(), path.str());
      if (!buffer)
        return fail("cannot read " + trelk::quoted(path) + ": Cannot allocate memory");
      return buffer;
    }
  const std::optional<FileStatus> status = diskStatus(path);
  if (!status)
    return disk_.load(path, maxBytes, reason);
  const auto found = contents_.find(status->identity);
  if (found != contents_.end()) {
    const Content &content = found->second;
    if (content.text && content.text->size() <= maxBytes)
      return TextBuffer::fromString(*content.text, path.str());
    // A failure not for the bound (the file is no larger than either
    // bound) is the same whatever the bound; the reason names the path
    // loaded, so it serves that path alone.
    if (!content.text && content.path == path &&
        (content.maxBytes == maxBytes ||
         status->size <= std::min(content.maxBytes, maxBytes)))
      return fail(content.reason);
    // Past the bound, or another path's reason: the disk words it.
    return disk_.load(path, maxBytes, reason);
  }
  std::string why;
  std::unique_ptr<TextBuffer> buffer = disk_.load(path, maxBytes, &why);
  Content content;
  if (buffer) {
    makeRoom(buffer->text().size());
    content.text = std::make_shared<const std::string>(buffer->text().str());
    textBytes_ += buffer->text().size();
  } else {
    makeRoom(0);
    content.reason = why;
    content.path = path.str();
    content.maxBytes = maxBytes;
  }
  // makeRoom may have forgotten the path: remember it again.
  paths_.emplace(path.str(), status);
  // This identity had no entry above and makeRoom only removes, so nothing is replaced here and
  // textBytes_ counts the text once.
  contents_.insert_or_assign(status->identity, std::move(content));
  if (!buffer)
    return fail(std::move(why));
  return buffer;
}

// With 500 MiB held of the 512, a text of 12 MiB fits and one byte more clears the maps. Listings
// and editor identities stay.
void IncludeCache::makeRoom(std::size_t bytes) {
  if (paths_.size() < kMaxPaths && bytes <= kMaxBytes - textBytes_)
    return;
  paths_.clear();
  contents_.clear();
  readPaths_.clear();
  missingPaths_.clear();
  textBytes_ = 0;
  // What was read before is no longer known to be current.
  ++generation_;
}

void IncludeCache::forgetContent(const std::optional<FileStatus> &status) {
  if (!status)
    return;
  const auto found = contents_.find(status->identity);
  if (found == contents_.end())
    return;
  if (found->second.text)
    textBytes_ -= found->second.text->size();
  contents_.erase(found);
}

bool IncludeCache::forget(StringRef path) {
  dropListing(path);
  const std::size_t slash = path.rfind('/');
  // For "/a/b" the folder is "/a"; for "/b" the slash is at 0 and the cut would be empty, hence
  // the root by name.
  if (slash != StringRef::npos)
    dropListing(slash == 0 ? StringRef("/") : path.take_front(slash));
  const auto found = paths_.find(std::string_view(path));
  if (found == paths_.end())
    return false;
  forgetContent(found->second);
  paths_.erase(found);
  ++generation_;
  return true;
}

void IncludeCache::editorTextChanged(StringRef path) {
  // Only a parse that read the path's text, or found nothing there, reads
  // anything else now.
  if (readPaths_.count(std::string_view(path)) != 0 ||
      missingPaths_.count(std::string_view(path)) != 0)
    ++generation_;
  // The owner must have updated its texts before calling, because this asks whether the path is
  // open now.
  if (editorTexts_ && editorTexts_(path))
    return;
  // Closed: the disk may hold what the editor saved.
  const auto editorOnly = editorInodes_.find(std::string_view(path));
  if (editorOnly != editorInodes_.end())
    editorInodes_.erase(editorOnly);
  forget(path);
}

bool IncludeCache::revalidate(Clock::time_point now, Revalidation what) {
  if (now < nextRevalidation_)
    return false;
  // Counted from `now`, not from the time it was due, so a late call is not followed by a burst of
  // catch-up runs.
  nextRevalidation_ = now + revalidationInterval_;
  for (auto kept = listings_.begin(); kept != listings_.end();) {
    if (kept->second.settled && disk_.folderStatus(kept->first) == kept->second.status) {
      ++kept;
      continue;
    }
    listingBytes_ -= kept->second.bytes;
    kept = listings_.erase(kept);
  }
  if (what == Revalidation::listedFolders)
    return false;
  bool changed = false;
  for (auto entry = paths_.begin(); entry != paths_.end();) {
    // Asks disk_ directly, since diskStatus would hand back the remembered status. Absent equals
    // absent, so a path still missing stays.
    if (disk_.identify(entry->first) == entry->second) {
      ++entry;
      continue;
    }
    forgetContent(entry->second);
    entry = paths_.erase(entry);
    changed = true;
  }
  if (changed)
    ++generation_;
  return changed;
}

} // namespace ozmet::tools
