#include "ClientPositions.h"

#include <algorithm>
#include <limits>

namespace ozmet::server {

using trelk::lsp::LineIndex;
using trelk::lsp::PositionEncoding;

std::size_t offsetFromClient(const Document &document,
                             const trelk::lsp::Position &position,
                             PositionEncoding encoding) {
  return document.lineIndex.offset(position, encoding);
}

trelk::lsp::Range rangeToClient(const Document &document,
                                const trelk::lsp::Range &range,
                                PositionEncoding encoding) {
  return document.lineIndex.fromByteRange(range, encoding);
}

std::string
applyContentChanges(const Document &document,
                    trelk::ArrayRef<trelk::lsp::TextDocumentContentChangeEvent> changes,
                    PositionEncoding encoding) {
  std::string text = document.text().str();
  // An index stays true for the lines above every change made since it was
  // built, so changes that come from the bottom up (as editors send the
  // edits of several cursors) share one; any other change needs an index
  // of the text as the changes before it left it.
  LineIndex changedIndex;
  const LineIndex *index = &document.lineIndex;
  // The index is true for the lines above this one.
  std::int32_t linesKept = std::numeric_limits<std::int32_t>::max();
  for (const trelk::lsp::TextDocumentContentChangeEvent &change : changes) {
    if (!change.range) {
      text = change.text;
      linesKept = -1;
      continue;
    }
    if (change.range->end.line >= linesKept) {
      changedIndex = LineIndex(text);
      index = &changedIndex;
      linesKept = std::numeric_limits<std::int32_t>::max();
    }
    const std::size_t start = index->offset(change.range->start, encoding);
    const std::size_t end = std::max(start, index->offset(change.range->end, encoding));
    text.replace(start, end - start, change.text);
    linesKept = std::min({linesKept, change.range->start.line, change.range->end.line});
  }
  return text;
}

} // namespace ozmet::server
