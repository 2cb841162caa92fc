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
#include <cstdint>
#include <limits>
#include <new>
#include <string_view>

namespace ozmet::lsp {

namespace {

using trelk::StringRef;
using trelk::lsp::Logger;

// Where each entry that a load with an observer registered stands, found
// by the entry's address, which never changes; the views name keys of
// `databasePaths`, which never move either. The registrations lie in a
// vector in registration order, and a table of their indexes, open
// addressing with linear probing at most half full, finds them: a
// registration is an append and one store, with no allocation of its own. Addresses come from the allocator, not from the database file, so
// no file can choose them to collide.
class RegistrationPlaces {
public:
  using Registration = DatabaseDocument::FirstRegistration;

  // The name of a database file, kept for the database's lifetime.
  StringRef keepName(StringRef name) {
    return databasePaths.try_emplace(name).first->key();
  }

  // Keeps where `entry`, registered just now, stands. Throws
  // std::bad_alloc, changing nothing, when memory runs out.
  void add(const FileInfo &entry, const Registration &registration) {
    if (registrations.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
      throw std::bad_alloc();
    if ((registrations.size() + 1) * 2 > slots.size())
      grow();
    registrations.push_back({&entry, registration});
    slots[freeSlot(&entry)] = static_cast<std::uint32_t>(registrations.size());
  }

  // Where `entry` was registered; null for an entry registered by a load
  // without an observer.
  const Registration *find(const FileInfo &entry) const noexcept {
    if (slots.empty())
      return nullptr;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = slotOf(&entry);; slot = (slot + 1) & mask) {
      const std::uint32_t index = slots[slot];
      if (index == 0)
        return nullptr;
      if (registrations[index - 1].entry == &entry)
        return &registrations[index - 1].registration;
    }
  }

private:
  std::size_t slotOf(const FileInfo *entry) const noexcept {
    // MurmurHash3's finalizer, so that every bit of the address (whose
    // low bits are the allocator's alignment) moves the slot.
    auto bits = static_cast<std::uint64_t>(
        reinterpret_cast<std::uintptr_t>(entry));
    bits ^= bits >> 33;
    bits *= 0xFF51AFD7ED558CCDull;
    bits ^= bits >> 33;
    bits *= 0xC4CEB9FE1A85EC53ull;
    bits ^= bits >> 33;
    return static_cast<std::size_t>(bits) & (slots.size() - 1);
  }

  std::size_t freeSlot(const FileInfo *entry) const noexcept {
    std::size_t slot = slotOf(entry);
    while (slots[slot] != 0)
      slot = (slot + 1) & (slots.size() - 1);
    return slot;
  }

  // Doubles the table (a new one, zeroed, swapped in whole) and places
  // every registration in it again.
  void grow() {
    std::vector<std::uint32_t> larger(std::max<std::size_t>(slots.size() * 2, 64));
    larger.swap(slots);
    for (std::size_t i = 0; i < registrations.size(); ++i)
      slots[freeSlot(registrations[i].entry)] =
          static_cast<std::uint32_t>(i + 1);
  }

  struct Placed {
    const FileInfo *entry;
    Registration registration;
  };

  trelk::StringMap<char> databasePaths;
  std::vector<Placed> registrations;
  std::vector<std::uint32_t> slots; // index + 1 in `registrations`, or 0
};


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
              StringRef databasePath, RegistrationPlaces &firstRegistrations)
      : observer(observer), databasePath(databasePath),
        firstRegistrations(firstRegistrations) {}

  // Keeps where `entry` was registered, then tells the observer.
  void registered(const ReadDocument &document, StringRef path,
                  bool keptAsWritten, const FileInfo &entry) {
    firstRegistrations.add(entry, {databasePath, document.filePathValue.place});
    report(document, path, keptAsWritten, entry,
           DatabaseDocument::Outcome::registered, nullptr);
  }

  void duplicate(const ReadDocument &document, StringRef path,
                 bool keptAsWritten, const FileInfo &entry) {
    report(document, path, keptAsWritten, entry,
           DatabaseDocument::Outcome::duplicate,
           firstRegistrations.find(entry));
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
  RegistrationPlaces &firstRegistrations;
};

// Registers the documents of one load and gathers, once each and in order
// of first appearance, the directories it registers; the views point into
// the map's entries, which never move. The set is a StringMap with unused
// values: its probes compare stored hashes in a compact array before they
// touch any key, which keeps millions of lookups of shared directories out
// of main memory.
class DocumentRegistrar {
public:
  // `observation` is null for a load without an observer.
  DocumentRegistrar(trelk::StringMap<FileInfo> &fileInfos,
                    Observation *observation)
      : fileInfos(fileInfos), observation(observation) {}

  bool observed() const noexcept { return observation != nullptr; }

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
  trelk::StringMap<bool> seen;
  std::vector<std::string_view> gathered;
  std::string normalPath; // reused from one document to the next
};

void addPlainDocument(trelk::ArrayRef<StringRef> values,
                      trelk::ArrayRef<trelk::yaml::PlaceRange> places,
                      void *context) {
  using Kind = DatabaseDocument::ValueKind;
  static_cast<DocumentRegistrar *>(context)->add(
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
// reader met no problem.
bool registerDocuments(const trelk::TextBuffer &buffer,
                       const CompilationDatabase::DiagnosticHandler &onDiagnostic,
                       Observation *observation,
                       trelk::StringMap<FileInfo> &fileInfos,
                       FileInfo &fallback) {
  DocumentRegistrar registrar(fileInfos, observation);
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
    return !input.error();
  }
  registrar.appendGathered(fallback.includeDirectories);
  return true;
}

} // namespace

struct CompilationDatabase::FirstRegistrations : RegistrationPlaces {};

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
                                       const DocumentObserver &observer) {
  if (path.empty())
    return true;
  std::string message;
  std::unique_ptr<trelk::TextBuffer> buffer = openInputFile(path, &message);
  if (!buffer) {
    Logger::log(Logger::Level::error, kOpenFailedFormat,
                trelk::formatv(kOpenFailedFormat, message));
    return false;
  }
  return loadDatabase(*buffer, onDiagnostic, observer);
}

bool CompilationDatabase::loadDatabase(const trelk::TextBuffer &database,
                                       const DiagnosticHandler &onDiagnostic,
                                       const DocumentObserver &observer) {
  try {
    if (!observer)
      return registerDocuments(database, onDiagnostic, nullptr, fileInfos,
                               fallbackFileInfo);
    if (!firstRegistrations)
      firstRegistrations = std::make_unique<FirstRegistrations>();
    const StringRef databasePath =
        firstRegistrations->keepName(database.name());
    Observation observation(observer, databasePath, *firstRegistrations);
    return registerDocuments(database, onDiagnostic, &observation, fileInfos,
                             fallbackFileInfo);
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
