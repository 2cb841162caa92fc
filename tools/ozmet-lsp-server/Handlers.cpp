#include "Handlers.h"

#include "TokenBytes.h"

#include "trelk/Path.h"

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
  const trelk::SourceMgr &sourceMgr = document.sourceManager();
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

} // namespace ozmet::server
