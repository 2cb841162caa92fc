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
#include "trelk/TextBuffer.h"
#include "trelk/yaml/Place.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ozmet::lsp {

struct FileInfo {
  // The include directories, in order, as the database file lists them.
  std::vector<std::string> includeDirectories;
};

// One document of a database file, as a load with an observer reports it
// (see CompilationDatabase::DocumentObserver). The views and pointers are
// valid during the observer's call only, except `entry`, which is valid
// for the database's lifetime.
struct DatabaseDocument {
  // How a key's value stands in the document's text, whatever the reader
  // made of it: in the document in which it met an error, a value it did
  // not read is described all the same.
  enum class ValueKind {
    scalar,
    missing,   // the reader's diagnostic "missing required key" is about it
    notScalar, // a sequence, a mapping or an alias: the reader's diagnostic
               // "value of key ... is not a scalar" is about it
  };
  struct Value {
    ValueKind kind = ValueKind::missing;
    // Where the value stands, quotes, block indicator or brackets included;
    // for a missing key, an empty range where the document's mapping
    // begins, the place the reader's diagnostic names.
    trelk::yaml::PlaceRange place;
  };
  // Where a path was first registered by a load with an observer.
  struct FirstRegistration {
    // The database file's name, as loadDatabase was given it.
    trelk::StringRef databasePath;
    // The place of that document's "filepath" value.
    trelk::yaml::PlaceRange filePath;
  };
  enum class Outcome {
    registered, // a new entry, under `path`
    duplicate,  // `path` was registered before: the document changed nothing
  };

  // The database file being loaded: the path given to loadDatabase, or the
  // name of the buffer given to it.
  trelk::StringRef databasePath;
  // The "filepath" value as written; empty when the key is missing or its
  // value is not a scalar.
  trelk::StringRef writtenPath;
  // The path registered or looked up: the normal form of an absolute
  // `writtenPath` (the one URIForFile gives), or `writtenPath` itself.
  trelk::StringRef path;
  // Whether URIForFile refused `writtenPath` (it is not an absolute path,
  // or it holds a NUL byte), so that `path` is it as written; a server's
  // lookups, all of absolute normal paths, never find it.
  bool keptAsWritten = false;
  Outcome outcome = Outcome::registered;
  Value filePath;
  Value includes;
  // The entry registered under `path`: this document's, or for a duplicate
  // the first registration's.
  const FileInfo *entry = nullptr;
  // For a duplicate: where the first registration was, when a load with an
  // observer made it (into this database); null otherwise.
  const FirstRegistration *first = nullptr;
};

class OZMET_LSP_EXPORT CompilationDatabase {
public:
  // Receives the reader's diagnostic about a database file (see
  // loadDatabase): its bufferName is the path loaded, its line and column
  // (from 1, in bytes, lines as trelk::yaml::Place counts them) and its byte
  // offset the place in that file, and its message as the
  // reader words it, control bytes unescaped. It runs on the loading
  // thread, during the load, and must not throw.
  using DiagnosticHandler = std::function<void(const trelk::SMDiagnostic &)>;

  // Receives each document that a load registers or finds a duplicate (every
  // document the reader read whole, the one in which it met an error
  // included; not text it could not read as a mapping), in file order, as
  // soon as its outcome is known: after its entry is
  // registered, before the duplicate's log line, and before the reader's
  // diagnostic about a later document. Places come from whichever reader
  // ran, and are the same for both. It runs on the loading thread, during
  // the load, and must not throw; it may ask the database (getFileInfo,
  // isRegistered), which then holds every document reported so far, but
  // must not load into it, move it or destroy it. A load without an observer does no work
  // for one; a load with one keeps, beside each entry it registers, where
  // it was registered, so that a later duplicate can say.
  using DocumentObserver = std::function<void(const DatabaseDocument &)>;

  // Polled by a load once per document, before the document is registered,
  // with the byte offset in the file at which the document stands (it grows
  // from one document to the next; the file's size is where a load ends):
  // for a caller that shows a long load's progress or lets it be stopped.
  // Returning false stops the load: the documents before stay registered,
  // none after is, and loadDatabase gives false. It runs on the loading
  // thread, during the load, and must not throw; it is never called again
  // after it returned false. A load without one does no work for it. When
  // the file is in the plain form, a stopped load still scans the rest of
  // the text (without registering anything), a small part of a load's cost.
  using ProgressHandler = std::function<bool(std::size_t offset)>;

