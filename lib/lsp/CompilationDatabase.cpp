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

#include <new>
#include <string_view>

namespace ozmet::lsp {
namespace {

using trelk::StringRef;
using trelk::lsp::Logger;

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

// Reads the current document's two keys; a key that is absent leaves its
// string empty.
void readDocument(trelk::yaml::Input &input, std::string &filePath,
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

  explicit DocumentRegistrar(trelk::StringMap<FileInfo> &fileInfos)
      : fileInfos(fileInfos) {}

  // Makes room for `documents` more registrations, so that the map does
  // not grow while they are registered.
  void expect(std::size_t documents) {
    fileInfos.reserve(fileInfos.size() + documents);
  }

  // Queues one document. Its views must stay valid until it is registered:
  // until the add() that fills the batch of kBatchSize documents it belongs
  // to returns, or registerQueued() or finish() does.
  void add(StringRef filePath, StringRef includes) {
    queued[queuedCount++] = {filePath, includes};
    if (queuedCount == kBatchSize)
      registerQueued();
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
    for (std::size_t i = 0; i < count; ++i) {
      paths.push_back(
          fileInfos.hashed(storedPath(queued[i].filePath, normalPaths[i])));
      fileInfos.prefetch(paths.back());
    }
    // Document i's directories are pieces[pieceEnds[i - 1]] up to
    // pieces[pieceEnds[i]].
    pieces.clear();
    pieceKeys.clear();
    std::size_t pieceEnds[kBatchSize];
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t first = pieces.size();
      splitIncludes(queued[i].includes, pieces);
      for (std::size_t j = first; j < pieces.size(); ++j) {
        pieceKeys.push_back(seen.hashed(pieces[j]));
        seen.prefetch(pieceKeys.back());
      }
      pieceEnds[i] = pieces.size();
    }
    // Most directories are shared, and their probes find the entry of their
    // first appearance, which the hint brings in.
    for (const HashedKey &key : pieceKeys)
      seen.prefetchEntry(key);
    for (std::size_t i = 0; i < count; ++i)
      registerDocument(paths[i], i == 0 ? 0 : pieceEnds[i - 1], pieceEnds[i]);
  }

private:
  struct Document {
    StringRef filePath;
    StringRef includes;
  };
  using HashedKey = trelk::StringMapImpl::HashedKey;

  // The key a path is stored under: an absolute path in its normal form,
  // rewritten into `normalPath` only when it is not in that form already;
  // any other as written, and the reason URIForFile refused it is not
  // wanted.
  static StringRef storedPath(StringRef filePath, std::string &normalPath) {
    if (trelk::sys::path::is_normal_absolute(filePath))
      return filePath;
    auto uri = trelk::lsp::URIForFile::fromFile(filePath, "file");
    if (!uri)
      return filePath;
    normalPath.assign(uri->path().data(), uri->path().size());
    return normalPath;
  }

  // Registers one document whose directories are pieces[first] up to
  // pieces[last].
  void registerDocument(const HashedKey &path, std::size_t first,
                        std::size_t last) {
    auto [it, inserted] = fileInfos.try_emplace(path);
    if (!inserted) {
      Logger::log(Logger::Level::warning, kDuplicateFormat,
                  trelk::formatv(kDuplicateFormat, path.key()));
      return;
    }
    std::vector<std::string> &directories = it->value().includeDirectories;
    directories.reserve(last - first);
    for (std::size_t j = first; j < last; ++j) {
      directories.emplace_back(pieces[j].data(), pieces[j].size());
      if (seen.try_emplace(pieceKeys[j]).second)
        gathered.push_back(directories.back());
    }
  }

  trelk::StringMap<FileInfo> &fileInfos;
  trelk::StringMap<bool> seen;
  std::vector<std::string_view> gathered;
  Document queued[kBatchSize];
  std::size_t queuedCount = 0;
  std::string normalPaths[kBatchSize]; // reused from one batch to the next
  trelk::SmallVector<StringRef, 8 * kBatchSize> pieces;
  trelk::SmallVector<HashedKey, 8 * kBatchSize> pieceKeys;
};

void addPlainDocument(trelk::ArrayRef<StringRef> values, void *registrar) {
  static_cast<DocumentRegistrar *>(registrar)->add(values[0], values[1]);
}

void expectPlainDocuments(std::size_t documents, void *registrar) {
  static_cast<DocumentRegistrar *>(registrar)->expect(documents);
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
                       trelk::StringMap<FileInfo> &fileInfos,
                       FileInfo &fallback) {
  DocumentRegistrar registrar(fileInfos);
  if (!trelk::yaml::readPlainDocuments(
          buffer.text(), {StringRef("filepath"), StringRef("includes")},
          addPlainDocument, &registrar, expectPlainDocuments)) {
    trelk::yaml::Input input(
        buffer, nullptr, onDiagnostic ? forwardDiagnostic : nullptr,
        onDiagnostic
            ? const_cast<void *>(static_cast<const void *>(&onDiagnostic))
            : nullptr);
    // One pass: each document is registered as soon as it is read, so no
    // copy of the file's contents is built beside the map, and its log line
    // comes before the reader's diagnostic about a later document.
    std::string filePath; // reused from one document to the next
    std::string includes;
    // The reading stops after the first document in which the reader meets
    // an error; that document is still registered.
    while (input.setCurrentDocument()) {
      readDocument(input, filePath, includes);
      registrar.add(filePath, includes);
      registrar.registerQueued();
      if (input.error())
        break;
      input.nextDocument();
    }
    registrar.finish(fallback.includeDirectories);
    return !input.error();
  }
  registrar.finish(fallback.includeDirectories);
  return true;
}

} // namespace

CompilationDatabase::CompilationDatabase(
    trelk::ArrayRef<std::string> databasePaths,
    const DiagnosticHandler &onDiagnostic) {
  for (const std::string &path : databasePaths)
    loadDatabase(path, onDiagnostic);
}

bool CompilationDatabase::loadDatabase(StringRef path,
                                       const DiagnosticHandler &onDiagnostic) {
  if (path.empty())
    return true;
  std::string message;
  std::unique_ptr<trelk::TextBuffer> buffer = openInputFile(path, &message);
  if (!buffer) {
    Logger::log(Logger::Level::error, kOpenFailedFormat,
                trelk::formatv(kOpenFailedFormat, message));
    return false;
  }
  try {
    return registerDocuments(*buffer, onDiagnostic, fileInfos, fallbackFileInfo);
  } catch (const std::bad_alloc &) {
    // What was registered stays, as after a reader error.
    logOutOfMemory(path);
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
