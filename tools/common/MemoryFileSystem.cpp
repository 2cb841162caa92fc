/*
 * Builds a FileSystem whose functions answer from the maps of one MemoryFiles. The overloads that
 * take files by value lead to the one that sets up the functions, and the pointer those functions
 * capture keeps the maps alive. Loading and identifying first follow folder links, then look the
 * result up. Listing walks the ordered map of files directly, and a folder's status is computed
 * from a full listing of it. Nothing is cached, so a call sees the maps as they are at that
 * moment.
 */
#include "MemoryFileSystem.h"

#include <functional>
#include <iterator>
#include <limits>
#include <optional>

namespace ozmet::tools {
namespace {

// The most links one path may lead through, as Linux allows.
constexpr unsigned kMaxLinksFollowed = 40;

// The inode of `key` in `map`: the one given for it, else its place.
std::optional<std::uint64_t> inodeIn(const std::map<std::string, std::string> &map,
                                     const std::map<std::string, std::uint64_t> &inodes,
                                     const std::string &key) {
  const auto found = map.find(key);
  if (found == map.end())
    return std::nullopt;
  const auto given = inodes.find(key);
  if (given != inodes.end())
    return given->second;
  // Places count from 1: of "/a" and "/b", the second gets inode 2. A key added ahead of another
  // moves that one's place, unless `inodes` gives it a number.
  return static_cast<std::uint64_t>(std::distance(map.begin(), found)) + 1;
}

FileStatus statusOf(FileIdentity identity, const std::string &text) {
  return {identity, text.size(),
          static_cast<std::int64_t>(std::hash<std::string>()(text)), 0};
}

// The path that `path` names with every folder link on it followed, from
// the left; absent when the links lead on too often.
std::optional<std::string>
followFolderLinks(const std::map<std::string, std::string> &folderLinks,
                  std::string path) {
  unsigned followed = 0;
  // The search starts at 1 to pass the root's slash. Only a part of the path that a slash follows
  // is looked up, so a link that is the whole path is left as it is.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const auto link = folderLinks.find(path.substr(0, slash));
    if (link == folderLinks.end())
      continue;
    // Ends links that lead back to themselves: with {"/a", "/a"} the path /a/x would be rewritten
    // to itself without end.
    if (++followed > kMaxLinksFollowed)
      return std::nullopt;
    const std::string &target = link->second;
    const std::string rest = path.substr(slash + 1);
    path = target.empty() || target.back() != '/' ? target + "/" + rest : target + rest;
    // The loop's step then searches from 1 again. With {"/p/l", "/p"}, /p/l/l/a becomes /p/l/a and
    // then /p/a.
    slash = 0; // the target may itself lie behind a link
  }
  return path;
}

} // namespace

FileSystem memoryFileSystem(MemoryFiles files, std::vector<std::string> *lookups) {
  return memoryFileSystem(std::make_shared<const MemoryFiles>(std::move(files)), lookups);
}

FileSystem memoryFileSystem(std::shared_ptr<const MemoryFiles> shared,
                            std::vector<std::string> *lookups) {
  FileSystem fileSystem;
  fileSystem.load = [shared](trelk::StringRef path, std::size_t maxBytes,
                             std::string *reason) -> std::unique_ptr<trelk::TextBuffer> {
    const std::optional<std::string> target =
        followFolderLinks(shared->folderLinks, path.str());
    // Without a target both iterators are their map's end, which leads to the "No such file or
    // directory" reason below.
    const auto failing = target ? shared->unreadable.find(*target) : shared->unreadable.end();
    const auto file = target ? shared->files.find(*target) : shared->files.end();
    std::string problem;
    if (failing != shared->unreadable.end())
      problem = failing->second;
    else if (file == shared->files.end())
      problem = "cannot open '" + path.str() + "': No such file or directory";
    else if (file->second.size() > maxBytes)
      problem = "cannot open '" + path.str() + "': file too large";
    else
      return shared->makeBuffer(file->second, path.str());
    if (reason)
      *reason = std::move(problem);
    return nullptr;
  };
  fileSystem.identify = [shared, lookups](trelk::StringRef path) -> std::optional<FileStatus> {
    if (lookups)
      lookups->push_back(path.str());
    const std::optional<std::string> target =
        followFolderLinks(shared->folderLinks, path.str());
    if (!target)
      return std::nullopt;
    // Files are on device 0 and unreadable paths on device 1, because places start at 1 in both
    // maps and would otherwise give two paths one identity.
    if (const std::optional<std::uint64_t> file = inodeIn(shared->files, shared->inodes, *target))
      return statusOf({0, *file}, shared->files.at(*target));
    if (const std::optional<std::uint64_t> file =
            inodeIn(shared->unreadable, shared->inodes, *target))
      return statusOf({1, *file}, shared->unreadable.at(*target));
    return std::nullopt;
  };
  fileSystem.list = [shared](trelk::StringRef folder, trelk::StringRef prefix,
                             std::size_t maxRead, std::size_t maxEntries,
                             std::vector<FolderEntry> &entries) {
    const std::string inFolder = folder.str() + (folder.ends_with("/") ? "" : "/");
    const std::string start = inFolder + prefix.str();
    std::size_t read = 0;
    std::size_t appended = 0;
    // The files below the folder whose names start with `prefix` lie
    // together in the map, those of one subfolder one after another.
    for (auto file = shared->files.lower_bound(start);
         file != shared->files.end() && file->first.compare(0, start.size(), start) == 0;) {
      // Tested only when another match is at hand, so a folder with exactly as many matches as a
      // bound allows still gives true.
      if (read == maxRead || appended == maxEntries)
        return false;
      ++read;
      const std::string &path = file->first;
      // A further slash means a subfolder: listed from /p, /p/sub/x gives the folder `sub`. For
      // /p/x there is none, and the npos length lets substr run to the end.
      const std::size_t slash = path.find('/', inFolder.size());
      const std::string name = path.substr(inFolder.size(), slash - inFolder.size());
      entries.push_back({name, slash != std::string::npos});
      ++appended;
      if (slash == std::string::npos) {
        ++file;
        continue;
      }
      // Past every file of that subfolder.
      file = shared->files.lower_bound(inFolder + name + "0"); // '0' follows '/'
    }
    return true;
  };
  // Captures a copy of the lister, since the local `fileSystem` is gone by the time this function
  // is called.
  fileSystem.folderStatus = [list = fileSystem.list](trelk::StringRef folder) -> std::optional<FileStatus> {
    std::vector<FolderEntry> entries;
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    list(folder, "", all, all, entries);
    if (entries.empty())
      return std::nullopt;
    // The slash marks a folder, so a file replaced by a folder of the same name changes the hashed
    // text too.
    std::string names;
    for (const FolderEntry &entry : entries)
      names += entry.name + (entry.isFolder ? "/\n" : "\n");
    // A time long past, so that no listing of it looks recent.
    const auto modified = static_cast<std::int64_t>(std::hash<std::string>()(names) & 0xffffffff);
    // The mask keeps the time below 2^32 nanoseconds, about 4.3 seconds after the epoch.
    return FileStatus{{2, std::hash<std::string>()(folder.str())}, entries.size(), modified, modified};
  };
  return fileSystem;
}

FileSystem memoryFileSystem(std::map<std::string, std::string> files) {
  MemoryFiles memory;
  memory.files = std::move(files);
  return memoryFileSystem(std::move(memory));
}

} // namespace ozmet::tools
