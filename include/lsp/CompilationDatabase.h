// ozmet::lsp::CompilationDatabase: which include directories apply to each
// source file, as listed by one or more database files.
//
// A database file is a YAML stream of documents, each a mapping with two
// required scalar keys:
//
//   filepath: /proj/src/a.src
//   includes: /proj/include;/proj/src
//
// "includes" lists directories separated by ';'. Empty pieces are dropped;
// the others are kept byte for byte, blanks included. An absolute
// "filepath" is stored in normal form (no "." or ".." components, no
// repeated separators); any other is stored as written. A file that no
// database lists gets the fallback list: the include directories of every
// file registered, gathered load by load.
//
// Threads: getFileInfo and isRegistered only read, so any number of threads
// may call them at once on one database. loadDatabase, assignment and
// destruction need exclusive access: no other call on the same database may
// run during them. Separate databases share nothing but the process-wide
// Logger they log to.
//
// Moves: a move hands every registered entry over to the database moved
// to, where it keeps its address, so references to entries and views of
// their strings taken before the move stay valid for that database's
// lifetime. A reference to the fallback list, though, names the list of the
// database it came from; ask the database moved to for its own. The
// database moved from holds no entry and is fit only to be assigned to or
// destroyed. Assigning to a database destroys the entries it held, and
// every reference into them.
#ifndef OZMET_LSP_COMPILATIONDATABASE_H
#define OZMET_LSP_COMPILATIONDATABASE_H

#include "lsp/OZMETLspExport.h"
#include "trelk/ArrayRef.h"
#include "trelk/SourceMgr.h"
#include "trelk/StringMap.h"
#include "trelk/StringRef.h"

#include <functional>
#include <string>
#include <vector>

namespace ozmet::lsp {

struct FileInfo {
  // The include directories, in order, as the database file lists them.
  std::vector<std::string> includeDirectories;
};

class OZMET_LSP_EXPORT CompilationDatabase {
public:
  // Receives the reader's diagnostic about a database file (see
  // loadDatabase): its bufferName is the path loaded, its line and column
  // (from 1, in bytes) the place in that file, and its message as the
  // reader words it, control bytes unescaped. It runs on the loading
  // thread, during the load, and must not throw.
  using DiagnosticHandler = std::function<void(const trelk::SMDiagnostic &)>;

  // Loads each database file of `databasePaths`, in order (see
  // loadDatabase), each with `onDiagnostic`. An empty path is skipped; a
  // file that cannot be loaded is logged and does not keep the others from
  // loading. Nothing throws but what a Logger sink or `onDiagnostic`
  // throws: a load that runs out of memory is logged, as loadDatabase says.
  explicit CompilationDatabase(
      trelk::ArrayRef<std::string> databasePaths,
      const DiagnosticHandler &onDiagnostic = DiagnosticHandler());

  CompilationDatabase(const CompilationDatabase &) = delete;
  CompilationDatabase &operator=(const CompilationDatabase &) = delete;
  CompilationDatabase(CompilationDatabase &&) noexcept = default;
  CompilationDatabase &operator=(CompilationDatabase &&) noexcept = default;

  // Loads one more database file. Its documents are registered in file
  // order; a path registered already, by this file or an earlier one,
  // keeps its first registration, and the later one is logged as
  // "Duplicate file in compilation database: PATH" at warning level. A file
  // that cannot be read is logged as "Failed to open compilation database:
  // REASON" at error level and changes nothing. The first problem the
  // reader meets stops the reading, and the documents before it stay
  // registered: a document that lacks a key or holds a value that is not a
  // scalar is still registered with what it held, while text that cannot be
  // read as a mapping of scalars (a syntax error, a bad byte, a document that
  // is not a mapping) registers nothing. The reader's diagnostic goes to
  // `onDiagnostic` when it is set, which is not kept after the call;
  // otherwise the reader prints it to stderr, one line of the form
  // "PATH:LINE:COL: error: MESSAGE" with control bytes escaped. Either way
  // nothing is logged. The fallback list gains, once each, the
  // directories of the files this load registered. A load that runs out of
  // memory stops there, keeps what it registered, and is logged as "Failed
  // to open compilation database: cannot read 'PATH': Cannot allocate
  // memory"; nothing throws. An empty path does nothing. No reference into
  // the database is invalidated, except views of the fallback list's
  // strings. Gives whether the file loaded whole: false when it could not
  // be read, when a problem stopped the reader (then `onDiagnostic` had its
  // diagnostic) and when memory ran out; true for an empty path. A caller
  // that reloads a file can so keep what it loaded before.
  bool loadDatabase(trelk::StringRef path,
                    const DiagnosticHandler &onDiagnostic = DiagnosticHandler());

  // The include directories for the file at `path`: the entry registered
  // under exactly these bytes (no normalisation, no case folding), or the
  // fallback list when there is none. The reference stays valid for the
  // database's lifetime; a registered entry never changes, while the
  // fallback list grows with each later load. Allocates nothing and never
  // throws.
  const FileInfo &getFileInfo(trelk::StringRef path) const noexcept;

  // Whether a loaded database file registered exactly these bytes as a file
  // path, that is whether getFileInfo gives the file's own entry rather
  // than the fallback list. Allocates nothing and never throws.
  bool isRegistered(trelk::StringRef path) const noexcept;

private:
  trelk::StringMap<FileInfo> fileInfos;
  FileInfo fallbackFileInfo;
};

} // namespace ozmet::lsp

#endif // OZMET_LSP_COMPILATIONDATABASE_H
