// What ozmet-lsp-inspect finds out about one SOURCE, and the run of the
// whole tool over a command line.
#ifndef OZMET_INSPECT_INSPECTION_H
#define OZMET_INSPECT_INSPECTION_H

#include "Arguments.h"

#include "IncludeParser.h"

#include "trelk/ArrayRef.h"
#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Protocol.h"
#include "trelk/lsp/URI.h"

#include <optional>
#include <string>
#include <vector>

namespace ozmet::inspect {

// Every position below is in the protocol's numbering (from 0), its
// character counted in the report's encoding.

struct BufferReport {
  std::string path;
  // For an included buffer: the id (from 1) of the buffer holding its
  // directive and the include location there. Absent for the source itself.
  struct IncludeSite {
    unsigned bufferId;
    trelk::lsp::Position position;
  };
  std::optional<IncludeSite> includedFrom;
};

// One document link of the source (its target the included file's URI
// text), with its hover.
struct IncludeReport {
  trelk::lsp::DocumentLink link;
  trelk::lsp::Hover hover;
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

// A problem, about the file that `uri` names: the source, a file it
// includes, or a database file.
struct FileDiagnostic {
  std::string uri;
  trelk::lsp::Diagnostic diagnostic;
};

struct InspectionReport {
  trelk::lsp::PositionEncoding encoding = trelk::lsp::PositionEncoding::utf16;
  trelk::lsp::URIForFile source;
  // Whether the database has an entry for the source itself; otherwise the
  // directories are the fallback list.
  bool includeDirectoriesFromEntry = false;
  std::vector<std::string> includeDirectories;
  std::vector<BufferReport> buffers;
  std::vector<IncludeReport> includes;
  std::vector<PositionReport> positions;
  // In the order met: the databases' problems, then the source's.
  std::vector<FileDiagnostic> diagnostics;
};

// What the library's source-location services give for `sourceMgr`, whose
// buffer 1 is the source, with `problems` from its parse, and the places
// asked for in it (columns in `report.encoding`), each token made of
// letters, digits, '_', `tokenChars` and UTF-8 characters: sets the report's
// buffers, includes and positions, replacing what they held, and appends a
// diagnostic per problem. The caller fills in the source and its include
// directories. The report owns everything it holds; nothing in it points
// into `sourceMgr`.
void inspectSourceMgr(const trelk::SourceMgr &sourceMgr,
                      trelk::ArrayRef<tools::IncludeProblem> problems,
                      trelk::ArrayRef<LineColumn> positions,
                      trelk::StringRef tokenChars, InspectionReport &report);

// The whole tool: `arguments` are those after the program name, relative
// paths are taken from `workingDirectory` (absolute), and whatever the tool
// prints is appended to `out` and `err`: the report to `out`, each problem
// as a line "FILE:LINE:COL: error: MESSAGE" (or "warning:") to `err`.
// Returns the exit status: 0 when no error was reported, 1 when one was
// (SOURCE or a database cannot be read, an include is not entered), 2 for
// a usage error.
int runInspect(trelk::ArrayRef<std::string> arguments,
               trelk::StringRef workingDirectory, std::string &out,
               std::string &err);

} // namespace ozmet::inspect

#endif // OZMET_INSPECT_INSPECTION_H
