/*
 * Loads a job's compilation databases into one database and gathers, for each file, the problems
 * met and the places of its entries. loadDatabases reads all texts, parses them in order while
 * keeping places as byte offsets, and at the end turns those into ranges in the client's encoding.
 * DatabaseLoader runs such loads either inside start or on a thread of its own, where one slot for
 * each purpose holds the next job. Its queues, slots and running job are shared under one mutex; a
 * LoadProgress carries the byte counts out and the stop request in.
 */
#include "DatabaseLoads.h"

#include "DatabaseWarnings.h"

#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"
#include "trelk/lsp/URI.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

namespace ozmet::server {
namespace {

using ozmet::lsp::DatabaseDocument;
using trelk::StringRef;
using trelk::lsp::Diagnostic;
using trelk::lsp::DiagnosticSeverity;
using trelk::lsp::LineIndex;

using trelk::lsp::Logger;

void logLine(Logger::Level level, const char *format, StringRef argument) {
  Logger::log(level, format, trelk::formatv(format, argument));
}

// The include directories of an includes value that stands at `place` in
// `text`, each with its place, when the value's bytes are its text (plain,
// or quoted without escapes); none otherwise.
std::vector<DatabaseEntryPlace::IncludeDirectory>
writtenIncludeDirectories(std::string_view text, const trelk::yaml::PlaceRange &place) {
  std::vector<DatabaseEntryPlace::IncludeDirectory> directories;
  // An empty place has no first byte for front() below, and one that ends past the text does not
  // belong to it.
  if (place.end.offset <= place.begin.offset || place.end.offset > text.size())
    return directories;
  std::string_view value = text.substr(place.begin.offset, place.end.offset - place.begin.offset);
  std::size_t base = place.begin.offset;
  const char first = value.front();
  if (first == '\'' || first == '"') {
    // A lone quote is both first and last byte of its value, so the size is checked as well.
    if (value.size() < 2 || value.back() != first)
      return directories;
    value = value.substr(1, value.size() - 2);
    ++base;
    // A doubled quote in single quotes, a backslash in double quotes, or a line break in either
    // makes the value differ from its bytes, and offsets counted in the bytes would then point at
    // the wrong directory.
    if (value.find_first_of(first == '\'' ? "'\r\n" : "\\\r\n") != std::string_view::npos)
      return directories;
  } else if (std::string_view("|>[{&*!").find(first) != std::string_view::npos ||
             value.find_first_of("\r\n") != std::string_view::npos) {
    // These first bytes open a block scalar, a collection, an anchor, an alias or a tag, so what
    // follows is not simply the value's text.
    return directories;
  }
  // Empty pieces give no directory but still move the offsets on: `a;;b` with base 10 gives "a" at
  // 10 to 11 and "b" at 13 to 14. Setting start one past the end of the last piece ends the loop.
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos)
      end = value.size();
    if (end > start)
      directories.push_back(
          {{base + start, base + end}, std::string(value.substr(start, end - start))});
    start = end + 1;
  }
  return directories;
}

// A problem met in one file, its places still byte offsets.
struct Problem {
  DatabaseValuePlace place;
  DiagnosticSeverity severity = DiagnosticSeverity::error;
  std::string message;
  // For a duplicate: the first registration's file and place.
  std::string firstPath;
  std::optional<DatabaseValuePlace> firstPlace;
};

// One file of a load: its text, and what was met in it.
struct LoadedFile {
  std::unique_ptr<trelk::TextBuffer> text;
  std::string reason; // why it could not be read
  std::vector<Problem> problems;
  std::size_t problemsLeftOut = 0;
  std::optional<LineIndex> index; // built when a range in it is sent
};

// A file that could not be read gets the index of an empty text, so its problem at offset 0 can
// still be turned into a range.
const LineIndex &indexOf(LoadedFile &file) {
  if (!file.index)
    file.index.emplace(file.text ? file.text->text() : StringRef());
  return *file.index;
}

trelk::lsp::Range rangeIn(LoadedFile &file, const DatabaseValuePlace &place,
                          trelk::lsp::PositionEncoding encoding) {
  const LineIndex &index = indexOf(file);
  return {index.position(place.begin, encoding), index.position(place.end, encoding)};
}

