// A FileSystem over files held in memory, for the tests, fuzz targets and
// benchmarks of the programs: a parse over it never reaches the disk.
#ifndef OZMET_TOOLS_MEMORYFILESYSTEM_H
#define OZMET_TOOLS_MEMORYFILESYSTEM_H

#include "IncludeParser.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ozmet::tools {

// What a file system in memory holds. Every path is absolute and in normal
// form.
struct MemoryFiles {
  // Not an aggregate, so that a braced list of files passed to
  // memoryFileSystem always means its overload for files alone.
  MemoryFiles() {}

  // The files: each path (the key) holds its text (the value) and is a file
  // of its own identity. A file's status changes with its text: its size is
  // the text's, its modification time a hash of it.
  std::map<std::string, std::string> files;
  // The inode of a file or unreadable path (the key) when it is not the
  // path's place in its map: a file given a new inode here is a new file
  // in the old one's place, as a rename over it makes.
  std::map<std::string, std::uint64_t> inodes;
  // Folders that are links to other folders, as through a symbolic link:
  // each path (the key) stands for the folder it names (the value), so with
  // {"/p/l", "/p"} the path /p/l/l/a is the file /p/a. A path whose links
  // lead on more than 40 times names nothing.
  std::map<std::string, std::string> folderLinks;
  // Files that are there but do not load: each path (the key) has an
  // identity of its own, and a load gives null with the reason (the value).
  std::map<std::string, std::string> unreadable;
  // How a load makes its buffer from a file's text, named by the path
  // asked for.
  std::function<std::unique_ptr<trelk::TextBuffer>(trelk::StringRef text,
                                                   std::string name)>
      makeBuffer = [](trelk::StringRef text, std::string name) {
        return trelk::TextBuffer::fromString(text.str(), std::move(name));
      };
};

// The file system of `files`; any other path names nothing. A load gives
// the text of the file that the path names, links followed, in a buffer
// named by the path asked for; or null with the reason "cannot open 'PATH':
// No such file or directory", "cannot open 'PATH': file too large" for
// more than the bytes asked for, or an unreadable file's own reason. When
// `lookups` is not null, every path that identify is asked about is
// appended to it: it must outlive the functions, which then must not run
// on several threads at once. A listing gives the files of `files` below
// the folder, and a subfolder for each folder that holds some (never the
// links or the unreadable files), one read entry each. A folder is there
// when it holds such an entry: its status is of device 2, its size the
// number of its entries and its times (long past) a hash of their names,
// so that adding or removing one changes it. Otherwise the functions own
// their copy of `files` and may run on several threads at once.
FileSystem memoryFileSystem(MemoryFiles files,
                            std::vector<std::string> *lookups = nullptr);

// The file system of `*files`, as above, read at each call: a caller that
// keeps a pointer it may change can change the files between calls (never
// during one), as the disk changes under a program.
FileSystem memoryFileSystem(std::shared_ptr<const MemoryFiles> files,
                            std::vector<std::string> *lookups = nullptr);

// The file system of the files alone, as above.
FileSystem memoryFileSystem(std::map<std::string, std::string> files);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_MEMORYFILESYSTEM_H
