#include "Handlers.h"

#include "TokenBytes.h"

#include "trelk/Path.h"
#include "trelk/lsp/URI.h"

#include <algorithm>
#include <string>

namespace ozmet::server {
namespace {

using trelk::SMLoc;
using trelk::lsp::Position;

bool operator<=(const Position &a, const Position &b) {
  return a.line < b.line || (a.line == b.line && a.character <= b.character);
}

// The include whose quoted name holds byte `offset`, or null.
const ozmet::lsp::SourceMgrInclude *includeAt(const Document &document,
                                              std::size_t offset) {
  const Position at = document.textDocument.lineIndex().bytePosition(offset);
  // The main file's includes come in the order of their directives, so the
  // one that may hold `at` is the last that starts at or before it.
  const auto after = std::upper_bound(
      document.includes.begin(), document.includes.end(), at,
      [](const Position &position, const ozmet::lsp::SourceMgrInclude &include) {
        return !(include.range.start <= position);
      });
  if (after == document.includes.begin())
    return nullptr;
  const ozmet::lsp::SourceMgrInclude &include = *(after - 1);
  return at != include.range.end && at <= include.range.end ? &include : nullptr;
}

} // namespace

std::vector<trelk::lsp::DocumentLink> documentLinks(const Document &document,
                                                    const Documents &documents) {
  std::vector<trelk::lsp::DocumentLink> links;
  links.reserve(document.includes.size());
  for (const ozmet::lsp::SourceMgrInclude &include : document.includes)
    links.push_back({include.range, documents.uriFor(include.uri)});
  return links;
}

std::optional<trelk::lsp::Hover> hover(const Document &document,
                                       std::size_t offset, bool markdown) {
  if (const ozmet::lsp::SourceMgrInclude *include = includeAt(document, offset)) {
    if (markdown)
      return include->buildHover();
    const trelk::StringRef path = include->uri.path();
    trelk::lsp::Hover plain;
    plain.contents.value = trelk::sys::path::filename(path).str() + "\n" + path.str();
    plain.range = include->range;
    return plain;
  }
  // A cursor just after a word is on the byte after it: the word counts.
  const trelk::SourceMgr &sourceMgr = *document.sourceMgr;
  const char *text = document.text().data();
  trelk::SMRange token = ozmet::lsp::findTokenRangeAt(
      sourceMgr, SMLoc::fromPointer(text + offset), tools::utf8TokenBytes());
  if (!token.isValid() && offset > 0)
    token = ozmet::lsp::findTokenRangeAt(
        sourceMgr, SMLoc::fromPointer(text + offset - 1), tools::utf8TokenBytes());
  if (!token.isValid())
    return std::nullopt;
  std::optional<std::string> comment =
      ozmet::lsp::extractSourceDocComment(sourceMgr, token.start);
  if (!comment)
    return std::nullopt;
  const auto offsetOf = [text](SMLoc loc) {
    return static_cast<std::size_t>(loc.pointer() - text);
  };
  trelk::lsp::Hover documentation;
  documentation.contents.value = std::move(*comment);
  documentation.range = trelk::lsp::Range{document.textDocument.lineIndex().bytePosition(offsetOf(token.start)),
                                          document.textDocument.lineIndex().bytePosition(offsetOf(token.end))};
  return documentation;
}

std::optional<trelk::lsp::LocationLink> definition(const Document &document,
                                                   const Documents &documents,
                                                   std::size_t offset) {
  const ozmet::lsp::SourceMgrInclude *include = includeAt(document, offset);
  if (!include)
    return std::nullopt;
  return trelk::lsp::LocationLink{include->range, documents.uriFor(include->uri),
                                  {}, {}};
}

namespace {

trelk::lsp::Range byteRange(const Document &document, const DatabaseValuePlace &place) {
  const trelk::lsp::LineIndex &index = document.textDocument.lineIndex();
  return {index.bytePosition(place.begin), index.bytePosition(place.end)};
}

} // namespace

std::vector<trelk::lsp::DocumentLink>
databaseLinks(const Document &document, trelk::ArrayRef<DatabaseEntryPlace> entries,
              trelk::StringRef rootDirectory) {
  std::vector<trelk::lsp::DocumentLink> links;
  for (const DatabaseEntryPlace &entry : entries) {
    if (!entry.keptAsWritten)
      if (auto file = trelk::lsp::URIForFile::fromFile(entry.path, "file"))
        links.push_back({byteRange(document, entry.filePath), file->uriText().str()});
    for (const DatabaseEntryPlace::IncludeDirectory &written : entry.writtenIncludeDirectories)
      if (auto folder = tools::fileInWorkingDirectory(written.directory, rootDirectory))
        links.push_back({byteRange(document, written.place), folder->uriText().str()});
  }
  return links;
}

std::optional<trelk::lsp::Hover> databaseHover(const Document &document,
                                               trelk::ArrayRef<DatabaseEntryPlace> entries,
                                               std::size_t offset) {
  // In file order, so the one that may hold `offset` is the last that
  // starts at or before it.
  const auto after = std::upper_bound(entries.begin(), entries.end(), offset,
                                      [](std::size_t at, const DatabaseEntryPlace &entry) {
                                        return at < entry.filePath.begin;
                                      });
  if (after == entries.begin())
    return std::nullopt;
  const DatabaseEntryPlace &entry = *(after - 1);
  if (offset >= entry.filePath.end)
    return std::nullopt;
  std::string text = entry.path;
  if (entry.keptAsWritten) {
    text += "\nis not an absolute path: no lookup finds it";
  } else if (entry.includeDirectories.empty()) {
    text += "\ngets no include directories";
  } else {
    text += "\ngets the include directories";
    for (const std::string &directory : entry.includeDirectories)
      text += "\n" + directory;
  }
  return trelk::lsp::Hover{{trelk::lsp::MarkupKind::plaintext, std::move(text)},
                           byteRange(document, entry.filePath)};
}

} // namespace ozmet::server