  // Loads each database file of `databasePaths`, in order (see
  // loadDatabase), each with `onDiagnostic`. An empty path is skipped; a
  // file that cannot be loaded is logged and does not keep the others from
  // loading. Nothing throws but what a Logger sink or `onDiagnostic`
  // throws: a load that runs out of memory is logged, as loadDatabase says.
  explicit CompilationDatabase(
      trelk::ArrayRef<std::string> databasePaths,
      const DiagnosticHandler &onDiagnostic = DiagnosticHandler(),
      const DocumentObserver &observer = DocumentObserver());

  CompilationDatabase(const CompilationDatabase &) = delete;
  CompilationDatabase &operator=(const CompilationDatabase &) = delete;
  CompilationDatabase(CompilationDatabase &&) noexcept;
  CompilationDatabase &operator=(CompilationDatabase &&) noexcept;
  ~CompilationDatabase();

  // Loads one more database file. Its documents are registered in file
  // order; a path registered already, by this file or an earlier one,
  // keeps its first registration, and the later one is logged as
  // "Duplicate file in compilation database: PATH" at warning level. A file
  // that cannot be read is logged as "Failed to open compilation database:
  // REASON" at error level and changes nothing. A file in the plain form
  // (see trelk/yaml/PlainDocuments.h) is read twice, a piece at a time,
  // and never held whole; should a read fail or the file change between
  // the two readings (REASON "cannot read 'PATH': the file changed while
  // it was read"), the documents registered before stay. Any other file is
  // held whole while it loads; only its documents outside the plain form
  // cost the general reader's time. The first problem the
  // reader meets stops the reading, and the documents before it stay
  // registered: a document that lacks a key or holds a value that is not a
  // scalar is still registered with what it held, while text that cannot be
  // read as a mapping of scalars (a syntax error, a bad byte, a document that
  // is not a mapping) registers nothing. The reader's diagnostic goes to
  // `onDiagnostic` when it is set, which is not kept after the call;
  // otherwise the reader prints it to stderr, one line of the form
  // "PATH:LINE:COL: error: MESSAGE" with control bytes escaped. Either way
  // nothing is logged. Each document registered or found a duplicate goes
  // to `observer` when it is set, which is not kept after the call either. The fallback list gains, once each, the
  // directories of the files this load registered. A load that runs out of
  // memory stops there, keeps what it registered, and is logged as "Failed
  // to open compilation database: cannot read 'PATH': Cannot allocate
  // memory"; nothing throws. An empty path does nothing. No reference into
  // the database is invalidated, except views of the fallback list's
  // strings. Gives whether the file loaded whole: false when it could not
  // be read, when a problem stopped the reader (then `onDiagnostic` had its
  // diagnostic) and when memory ran out; true for an empty path. A caller
  // that reloads a file can so keep what it loaded before. `progress`, when
  // set, is polled per document and may stop the load (see
  // ProgressHandler); it is not kept after the call.
  bool loadDatabase(trelk::StringRef path,
                    const DiagnosticHandler &onDiagnostic = DiagnosticHandler(),
                    const DocumentObserver &observer = DocumentObserver(),
                    const ProgressHandler &progress = ProgressHandler());

  // Loads the database file whose text `database` holds, as loadDatabase
  // loads a path, its name standing for the path: for a caller that has
  // read the file itself (to show its diagnostics at their place) or holds
  // the text an editor has. Nothing refers to `database` after the call.
  // Gives whether it loaded whole, as the path form does.
  bool loadDatabase(const trelk::TextBuffer &database,
                    const DiagnosticHandler &onDiagnostic = DiagnosticHandler(),
                    const DocumentObserver &observer = DocumentObserver(),
                    const ProgressHandler &progress = ProgressHandler());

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
  struct FirstRegistrations;

  // Reads the documents of one load into `registrar` (the load's
  // DocumentRegistrar); gives whether they loaded whole.
  using ReadDocuments = bool (*)(void *registrar, void *context);
  // The load of the database file `name`, whose documents `read` reads,
  // as loadDatabase states.
  OZMETLSPSERVERSUPPORTLIB_NO_EXPORT bool
  load(trelk::StringRef name, const DocumentObserver &observer,
       const ProgressHandler &progress, ReadDocuments read, void *context);

  trelk::StringMap<FileInfo> fileInfos;
  FileInfo fallbackFileInfo;
  // Made by the first load with an observer.
  std::unique_ptr<FirstRegistrations> firstRegistrations;
};

} // namespace ozmet::lsp

#endif // OZMET_LSP_COMPILATIONDATABASE_H
