// A FileSystem over files held in memory, for the tests, fuzz targets and
// benchmarks of the programs: a parse over it never reaches the disk.
#ifndef OZMET_TOOLS_MEMORYFILESYSTEM_H
#define OZMET_TOOLS_MEMORYFILESYSTEM_H

#include "IncludeParser.h"

#include <map>
#include <string>

namespace ozmet::tools {

// The files of `files`, each known by its absolute path in normal form
// (the key) and holding its text (the value). Each path is a file of its
// own identity; any other path names nothing. A load gives a copy of the
// text named by the path, or, for more than the bytes asked for, null with
// the reason "cannot open 'PATH': file too large". The functions own their
// copy of `files` and may run on several threads at once.
FileSystem memoryFileSystem(std::map<std::string, std::string> files);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_MEMORYFILESYSTEM_H
