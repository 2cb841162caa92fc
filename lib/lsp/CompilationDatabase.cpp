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
#include <exception>
#include <limits>
#include <new>
#include <optional>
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

// Appends the non-empty pieces of `includes` to `pieces`.
template <typename Pieces>
void splitIncludes(StringRef includes, Pieces &pieces) {
  while (!includes.empty()) {
    std::size_t separator = includes.find(';');
    StringRef piece = includes.take_front(separator);
    if (!piece.empty())
      pieces.push_back(piece);
    includes = includes.drop_front(
        separator == StringRef::npos ? includes.size() : separator + 1);
  }
}

// Reads the current document's two keys, as views valid until the next
// document; a key that is absent leaves its view empty.
void readDocumentValues(trelk::yaml::Input &input, StringRef &filePath,
                        StringRef &includes) {
  filePath = StringRef();
  includes = StringRef();
  bool useDefault = false;
  void *keyToken = nullptr;
  input.beginMapping();
  if (input.preflightKey("filepath", true, false, useDefault, keyToken)) {
    input.scalarString(filePath);
    input.postflightKey(keyToken);
  }
  if (input.preflightKey("includes", true, false, useDefault, keyToken)) {
    input.scalarString(includes);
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
// touch any key.
//
// Documents are registered a batch at a time, in file order: the keys of a
// whole batch (its file paths, then its directories) are hashed and their
// buckets prefetched before the first of them is inserted, so that the
// cache misses of a map that has outgrown the caches overlap instead of
// following one another.
class DocumentRegistrar {
public:
  // How many documents add() queues before it registers them.
  static constexpr std::size_t kBatchSize = 32;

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

  // Makes room for `documents` more registrations, so that the map does
  // not grow while they are registered. Room that cannot be had is not
  // needed yet: a file of duplicates registers far fewer, and the map
  // grows as it fills.
  void expect(std::size_t documents) noexcept {
    try {
      fileInfos.reserve(fileInfos.size() + documents);
    } catch (const std::bad_alloc &) {
    }
  }

  // Queues one document. Its views must stay valid until it is registered:
  // until the add() that fills the batch of kBatchSize documents it belongs
  // to returns, or registerQueued() or finish() does.
  void add(const ReadDocument &document) {
    queued[queuedCount++] = document;
    if (queuedCount == kBatchSize)
      registerQueued();
  }

  // Queues `document` with a copy of its two values, for a reader whose
  // views last only until its next document. The copies share one buffer
  // of kHeldBytes that never grows, so that the views into it stay valid:
  // a document that does not fit in what is left registers the queue
  // first, and one larger than the whole buffer registers at once with the
  // queue, from the reader's views, so that no large value is copied.
  void addCopy(ReadDocument document) {
    const std::size_t bytes =
        document.filePath.size() + document.includes.size();
    if (bytes > kHeldBytes) {
      add(document);
      registerQueued();
      return;
    }
    if (held.size() + bytes > kHeldBytes)
      registerQueued();
    if (held.capacity() < kHeldBytes)
      held.reserve(kHeldBytes);
    const std::size_t at = held.size();
    held.append(document.filePath.data(), document.filePath.size());
    held.append(document.includes.data(), document.includes.size());
    document.filePath = StringRef(held.data() + at, document.filePath.size());
    document.includes = StringRef(held.data() + at + document.filePath.size(),
                                  document.includes.size());
    add(document);
  }

  // Registers what is queued, then appends what this load gathered to
  // `fallback`.
  void finish(std::vector<std::string> &fallback) {
    registerQueued();
    fallback.insert(fallback.end(), gathered.begin(), gathered.end());
  }

  // Registers the queued documents, in order.
  void registerQueued() {
    const std::size_t count = queuedCount;
    queuedCount = 0;
    trelk::SmallVector<HashedKey, kBatchSize> paths;
    bool keptAsWritten[kBatchSize];
    for (std::size_t i = 0; i < count; ++i) {
      paths.push_back(fileInfos.hashed(
          storedPath(queued[i].filePath, normalPaths[i], keptAsWritten[i])));
      fileInfos.prefetch(paths.back());
    }
    // Document i's directories are pieces[pieceEnds[i - 1]] up to
    // pieces[pieceEnds[i]]. A document that lists what the one before it
    // lists, as the files of one target of a build do, has its directories'
    // keys made only if it turns out to need them (see registerDocument).
    pieces.clear();
    pieceKeys.clear();
    std::size_t pieceEnds[kBatchSize];
    bool listsAsBefore[kBatchSize];
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t first = pieces.size();
      splitIncludes(queued[i].includes, pieces);
      listsAsBefore[i] = queued[i].includes ==
                         (i == 0 ? StringRef(previousIncludes)
                                 : queued[i - 1].includes);
      if (!listsAsBefore[i]) {
        for (std::size_t j = first; j < pieces.size(); ++j) {
          pieceKeys.push_back(seen.hashed(pieces[j]));
          seen.prefetch(pieceKeys.back());
        }
      }
      pieceEnds[i] = pieces.size();
    }
    // Most directories are shared, and their probes find the entry of their
    // first appearance, which the hint brings in.
    for (const HashedKey &key : pieceKeys)
      seen.prefetchEntry(key);
    std::size_t firstKey = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t first = i == 0 ? 0 : pieceEnds[i - 1];
      registerDocument(queued[i], paths[i], keptAsWritten[i], first,
                       pieceEnds[i], listsAsBefore[i] ? nullptr
                                                      : &pieceKeys[firstKey]);
      if (!listsAsBefore[i])
        firstKey += pieceEnds[i] - first;
    }
    if (count != 0)
      previousIncludes.assign(queued[count - 1].includes.data(),
                              queued[count - 1].includes.size());
    held.clear();
  }

private:
  using HashedKey = trelk::StringMapImpl::HashedKey;

  // The key a path is stored under: an absolute path in its normal form,
  // rewritten into `normalPath` only when it is not in that form already;
  // any other as written (`keptAsWritten`), and the reason URIForFile
  // refused it is not wanted.
  static StringRef storedPath(StringRef filePath, std::string &normalPath,
                              bool &keptAsWritten) {
    keptAsWritten = false;
    if (trelk::sys::path::is_normal_absolute(filePath))
      return filePath;
    auto uri = trelk::lsp::URIForFile::fromFile(filePath, "file");
    if (!uri) {
      keptAsWritten = true;
      return filePath;
    }
    normalPath.assign(uri->path().data(), uri->path().size());
    return normalPath;
  }

  // Registers `document`, stored under `path`, whose directories are
  // pieces[first] up to pieces[last], with their keys in the set of
  // directories seen at `keys`; null when the document lists what the
  // document before it lists.
  void registerDocument(const ReadDocument &document, const HashedKey &path,
                        bool keptAsWritten, std::size_t first,
                        std::size_t last, const HashedKey *keys) {
    // A list is all in the set once a document that lists it registered;
    // a duplicate registers nothing, so it only passes on what the list
    // before it had.
    const bool listSeen = keys == nullptr && previousListSeen;
    auto [it, inserted] = fileInfos.try_emplace(path);
    previousListSeen = inserted || listSeen;
    if (!inserted) {
      if (observation != nullptr)
        observation->duplicate(document, path.key(), keptAsWritten,
                               it->value());
      Logger::log(Logger::Level::warning, kDuplicateFormat,
                  trelk::formatv(kDuplicateFormat, path.key()));
      return;
    }
    std::vector<std::string> &directories = it->value().includeDirectories;
    directories.reserve(last - first);
    for (std::size_t j = first; j < last; ++j) {
      directories.emplace_back(pieces[j].data(), pieces[j].size());
      if (listSeen)
        continue;
      const HashedKey key =
          keys != nullptr ? keys[j - first] : seen.hashed(pieces[j]);
      if (seen.try_emplace(key).second)
        gathered.push_back(directories.back());
    }
    if (observation != nullptr)
      observation->registered(document, it->key(), keptAsWritten, it->value());
  }

  trelk::StringMap<FileInfo> &fileInfos;
  Observation *observation;
  const CompilationDatabase::ProgressHandler *progress;
  bool stopped = false;
  trelk::StringMap<bool> seen;
  std::vector<std::string_view> gathered;
  ReadDocument queued[kBatchSize];
  std::size_t queuedCount = 0;
  // What addCopy() queues, emptied by each registerQueued().
  static constexpr std::size_t kHeldBytes = 8 << 10;
  std::string held;
  std::string normalPaths[kBatchSize]; // reused from one batch to the next
  trelk::SmallVector<StringRef, 8 * kBatchSize> pieces;
  trelk::SmallVector<HashedKey, 8 * kBatchSize> pieceKeys;
  // The "includes" value of the last document registered or found a
  // duplicate, copied so that the next batch can compare with it, and
  // whether every directory it lists is in the set.
  std::string previousIncludes;
  bool previousListSeen = false;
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

void expectPlainDocuments(std::size_t documents, void *registrar) {
  static_cast<DocumentRegistrar *>(registrar)->expect(documents);
}

// Where the general reader's diagnostics go. The documents it queued
// before one are registered first, so that their log lines and observer
// calls come before it, as they would had each registered as soon as it
// was read. What that registration throws is kept and rethrown once the
// reader has returned: the reader would take a std::bad_alloc for its own.
class GeneralDiagnostics {
public:
  GeneralDiagnostics(DocumentRegistrar &registrar,
                     const CompilationDatabase::DiagnosticHandler &onDiagnostic)
      : registrar(registrar), onDiagnostic(onDiagnostic) {}

  // The reader's handler, with `this` as its context.
  static void report(const trelk::SMDiagnostic &diagnostic, void *context) {
    auto &diagnostics = *static_cast<GeneralDiagnostics *>(context);
    try {
      diagnostics.registrar.registerQueued();
    } catch (...) {
      diagnostics.registrationFailure = std::current_exception();
      return;
    }
    if (diagnostics.onDiagnostic)
      diagnostics.onDiagnostic(diagnostic);
    else
      trelk::yaml::printDiagnostic(diagnostic);
  }

  // Rethrows what a registration run by report() threw, if anything; to
  // be called after each call into the reader that may report.
  void rethrowRegistrationFailure() const {
    if (registrationFailure)
      std::rethrow_exception(registrationFailure);
  }

private:
  DocumentRegistrar &registrar;
  const CompilationDatabase::DiagnosticHandler &onDiagnostic;
  std::exception_ptr registrationFailure;
};

void releasePlainDocuments(void *registrar) {
  static_cast<DocumentRegistrar *>(registrar)->registerQueued();
}

const StringRef kDatabaseKeys[] = {StringRef("filepath"), StringRef("includes")};

// Registers the run of documents in the plain form that starts at `start`
// (the text's start, or the start of a "---" line after whole documents)
// with the plain reader. True when the run reaches the text's end;
// otherwise `generalStart` is where the general reader goes on: the start
// of the "---" line of the first document refused (`start` itself when
// that is the first), every document before it registered.
bool registerPlainRun(StringRef text, const trelk::yaml::Place &start,
                      DocumentRegistrar &registrar,
                      trelk::yaml::Place &generalStart) {
  // The documents read are registered (and any duplicate logged) as the
  // reader releases them, before it returns: before the general reader's
  // next diagnostic, and while the values they view are there.
  trelk::yaml::PlainPrefix prefix{0, start};
  const bool toTheEnd = trelk::yaml::readPlainDocuments(
      text, kDatabaseKeys, addPlainDocument, &registrar, expectPlainDocuments,
      &prefix, start, releasePlainDocuments);
  if (!toTheEnd && prefix.documents != 0)
    trelk::yaml::readPlainDocuments(text.take_front(prefix.end.offset),
                                    kDatabaseKeys, addPlainDocument,
                                    &registrar, expectPlainDocuments, nullptr,
                                    start, releasePlainDocuments);
  generalStart = prefix.end;
  return toTheEnd;
}

// Registers the documents of a text the caller holds, as loadDatabase
// states, and gives whether no reader met a problem and the progress
// handler did not stop the load. Each run of documents in the plain form
// (nearly every generated file is one run) is read by the plain reader,
// and the documents between runs by the general reader, every place where
// it stands in the whole text: the general reader starts at the "---" line
// of a document the plain reader refuses, and after a document it reads
// that a "---" line follows, the plain reader tries a run from there. So a
// few documents outside the plain form cost only their own reading.
bool registerText(const trelk::TextBuffer &buffer,
                  const CompilationDatabase::DiagnosticHandler &onDiagnostic,
                  DocumentRegistrar &registrar) {
  const StringRef text = buffer.text();
  trelk::yaml::Place start{0, 1, 1};
  if (registerPlainRun(text, start, registrar, start))
    return !registrar.stoppedEarly();
  for (;;) {
    if (registrar.stoppedEarly())
      return false;
    GeneralDiagnostics diagnostics(registrar, onDiagnostic);
    trelk::yaml::Input input(buffer, start, nullptr, GeneralDiagnostics::report,
                             &diagnostics);
    // One pass: each document is queued as soon as it is read, and
    // registered with its batch, so no copy of the file's contents is built
    // beside the map.
    StringRef filePath;
    StringRef includes;
    bool handedOver = false;
    // A try of the plain reader that takes no document costs a little, so
    // after each such try in a row the general reader reads twice as many
    // documents before the next: a file outside the plain form is tried a
    // logarithmic number of times, and no plain run is left to the general
    // reader for longer than the documents it had to read before it.
    std::size_t documentsBeforeTry = 0;
    std::size_t untried = 0;
    // The reading stops after the first document in which the reader meets
    // an error; that document is still registered.
    while (input.setCurrentDocument()) {
      diagnostics.rethrowRegistrationFailure();
      if (registrar.reportsProgress()) {
        trelk::yaml::Place document;
        if (registrar.stopsBefore(
                input.findDocument(document) ? document.offset : 0))
          break;
      }
      readDocumentValues(input, filePath, includes);
      ReadDocument read{filePath, includes, {}, {}};
      if (registrar.observed()) {
        read.filePathValue = findValue(input, "filepath");
        read.includesValue = findValue(input, "includes");
      }
      diagnostics.rethrowRegistrationFailure();
      registrar.addCopy(read);
      if (input.error())
        break;
      trelk::yaml::Place next;
      if (untried != 0) {
        --untried;
      } else if (input.findNextMarker(next)) {
        if (registerPlainRun(text, next, registrar, start))
          return !registrar.stoppedEarly();
        // A run of no document leaves the general reader where it is.
        handedOver = start != next;
        if (handedOver)
          break;
        documentsBeforeTry = std::max<std::size_t>(2 * documentsBeforeTry, 1);
        untried = documentsBeforeTry;
      }
      input.nextDocument();
    }
    diagnostics.rethrowRegistrationFailure();
    if (!handedOver)
      return !input.error() && !registrar.stoppedEarly();
  }
}

// The file a load reads a piece at a time, and why it failed.
struct FileSource {
  ozmet::InputFile &file;
  std::string failure;

  static std::size_t read(char *into, std::size_t size, void *context) {
    auto &source = *static_cast<FileSource *>(context);
    std::size_t got = 0;
    return source.file.read(into, size, got, &source.failure)
               ? got
               : trelk::yaml::kPlainReadFailed;
  }
  static bool rewind(void *context) {
    auto &source = *static_cast<FileSource *>(context);
    return source.file.rewind(&source.failure);
  }
};

// The documents of the file `file`, read in pieces into one buffer when
// it is in the plain form, so that the whole file is never in memory at
// once (the registrar copies what it keeps); any other file is read whole
// and loaded as its text is. A file that fails to read, or that
// changes between the plain reader's two readings, is logged as one that
// cannot be opened; what was registered before stays.
bool registerFile(ozmet::InputFile &file, StringRef path,
                  const CompilationDatabase::DiagnosticHandler &onDiagnostic,
                  DocumentRegistrar &registrar) {
  FileSource source{file, {}};
  using trelk::yaml::PlainReading;
  const PlainReading reading = trelk::yaml::readPlainDocuments(
      {FileSource::read, FileSource::rewind, &source}, kDatabaseKeys,
      addPlainDocument, releasePlainDocuments, &registrar,
      expectPlainDocuments);
  if (reading == PlainReading::read)
    return !registrar.stoppedEarly();
  if (reading == PlainReading::refused) {
    // Decided again, over what it holds now.
    std::unique_ptr<trelk::TextBuffer> buffer =
        file.readWhole(&source.failure);
    if (buffer)
      return registerText(*buffer, onDiagnostic, registrar);
  } else if (reading == PlainReading::changed) {
    source.failure = "cannot read ";
    trelk::appendQuoted(source.failure, path);
    source.failure += ": the file changed while it was read";
  }
  Logger::log(Logger::Level::error, kOpenFailedFormat,
              trelk::formatv(kOpenFailedFormat, source.failure));
  return false;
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
                                       const DocumentObserver &observer,
                                       const ProgressHandler &progress) {
  if (path.empty())
    return true;
  std::string message;
  const std::unique_ptr<ozmet::InputFile> file =
      ozmet::InputFile::open(path, ozmet::kDefaultMaxInputFileBytes, &message);
  if (!file) {
    Logger::log(Logger::Level::error, kOpenFailedFormat,
                trelk::formatv(kOpenFailedFormat, message));
    return false;
  }
  struct Reading {
    ozmet::InputFile &file;
    StringRef path;
    const DiagnosticHandler &onDiagnostic;
  } reading{*file, path, onDiagnostic};
  return load(
      path, observer, progress,
      [](void *registrar, void *context) {
        const auto &reading = *static_cast<Reading *>(context);
        return registerFile(reading.file, reading.path, reading.onDiagnostic,
                            *static_cast<DocumentRegistrar *>(registrar));
      },
      &reading);
}

bool CompilationDatabase::loadDatabase(const trelk::TextBuffer &database,
                                       const DiagnosticHandler &onDiagnostic,
                                       const DocumentObserver &observer,
                                       const ProgressHandler &progress) {
  struct Reading {
    const trelk::TextBuffer &database;
    const DiagnosticHandler &onDiagnostic;
  } reading{database, onDiagnostic};
  return load(
      database.name(), observer, progress,
      [](void *registrar, void *context) {
        const auto &reading = *static_cast<Reading *>(context);
        return registerText(reading.database, reading.onDiagnostic,
                            *static_cast<DocumentRegistrar *>(registrar));
      },
      &reading);
}

bool CompilationDatabase::load(StringRef name, const DocumentObserver &observer,
                               const ProgressHandler &progress,
                               ReadDocuments read, void *context) {
  const ProgressHandler *const progressHandler = progress ? &progress : nullptr;
  try {
    std::optional<Observation> observation;
    if (observer) {
      if (!firstRegistrations)
        firstRegistrations = std::make_unique<FirstRegistrations>();
      observation.emplace(observer, firstRegistrations->keepName(name),
                          *firstRegistrations);
    }
    DocumentRegistrar registrar(fileInfos,
                                observation ? &*observation : nullptr,
                                progressHandler);
    const bool whole = read(&registrar, context);
    registrar.finish(fallbackFileInfo.includeDirectories);
    return whole;
  } catch (const std::bad_alloc &) {
    // What was registered stays, as after a reader error.
    logOutOfMemory(name);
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
