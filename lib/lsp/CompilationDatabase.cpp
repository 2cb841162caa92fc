#include "lsp/CompilationDatabase.h"

#include "ozmet/InputFile.h"
#include "trelk/Format.h"
#include "trelk/Path.h"
#include "trelk/SmallVector.h"
#include "trelk/StringMap.h"
#include "trelk/lsp/Logger.h"
#include "trelk/lsp/URI.h"
#include "trelk/yaml/Input.h"
#include "trelk/yaml/PlainDocuments.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>

namespace ozmet::lsp {

// Where each entry that a load with an observer registered stands, by the
// entry's address, which never changes; the views name keys of
// `databasePaths`, which never move either.
struct CompilationDatabase::FirstRegistrations {
  trelk::StringMap<char> databasePaths;
  std::unordered_map<const FileInfo *, DatabaseDocument::FirstRegistration>
      byEntry;
};

namespace {

using trelk::StringRef;
using trelk::lsp::Logger;
using FirstRegistrationMap =
    std::unordered_map<const FileInfo *, DatabaseDocument::FirstRegistration>;

constexpr const char *kOpenFailedFormat =
    "Failed to open compilation database: {0}";
constexpr const char *kDuplicateFormat =
    "Duplicate file in compilation database: {0}";

// Appends the non-empty pieces of `includes`, with room made for all of
// them at once.
void appendIncludePieces(StringRef includes,
                         std::vector<std::string> &directories) {
  trelk::SmallVector<StringRef, 16> pieces;
  while (!includes.empty()) {
    std::size_t separator = includes.find(';');
    StringRef piece = includes.take_front(separator);
    if (!piece.empty())
      pieces.push_back(piece);
    includes = includes.drop_front(
        separator == StringRef::npos ? includes.size() : separator + 1);
  }
  directories.reserve(directories.size() + pieces.size());
  for (StringRef piece : pieces)
    directories.emplace_back(piece.data(), piece.size());
}

// Reads the current document's two keys; a key that is absent leaves its
// string empty.
void readDocumentValues(trelk::yaml::Input &input, std::string &filePath,
                        std::string &includes) {
  filePath.clear();
  includes.clear();
  bool useDefault = false;
  void *keyToken = nullptr;
  input.beginMapping();
  if (input.preflightKey("filepath", true, false, useDefault, keyToken)) {
    input.scalar(filePath);
    input.postflightKey(keyToken);
  }
  if (input.preflightKey("includes", true, false, useDefault, keyToken)) {
    input.scalar(includes);
    input.postflightKey(keyToken);
  }
  input.endMapping();
}

// Logs that the load of `path` ran out of memory, as a failure to open it;
// with no memory even for the line, logs nothing.
void logOutOfMemory(StringRef path) noexcept {
  try {
    std::string reason = "cannot read ";
    trelk::appendQuoted(reason, path);
    reason += ": Cannot allocate memory";
    Logger::log(Logger::Level::error, kOpenFailedFormat,
                trelk::formatv(kOpenFailedFormat, reason));
  } catch (const std::bad_alloc &) {
  }
}

// One document as a reader gave it. The places are filled in only for a
// load with an observer.
struct ReadDocument {
  StringRef filePath;
  StringRef includes;
  DatabaseDocument::Value filePathValue;
  DatabaseDocument::Value includesValue;
};

// What a load with an observer adds to the registration of its documents.
class Observation {
public:
  Observation(const CompilationDatabase::DocumentObserver &observer,
              StringRef databasePath, FirstRegistrationMap &firstRegistrations)
      : observer(observer), databasePath(databasePath),
        firstRegistrations(firstRegistrations) {}

  // Keeps where `entry` was registered, then tells the observer.
  void registered(const ReadDocument &document, StringRef path,
                  bool keptAsWritten, const FileInfo &entry) {
    firstRegistrations.try_emplace(
        &entry, DatabaseDocument::FirstRegistration{
                    databasePath, document.filePathValue.place});
    report(document, path, keptAsWritten, entry,
           DatabaseDocument::Outcome::registered, nullptr);
  }

  void duplicate(const ReadDocument &document, StringRef path,
                 bool keptAsWritten, const FileInfo &entry) {
    const auto first = firstRegistrations.find(&entry);
    report(document, path, keptAsWritten, entry,
           DatabaseDocument::Outcome::duplicate,
           first == firstRegistrations.end() ? nullptr : &first->second);
  }

private:
  void report(const ReadDocument &document, StringRef path,
              bool keptAsWritten, const FileInfo &entry,
              DatabaseDocument::Outcome outcome,
              const DatabaseDocument::FirstRegistration *first) {
    DatabaseDocument record;
    record.databasePath = databasePath;
    record.writtenPath = document.filePath;
    record.path = path;
    record.keptAsWritten = keptAsWritten;
    record.outcome = outcome;
    record.filePath = document.filePathValue;
    record.includes = document.includesValue;
    record.entry = &entry;
    record.first = first;
    observer(record);
  }

