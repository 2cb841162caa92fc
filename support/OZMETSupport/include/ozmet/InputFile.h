// ozmet::openInputFile: reads a whole file into a TextBuffer.
#ifndef OZMET_INPUTFILE_H
#define OZMET_INPUTFILE_H

#include "ozmet/OZMETSupportExport.h"
#include "trelk/StringRef.h"
#include "trelk/TextBuffer.h"

#include <memory>
#include <string>

namespace ozmet {

// Reads the file at `path` whole and returns a buffer that owns its bytes
// and is named `path`. A regular file is read in one read of its known
// size; a pipe or FIFO is read until its end (a FIFO that no process has
// open for writing reads as empty, at once, rather than blocking).
// Directories, devices and sockets are refused, so that no open can block
// and no read can run forever.
//
// On failure returns null and, when `errorMessage` is not null, stores a
// reason that names the path and the system's reason, such as
// "cannot open '/p/db.yaml': No such file or directory".
OZMET_SUPPORT_EXPORT std::unique_ptr<trelk::TextBuffer>
openInputFile(trelk::StringRef path, std::string *errorMessage);

} // namespace ozmet

#endif // OZMET_INPUTFILE_H