// Problems past the cap are only counted; loadDatabases turns the count into one closing
// diagnostic.
void addProblem(LoadedFile &file, Problem problem) {
  if (file.problems.size() == kMaxDatabaseDiagnostics) {
    ++file.problemsLeftOut;
    return;
  }
  file.problems.push_back(std::move(problem));
}

} // namespace

// `files` runs parallel to job.paths, and loaded.files gets one report for each file reached, in
// the same order. A file that cannot be read or parsed does not end the load; only a stop request
// does.
LoadedDatabases loadDatabases(const DatabaseLoadJob &job, LoadProgress &progress) {
  LoadedDatabases loaded;
  std::vector<LoadedFile> files(job.paths.size());
  // Every file is read first, so that the progress knows the bytes in all.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < job.paths.size(); ++i) {
    const std::string &path = job.paths[i];
    // The editor's text wins over the file on disk, so unsaved changes are what gets loaded.
    if (const auto editor = job.editorTexts.find(path); editor != job.editorTexts.end())
      files[i].text = trelk::TextBuffer::fromString(editor->second, path);
    else if (job.read)
      files[i].text = job.read(path, files[i].reason);
    // From here on a file without text has a reason, which the error below quotes.
    if (!files[i].text && files[i].reason.empty())
      files[i].reason = "cannot read '" + path + "': out of memory";
    if (files[i].text)
      total += files[i].text->text().size();
  }
  progress.bytesTotal = total;

  // emplace keeps the first index when a path is listed twice.
  std::map<std::string, std::size_t, std::less<>> fileOfPath;
  for (std::size_t i = 0; i < job.paths.size(); ++i)
    fileOfPath.emplace(job.paths[i], i);

  std::uint64_t before = 0; // the bytes of the files loaded whole already
  for (std::size_t i = 0; i < job.paths.size() && !loaded.stopped; ++i) {
    LoadedFile &file = files[i];
    DatabaseFileReport report;
    report.path = job.paths[i];
    if (auto uri = trelk::lsp::URIForFile::fromFile(report.path, "file"))
      report.uri = uri->uriText().str();
    report.fromEditor = job.editorTexts.count(report.path) != 0;
    if (!file.text) {
      if (job.log)
        logLine(Logger::Level::error, "Failed to open compilation database: {0}", file.reason);
      // The failure is shown at the start of the file, and the later files are still loaded.
      addProblem(file, {{0, 0},
                        DiagnosticSeverity::error,
                        "Failed to open compilation database: " + file.reason,
                        {},
                        std::nullopt});
      loaded.files.push_back(std::move(report));
      continue;
    }
    const std::string_view text = file.text->text();
    bool readerProblem = false;
    // Called for each diagnostic of the reader. The report's `problem` keeps only the first of
    // them, while all go to addProblem; readerProblem tells the code after the load that the
    // failure has been explained already.
    const auto onDiagnostic = [&](const trelk::SMDiagnostic &diagnostic) {
      readerProblem = true;
      if (job.log)
        logLine(Logger::Level::error, "{0}",
                trelk::formatv("{0}:{1}:{2}: {3}", diagnostic.bufferName, diagnostic.line,
                               diagnostic.column, diagnostic.message)
                    .str());
      // A diagnostic of no known place stands at the file's start.
      const std::size_t at = std::min(diagnostic.offset.value_or(0), text.size());
      if (report.problem.empty())
        report.problem =
            trelk::formatv("{0}:{1}: {2}", diagnostic.line, diagnostic.column, diagnostic.message)
                .str();
      addProblem(file, {{at, at},
                        diagnostic.kind == trelk::SMDiagnostic::Kind::error
                            ? DiagnosticSeverity::error
                            : DiagnosticSeverity::warning,
                        diagnostic.message,
                        {},
                        std::nullopt});
    };
    const auto observer = [&](const DatabaseDocument &document) {
      const DatabaseValuePlace filePath{document.filePath.place.begin.offset,
                                        document.filePath.place.end.offset};
      // Entry places are kept only for a file whose text came from the editor, and only when the
      // file path is a scalar.
      if (report.fromEditor && document.filePath.kind == DatabaseDocument::ValueKind::scalar) {
        DatabaseEntryPlace entry;
        entry.filePath = filePath;
        entry.path = document.path.str();
        entry.keptAsWritten = document.keptAsWritten;
        if (document.entry)
          entry.includeDirectories = document.entry->includeDirectories;
        if (document.includes.kind == DatabaseDocument::ValueKind::scalar)
          entry.writtenIncludeDirectories =
              writtenIncludeDirectories(text, document.includes.place);
        report.entries.push_back(std::move(entry));
      }
      // The reader's diagnostic about a value that is no scalar, met just
      // before, stands at the value's start: it covers the value.
      for (const DatabaseDocument::Value *value : {&document.filePath, &document.includes})
        if (value->kind == DatabaseDocument::ValueKind::notScalar && !file.problems.empty() &&
            file.problems.back().place.begin == value->place.begin.offset &&
            file.problems.back().place.end == value->place.begin.offset)
          file.problems.back().place.end = value->place.end.offset;
      std::optional<std::string> warning = tools::documentWarning(document);
      if (!warning)
        return;
      // The warning covers the bytes of the entry's file path. For a duplicate, the first
      // registration may lie in another file, so its path is kept beside its offsets.
      Problem problem{filePath, DiagnosticSeverity::warning, std::move(*warning), {}, std::nullopt};
      if (const DatabaseDocument::FirstRegistration *first = document.first) {
        problem.firstPath = first->databasePath.str();
        problem.firstPlace =
            DatabaseValuePlace{first->filePath.begin.offset, first->filePath.end.offset};
      }
      addProblem(file, std::move(problem));
    };
    // Offsets are added to the files done before: with a first file of 100 bytes, offset 20 in the
    // second reports 120. Returning false asks the reader to stop.
    const auto onProgress = [&](std::size_t offset) {
      progress.bytesLoaded.store(before + offset, std::memory_order_relaxed);
      return !progress.stop.load(std::memory_order_relaxed);
    };
    // All files go into the same database, so an entry can repeat one from an earlier file.
    report.loadedWhole = loaded.database.loadDatabase(*file.text, onDiagnostic, observer, onProgress);
    // The stop flag is looked at first, so that a load cut short is not reported as a failure. A
    // stop that arrives just after the file was finished counts too.
    if (progress.stop.load(std::memory_order_relaxed)) {
      loaded.stopped = true;
      report.loadedWhole = false;
    } else if (!report.loadedWhole && !readerProblem) {
      addProblem(file, {{0, 0},
                        DiagnosticSeverity::error,
                        "Failed to open compilation database: cannot read '" + report.path +
                            "': Cannot allocate memory",
                        {},
                        std::nullopt});
    }
    before += text.size();
    progress.bytesLoaded = before;
    loaded.files.push_back(std::move(report));
  }

  // The places become ranges as the client counts, each in its own file.
  for (std::size_t i = 0; i < loaded.files.size(); ++i) {
    // The index fits both lists because each pass of the loop above pushed exactly one report.
    // After a stop loaded.files is the shorter one, which is why it bounds this loop.
    LoadedFile &file = files[i];
    DatabaseFileReport &report = loaded.files[i];
    for (const Problem &problem : file.problems) {
      Diagnostic diagnostic{rangeIn(file, problem.place, job.encoding), problem.severity,
                            problem.message, "ozmet", {}};
      if (problem.firstPlace) {
        const auto firstFile = fileOfPath.find(problem.firstPath);
        // A first registration in a file that is not part of this job gets no related place, as
        // there is no text here to count its range in.
        if (firstFile != fileOfPath.end()) {
          auto uri = trelk::lsp::URIForFile::fromFile(problem.firstPath, "file");
          diagnostic.relatedInformation.push_back(
              {{uri ? uri->uriText().str() : std::string(),
                rangeIn(files[firstFile->second], *problem.firstPlace, job.encoding)},
               "first registered here"});
        }
      }
      report.diagnostics.push_back(std::move(diagnostic));
    }
    // This one comes on top of the cap, so a report can hold kMaxDatabaseDiagnostics + 1
    // diagnostics from this loop.
    if (file.problemsLeftOut != 0)
      report.diagnostics.push_back(
          {{},
           DiagnosticSeverity::information,
           trelk::formatv("{0} more problems in this file are not shown", file.problemsLeftOut)
               .str(),
           "ozmet",
           {}});
  }
  return loaded;
}

