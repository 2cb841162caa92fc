// What ozmet-lsp-inspect finds out about one SOURCE, and the run of the
// whole tool over a command line.
#ifndef OZMET_INSPECT_INSPECTION_H
#define OZMET_INSPECT_INSPECTION_H

#include "Arguments.h"

#include "lsp/SourceMgrUtils.h"
#include "trelk/ArrayRef.h"
#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/Protocol.h"
#include "trelk/lsp/URI.h"

#include <optional>
#include <string>
#include <vector>

namespace ozmet::inspect {

struct BufferReport {
  std::string path;
  // For an included buffer: the id (from 1) of the buffer holding its
  // directive and the include location there, in the protocol's numbering
  // (from 0). Absent for the source itself.
  struct IncludeSite {
    unsigned bufferId;
    trelk::lsp::Position position;
  };
  std::optional<IncludeSite> includedFrom;
};

struct PositionReport {
  LineColumn at;
  // False when SOURCE has no such line, or the line no such column; the
  // fields below are then unset.
  bool inSource = false;
  trelk::lsp::Range tokenRange;
  std::string tokenText;
  std::optional<std::string> docComment;
};

struct InspectionReport {
  trelk::lsp::URIForFile source;
  // Whether the database has an entry for the source itself; otherwise the
  // directories are the fallback list.
  bool includeDirectoriesFromEntry = false;
  std::vector<std::string> includeDirectories;
  std::vector<BufferReport> buffers;
  // One per document link, with the link's range and target.
  std::vector<ozmet::lsp::SourceMgrInclude> includes;
  std::vector<PositionReport> positions;
};

// What the library's source-location services give for `sourceMgr`, whose
// buffer 1 is the source, and the places asked for in it: sets the
// report's buffers, includes and positions, replacing what they held. The
// caller fills in the source and its include directories. The report owns
// everything it holds; nothing in it points into `sourceMgr`.
void inspectSourceMgr(const trelk::SourceMgr &sourceMgr,
                      trelk::ArrayRef<LineColumn> positions,
                      trelk::StringRef tokenChars,
                      InspectionReport &report);

// The whole tool: `arguments` are those after the program name, relative
// paths are taken from `workingDirectory` (absolute), and whatever the tool
// prints is appended to `out` and `err`, the library's log lines included.
// Returns the exit status: 0, 1 when SOURCE cannot be read, 2 for a usage
// error.
int runInspect(trelk::ArrayRef<std::string> arguments,
               trelk::StringRef workingDirectory, std::string &out,
               std::string &err);

} // namespace ozmet::inspect

#endif // OZMET_INSPECT_INSPECTION_H