  const CompilationDatabase::DocumentObserver &observer;
  StringRef databasePath;
  FirstRegistrationMap &firstRegistrations;
};

// Registers the documents of one load and gathers, once each and in order
// of first appearance, the directories it registers; the views point into
// the map's entries, which never move. The set is a StringMap with unused
// values: its probes compare stored hashes in a compact array before they
// touch any key, which keeps millions of lookups of shared directories out
// of main memory.
class DocumentRegistrar {
public:
  // `observation` is null for a load without an observer, `progress` for
  // one without a progress handler.
  DocumentRegistrar(trelk::StringMap<FileInfo> &fileInfos,
                    Observation *observation,
                    const CompilationDatabase::ProgressHandler *progress)
      : fileInfos(fileInfos), observation(observation), progress(progress) {}

  bool observed() const noexcept { return observation != nullptr; }
  bool reportsProgress() const noexcept { return progress != nullptr; }

  // Whether the load stops before the document that stands at `offset`:
  // the progress handler asked so, now or for an earlier document.
  bool stopsBefore(std::size_t offset) {
    if (progress == nullptr)
      return false;
    if (!stopped)
      stopped = !(*progress)(offset);
    return stopped;
  }
  bool stoppedEarly() const noexcept { return stopped; }

  // Registers one document. An absolute path is stored in its normal form,
  // rewritten only when it is not in that form already; any other stays as
  // written, and the reason URIForFile refused it is not wanted.
  void add(const ReadDocument &document) {
    StringRef filePath = document.filePath;
    bool keptAsWritten = false;
    if (!trelk::sys::path::is_normal_absolute(filePath)) {
      if (auto uri = trelk::lsp::URIForFile::fromFile(filePath, "file")) {
        normalPath.assign(uri->path().data(), uri->path().size());
        filePath = normalPath;
      } else {
        keptAsWritten = true;
      }
    }
    auto [it, inserted] = fileInfos.try_emplace(filePath);
    if (!inserted) {
      if (observation != nullptr)
        observation->duplicate(document, filePath, keptAsWritten, it->value());
      Logger::log(Logger::Level::warning, kDuplicateFormat,
                  trelk::formatv(kDuplicateFormat, filePath));
      return;
    }
    std::vector<std::string> &directories = it->value().includeDirectories;
    appendIncludePieces(document.includes, directories);
    for (const std::string &directory : directories)
      if (seen.try_emplace(directory).second)
        gathered.push_back(directory);
    if (observation != nullptr)
      observation->registered(document, it->key(), keptAsWritten, it->value());
  }

