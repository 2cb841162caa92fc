#include "lsp/CompilationDatabase.h"

#include "ozmet/InputFile.h"
#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"
#include "trelk/lsp/URI.h"
#include "trelk/yaml/Input.h"

#include <string_view>
#include <unordered_set>

namespace ozmet::lsp {
namespace {

using trelk::StringRef;
using trelk::lsp::Logger;

// One document of a database file, alive only while that file loads.
struct DatabaseEntry {
  std::string filePath;
  std::vector<std::string> includeDirectories;
};

constexpr const char *kOpenFailedFormat =
    "Failed to open compilation database: {0}";
constexpr const char *kDuplicateFormat =
    "Duplicate file in compilation database: {0}";

void appendIncludePieces(StringRef includes,
                         std::vector<std::string> &directories) {
  while (!includes.empty()) {
    std::size_t separator = includes.find(';');
    StringRef piece = includes.take_front(separator);
    if (!piece.empty())
      directories.emplace_back(piece.data(), piece.size());
    includes = includes.drop_front(
        separator == StringRef::npos ? includes.size() : separator + 1);
  }
}

// Reads the documents of one stream, stopping after the first document in
// which the reader meets an error; that document's entry is kept.
std::vector<DatabaseEntry> readEntries(trelk::yaml::Input &input) {
  std::vector<DatabaseEntry> entries;
  std::string includes;
  while (input.setCurrentDocument()) {
    DatabaseEntry &entry = entries.emplace_back();
    bool useDefault = false;
    void *keyToken = nullptr;
    input.beginMapping();
    if (input.preflightKey("filepath", true, false, useDefault, keyToken)) {
      input.scalar(entry.filePath);
      input.postflightKey(keyToken);
    }
    if (auto uri = trelk::lsp::URIForFile::fromFile(entry.filePath, "file"))
      entry.filePath.assign(uri->path().data(), uri->path().size());
    includes.clear();
    if (input.preflightKey("includes", true, false, useDefault, keyToken)) {
      input.scalar(includes);
      input.postflightKey(keyToken);
    }
    appendIncludePieces(includes, entry.includeDirectories);
    input.endMapping();
    if (input.error())
      break;
    input.nextDocument();
  }
  return entries;
}

struct StringViewHash {
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(trelk::StringMapImpl::hash(text));
  }
};

} // namespace

CompilationDatabase::CompilationDatabase(
    trelk::ArrayRef<std::string> databasePaths) {
  for (const std::string &path : databasePaths)
    loadDatabase(path);
}

void CompilationDatabase::loadDatabase(StringRef path) {
  if (path.empty())
    return;
  std::string message;
  std::unique_ptr<trelk::TextBuffer> buffer = openInputFile(path, &message);
  if (!buffer) {
    Logger::log(Logger::Level::error, kOpenFailedFormat,
                trelk::formatv(kOpenFailedFormat, message));
    return;
  }
  std::vector<DatabaseEntry> entries;
  {
    trelk::yaml::Input input(buffer->text(), nullptr, nullptr, nullptr);
    entries = readEntries(input);
  }

  // The directories this load registers, once each, in order of first
  // appearance. The views point into the map's entries, which never move.
  std::unordered_set<std::string_view, StringViewHash> seen;
  std::vector<std::string_view> gathered;
  for (DatabaseEntry &entry : entries) {
    auto [it, inserted] = fileInfos.try_emplace(
        entry.filePath, FileInfo{std::move(entry.includeDirectories)});
    if (!inserted) {
      Logger::log(Logger::Level::warning, kDuplicateFormat,
                  trelk::formatv(kDuplicateFormat, entry.filePath));
      continue;
    }
    for (const std::string &directory : it->value().includeDirectories)
      if (seen.insert(directory).second)
        gathered.push_back(directory);
  }
  fallbackFileInfo.includeDirectories.insert(
      fallbackFileInfo.includeDirectories.end(), gathered.begin(),
      gathered.end());
}

const FileInfo &CompilationDatabase::getFileInfo(StringRef path) const {
  auto it = fileInfos.find(path);
  return it == fileInfos.end() ? fallbackFileInfo : it->value();
}

} // namespace ozmet::lsp