namespace {

// A load that runs out of memory ends as a stopped one, with a log line: it
// keeps the database in use, as a cancelled load does.
LoadedDatabases loadWithoutThrowing(const DatabaseLoadJob &job, LoadProgress &progress) {
  // What was loaded so far is freed as the exception leaves loadDatabases, and the result returned
  // is a fresh one with no files.
  try {
    return loadDatabases(job, progress);
  } catch (const std::bad_alloc &) {
    const char *const format = "a load of the compilation databases ran out of memory{0}";
    trelk::lsp::Logger::log(trelk::lsp::Logger::Level::error, format, trelk::formatv(format, ""));
    LoadedDatabases stopped;
    stopped.stopped = true;
    return stopped;
  }
}

} // namespace

DatabaseLoader::DatabaseLoader(bool background, std::function<void()> wake)
    : background_(background), wake_(std::move(wake)) {
  // The thread starts in the body, when every member it uses has been constructed.
  if (background_)
    thread_ = std::thread([this] { run(); });
}

// Stops the running load so that join need not wait for all of it; jobs still waiting are dropped.
// The thread may call wake_ until join returns, so whatever wake_ uses must outlive the loader.
DatabaseLoader::~DatabaseLoader() {
  if (!background_)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quitting_ = true;
    if (running_)
      running_->stop = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Without a thread the load runs to its end in here, and its result is ready for takeFinished on
// return. Otherwise the job replaces one of the same purpose still waiting, whose serial then
// never comes back. nextSerial_ changes outside the lock, so calls must not overlap.
std::uint64_t DatabaseLoader::start(DatabaseLoadJob job, Purpose purpose,
                                    std::shared_ptr<LoadProgress> &progress) {
  progress = std::make_shared<LoadProgress>();
  const std::uint64_t serial = nextSerial_++;
  if (!background_) {
    Finished finished{purpose, serial, loadWithoutThrowing(job, *progress)};
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(std::move(finished));
    return serial;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_[static_cast<int>(purpose)] = Queued{std::move(job), serial, progress};
    // A newer check makes the running one pointless, but a running install goes on. The stopped
    // check still yields a Finished, marked as stopped.
    if (purpose == Purpose::check && runningPurpose_ == Purpose::check)
      running_->stop = true;
  }
  changed_.notify_all();
  return serial;
}

std::optional<DatabaseLoader::Finished> DatabaseLoader::takeFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_.empty())
    return std::nullopt;
  Finished finished = std::move(finished_.front());
  finished_.pop_front();
  return finished;
}

