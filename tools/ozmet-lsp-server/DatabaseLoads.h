// The database files as the server loads them: each file read whole and
// loaded with an observer, so that every problem in it becomes a diagnostic
// at its place; and the thread those loads run on, away from the one that
// answers the client.
#ifndef OZMET_SERVER_DATABASELOADS_H
#define OZMET_SERVER_DATABASELOADS_H

#include "lsp/CompilationDatabase.h"
#include "trelk/StringRef.h"
#include "trelk/TextBuffer.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Protocol.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ozmet::server {

// How a database file is read: its whole text, named by its path, or null
// and why not. ozmet::openInputFile in the program.
using DatabaseReader = std::function<std::unique_ptr<trelk::TextBuffer>(
    trelk::StringRef path, std::string &reason)>;

// The most diagnostics sent for one database file; a file with more gets
// these and one more, at its start, that says how many were left out.
inline constexpr std::size_t kMaxDatabaseDiagnostics = 1000;

// What to load: the database files, in order, each from the editor's text
// when `editorTexts` holds one for its path, else read by `read`.
struct DatabaseLoadJob {
  std::vector<std::string> paths;
  std::map<std::string, std::string, std::less<>> editorTexts;
  DatabaseReader read;
  // How the client counts the diagnostics' positions.
  trelk::lsp::PositionEncoding encoding = trelk::lsp::PositionEncoding::utf16;
  // Whether each file that cannot be read and each reader's error is
  // logged, as "Failed to open compilation database: REASON" and
  // "PATH:LINE:COLUMN: MESSAGE" at error level; the library's own log lines
  // (duplicates) are logged either way.
  bool log = true;
};

// A place in one of the files loaded: what a link or a hover in an open
// database file is about. Byte offsets in the text loaded.
struct DatabaseValuePlace {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A filepath value and what it means, for links and hovers in the file.
struct DatabaseEntryPlace {
  DatabaseValuePlace filePath;
  // The path registered or looked up (absolute and normal unless
  // `keptAsWritten`), and the include directories it gets.
  std::string path;
  bool keptAsWritten = false;
  std::vector<std::string> includeDirectories;
  // Each include directory of this document's includes value, as written,
  // with its place, in order; none when the value is written in a way that
  // moves its bytes (escapes, a block scalar, a flow collection), so that
  // no piece can be placed.
  struct IncludeDirectory {
    DatabaseValuePlace place;
    std::string directory;
  };
  std::vector<IncludeDirectory> writtenIncludeDirectories;
};

// One database file as a load found it.
struct DatabaseFileReport {
  // The file's absolute path in normal form, and its URI.
  std::string path;
  std::string uri;
  // Whether the text came from the editor.
  bool fromEditor = false;
  // Every problem the load met in it, in file order, its range (and those
  // of its related information) counted as the job's encoding counts: the
  // reader's errors at their place, each duplicate and each filepath no
  // lookup can match as a warning on the filepath value, a file that
  // could not be read (or a load that ran out of memory) at 0:0.
  std::vector<trelk::lsp::Diagnostic> diagnostics;
  // Whether it loaded whole (see ozmet::lsp::CompilationDatabase::loadDatabase).
  bool loadedWhole = false;
  // Why not, in a few words: "LINE:COLUMN: MESSAGE" for the reader's
  // error, or empty when it could not be read or ran out of memory.
  std::string problem;
  // The filepath values of the documents registered or found duplicates,
  // in file order; kept only for a file from the editor.
  std::vector<DatabaseEntryPlace> entries;
};

// What a load gives: the database and a report per file, in the job's
// order. `stopped` when the progress's stop flag ended it early, and then
// the database holds only part of the files.
struct LoadedDatabases {
  ozmet::lsp::CompilationDatabase database{{}};
  std::vector<DatabaseFileReport> files;
  bool stopped = false;
};

// What a running load shares with the thread that answers the client: the
// bytes of the files read and loaded so far and in all (known once every
// file was read), and the flag that asks it to stop.
struct LoadProgress {
  std::atomic<std::uint64_t> bytesLoaded{0};
  std::atomic<std::uint64_t> bytesTotal{0};
  std::atomic<bool> stop{false};
};

// Loads the files of `job` into a new database, as
// ozmet::lsp::CompilationDatabase::loadDatabase loads each, with an
// observer that makes each document's warning a diagnostic. Updates
// `progress` as it goes, and stops before the next document once
// `progress.stop` is set. Touches no state but its arguments, so any thread
// may run it. Nothing throws but std::bad_alloc (and what `job.read`
// throws).
LoadedDatabases loadDatabases(const DatabaseLoadJob &job, LoadProgress &progress);

// The loads of a server, one at a time, in the background or, for tests
// and the fuzz target, at once on the caller's thread. Two kinds:
// `install` loads make the database the documents use; `check` loads,
// of the editor's texts of database files, only give diagnostics. A new
// check stops the check that runs and replaces one that waits; a new
// install replaces an install that waits (a running one finishes, since it
// may be the first). Installs go first.
//
// Threads: every member function but the constructor's `wake` is called on
// one thread, the server's. `wake` is called on the loading thread each
// time a load ends, so that a program waiting for input knows to look.
class DatabaseLoader {
public:
  enum class Purpose { install, check };

  struct Finished {
    Purpose purpose = Purpose::install;
    // The number start() gave the job.
    std::uint64_t serial = 0;
    LoadedDatabases loaded;
  };

  // With `background` false, start() runs the load at once and `wake` is
  // never called.
  DatabaseLoader(bool background, std::function<void()> wake);
  // Stops the running load and waits for its thread.
  ~DatabaseLoader();
  DatabaseLoader(const DatabaseLoader &) = delete;
  DatabaseLoader &operator=(const DatabaseLoader &) = delete;

  // Queues `job` (see the class comment) and gives its serial number, which
  // grows from one start to the next, and the progress it will report.
  std::uint64_t start(DatabaseLoadJob job, Purpose purpose,
                       std::shared_ptr<LoadProgress> &progress);

  // A load that ended, oldest first, or nothing.
  std::optional<Finished> takeFinished();

  // Stops the load of `purpose` that runs and the one that waits: each
  // ends before its next document, as stopped.
  void stop(Purpose purpose);

  // Destroys `database` on the loading thread (at once without one): a
  // large database takes long to free.
  void dispose(ozmet::lsp::CompilationDatabase database);

private:
  struct Queued {
    DatabaseLoadJob job;
    std::uint64_t serial = 0;
    std::shared_ptr<LoadProgress> progress;
  };

  void run();

  const bool background_;
  const std::function<void()> wake_;
  std::uint64_t nextSerial_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Queued> waiting_[2];
  // The progress of the load that runs, and its purpose.
  std::shared_ptr<LoadProgress> running_;
  std::optional<Purpose> runningPurpose_;
  std::deque<Finished> finished_;
  std::vector<ozmet::lsp::CompilationDatabase> trash_;
  bool quitting_ = false;
  std::thread thread_;
};

} // namespace ozmet::server

#endif // OZMET_SERVER_DATABASELOADS_H