  // Appends what this load gathered to `fallback`.
  void appendGathered(std::vector<std::string> &fallback) const {
    fallback.insert(fallback.end(), gathered.begin(), gathered.end());
  }

private:
  trelk::StringMap<FileInfo> &fileInfos;
  Observation *observation;
  const CompilationDatabase::ProgressHandler *progress;
  bool stopped = false;
  trelk::StringMap<bool> seen;
  std::vector<std::string_view> gathered;
  std::string normalPath; // reused from one document to the next
};

void addPlainDocument(trelk::ArrayRef<StringRef> values,
                      trelk::ArrayRef<trelk::yaml::PlaceRange> places,
                      void *context) {
  using Kind = DatabaseDocument::ValueKind;
  auto &registrar = *static_cast<DocumentRegistrar *>(context);
  // The plain reader cannot be stopped: once asked, the registrar lets the
  // rest of its scan, a fraction of the load's cost, pass by.
  if (registrar.stopsBefore(std::min(places[0].begin.offset,
                                     places[1].begin.offset)))
    return;
  registrar.add(
      {values[0], values[1], {Kind::scalar, places[0]},
       {Kind::scalar, places[1]}});
}

// How the value of `key` stands in the document `input` read last.
DatabaseDocument::Value findValue(trelk::yaml::Input &input, StringRef key) {
  DatabaseDocument::Value value;
  bool isScalar = false;
  if (input.findValue(key, value.place, isScalar)) {
    value.kind = isScalar ? DatabaseDocument::ValueKind::scalar
                          : DatabaseDocument::ValueKind::notScalar;
  } else if (input.findDocument(value.place.begin)) {
    value.place.end = value.place.begin;
  }
  return value;
}

// Hands a reader's diagnostic to the loader's handler, its context.
void forwardDiagnostic(const trelk::SMDiagnostic &diagnostic, void *handler) {
  (*static_cast<const CompilationDatabase::DiagnosticHandler *>(handler))(
      diagnostic);
}

// Registers the documents of `buffer` in `fileInfos` and gathers their
// directories into `fallback`, as loadDatabase states. A file in the plain
// form, nearly every generated one, is read without the general reader,
// with the same results; any other goes to it whole. Gives whether the
// reader met no problem and the progress handler did not stop the load.
bool registerDocuments(const trelk::TextBuffer &buffer,
                       const CompilationDatabase::DiagnosticHandler &onDiagnostic,
                       Observation *observation,
                       const CompilationDatabase::ProgressHandler *progress,
                       trelk::StringMap<FileInfo> &fileInfos,
                       FileInfo &fallback) {
  DocumentRegistrar registrar(fileInfos, observation, progress);
  if (!trelk::yaml::readPlainDocuments(
          buffer.text(), {StringRef("filepath"), StringRef("includes")},
          addPlainDocument, &registrar)) {
    trelk::yaml::Input input(
        buffer, nullptr, onDiagnostic ? forwardDiagnostic : nullptr,
        onDiagnostic
            ? const_cast<void *>(static_cast<const void *>(&onDiagnostic))
            : nullptr);
    // One pass: each document is registered as soon as it is read, so no
    // copy of the file's contents is built beside the map.
    std::string filePath; // reused from one document to the next
    std::string includes;
    // The reading stops after the first document in which the reader meets
    // an error; that document is still registered.
    while (input.setCurrentDocument()) {
      if (registrar.reportsProgress()) {
        trelk::yaml::Place start;
        if (registrar.stopsBefore(input.findDocument(start) ? start.offset
                                                           : 0))
          break;
      }
      readDocumentValues(input, filePath, includes);
      ReadDocument document{filePath, includes, {}, {}};
      if (registrar.observed()) {
        document.filePathValue = findValue(input, "filepath");
        document.includesValue = findValue(input, "includes");
      }
      registrar.add(document);
      if (input.error())
        break;
      input.nextDocument();
    }
    registrar.appendGathered(fallback.includeDirectories);
    return !input.error() && !registrar.stoppedEarly();
  }
  registrar.appendGathered(fallback.includeDirectories);
  return !registrar.stoppedEarly();
}

} // namespace

CompilationDatabase::CompilationDatabase(
    trelk::ArrayRef<std::string> databasePaths,
    const DiagnosticHandler &onDiagnostic, const DocumentObserver &observer) {
  for (const std::string &path : databasePaths)
    loadDatabase(path, onDiagnostic, observer);
}

CompilationDatabase::CompilationDatabase(CompilationDatabase &&) noexcept =
    default;
CompilationDatabase &
CompilationDatabase::operator=(CompilationDatabase &&) noexcept = default;
CompilationDatabase::~CompilationDatabase() = default;

bool CompilationDatabase::loadDatabase(StringRef path,
                                       const DiagnosticHandler &onDiagnostic,
                                       const DocumentObserver &observer,
                                       const ProgressHandler &progress) {
  if (path.empty())
    return true;
  std::string message;
  std::unique_ptr<trelk::TextBuffer> buffer = openInputFile(path, &message);
  if (!buffer) {
    Logger::log(Logger::Level::error, kOpenFailedFormat,
                trelk::formatv(kOpenFailedFormat, message));
    return false;
  }
  return loadDatabase(*buffer, onDiagnostic, observer, progress);
}

bool CompilationDatabase::loadDatabase(const trelk::TextBuffer &database,
                                       const DiagnosticHandler &onDiagnostic,
                                       const DocumentObserver &observer,
                                       const ProgressHandler &progress) {
  const ProgressHandler *const progressHandler = progress ? &progress : nullptr;
  try {
    if (!observer)
      return registerDocuments(database, onDiagnostic, nullptr,
                               progressHandler, fileInfos, fallbackFileInfo);
    if (!firstRegistrations)
      firstRegistrations = std::make_unique<FirstRegistrations>();
    const StringRef databasePath =
        firstRegistrations->databasePaths.try_emplace(database.name())
            .first->key();
    Observation observation(observer, databasePath,
                            firstRegistrations->byEntry);
    return registerDocuments(database, onDiagnostic, &observation,
                             progressHandler, fileInfos, fallbackFileInfo);
  } catch (const std::bad_alloc &) {
    // What was registered stays, as after a reader error.
    logOutOfMemory(database.name());
    return false;
  }
}

const FileInfo &CompilationDatabase::getFileInfo(StringRef path) const noexcept {
  auto it = fileInfos.find(path);
  return it == fileInfos.end() ? fallbackFileInfo : it->value();
}

bool CompilationDatabase::isRegistered(StringRef path) const noexcept {
  return fileInfos.contains(path);
}

} // namespace ozmet::lsp
