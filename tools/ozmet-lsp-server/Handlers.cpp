#include "Handlers.h"

#include "trelk/Path.h"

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
  const auto [line, column] = document.sourceMgr->getLineAndColumn(
      SMLoc::fromPointer(document.text().data() + offset), 1);
  const Position at{static_cast<std::int32_t>(line - 1),
                    static_cast<std::int32_t>(column - 1)};
  for (const ozmet::lsp::SourceMgrInclude &include : document.includes)
    if (include.range.start <= at && at != include.range.end &&
        at <= include.range.end)
      return &include;
  return nullptr;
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
    return trelk::lsp::Hover{
        {trelk::lsp::MarkupKind::plaintext,
         trelk::sys::path::filename(path).str() + "\n" + path.str()},
        include->range};
  }
  return std::nullopt;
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
