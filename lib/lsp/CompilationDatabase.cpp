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
// touch any key, which keeps millions of lookups of shared directories out
// of main memory.
class DocumentRegistrar {
public:
  explicit DocumentRegistrar(trelk::StringMap<FileInfo> &fileInfos)
      : fileInfos(fileInfos) {}

  // Registers one document. An absolute path is stored in its normal form,
  // rewritten only when it is not in that form already; any other stays as
  // written, and the reason URIForFile refused it is not wanted.
  void add(StringRef filePath, StringRef includes) {
    if (!trelk::sys::path::is_normal_absolute(filePath)) {
      if (auto uri = trelk::lsp::URIForFile::fromFile(filePath, "file")) {
        normalPath.assign(uri->path().data(), uri->path().size());
        filePath = normalPath;
      }
    }
    auto [it, inserted] = fileInfos.try_emplace(filePath);
    if (!inserted) {
      Logger::log(Logger::Level::warning, kDuplicateFormat,
                  trelk::formatv(kDuplicateFormat, filePath));
      return;
    }
    std::vector<std::string> &directories = it->value().includeDirectories;
    appendIncludePieces(includes, directories);
    for (const std::string &directory : directories)
      if (seen.try_emplace(directory).second)
        gathered.push_back(directory);
  }

  // Appends what this load gathered to `fallback`.
  void appendGathered(std::vector<std::string> &fallback) const {
    fallback.insert(fallback.end(), gathered.begin(), gathered.end());
  }

private:
  trelk::StringMap<FileInfo> &fileInfos;
  trelk::StringMap<bool> seen;
  std::vector<std::string_view> gathered;
  std::string normalPath; // reused from one document to the next
};

void addPlainDocument(trelk::ArrayRef<StringRef> values, void *registrar) {
  static_cast<DocumentRegistrar *>(registrar)->add(values[0], values[1]);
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
      readDocument(input, filePath, includes);
      registrar.add(filePath, includes);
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