// A waiting job is not removed: it keeps its slot with the flag already set, so the thread still
// takes it up, reads its files, and gives a Finished for its serial.
void DatabaseLoader::stop(Purpose purpose) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (runningPurpose_ == purpose)
    running_->stop = true;
  if (const std::optional<Queued> &waiting = waiting_[static_cast<int>(purpose)])
    waiting->progress->stop = true;
}

// With a thread, the database is handed over so that the caller does not spend the time that
// freeing it takes; without one, it is freed with the parameter.
void DatabaseLoader::dispose(ozmet::lsp::CompilationDatabase database) {
  if (!background_)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trash_.push_back(std::move(database));
  }
  changed_.notify_all();
}

void DatabaseLoader::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return quitting_ || !trash_.empty() || waiting_[0] || waiting_[1];
    });
    // Quitting comes before any other work, so queued loads are not begun.
    if (quitting_)
      return;
    if (!trash_.empty()) {
      // The databases are moved out and destroyed with the mutex released, since start, stop and
      // takeFinished would otherwise wait for it. The loop then looks at everything anew, as a job
      // may have come meanwhile.
      std::vector<ozmet::lsp::CompilationDatabase> trash = std::move(trash_);
      trash_.clear();
      lock.unlock();
      trash.clear();
      lock.lock();
      continue;
    }
    // A waiting install goes before a waiting check. The test relies on Purpose::install having
    // the value 0.
    const Purpose purpose = waiting_[0] ? Purpose::install : Purpose::check;
    Queued queued = std::move(*waiting_[static_cast<int>(purpose)]);
    waiting_[static_cast<int>(purpose)].reset();
    // Set under the same lock that empties the slot, so stop finds a job either waiting or
    // running, never in between.
    running_ = queued.progress;
    runningPurpose_ = purpose;
    lock.unlock();
    Finished finished{purpose, queued.serial, loadWithoutThrowing(queued.job, *queued.progress)};
    lock.lock();
    running_.reset();
    runningPurpose_.reset();
    finished_.push_back(std::move(finished));
    lock.unlock();
    // Called without the mutex, so that wake_ may itself call takeFinished or start.
    if (wake_)
      wake_();
    lock.lock();
  }
}

} // namespace ozmet::server
