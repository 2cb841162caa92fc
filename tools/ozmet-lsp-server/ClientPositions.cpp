#include "ClientPositions.h"

#include <algorithm>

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
  // The document's index describes the text until the first change.
  LineIndex changedIndex;
  const LineIndex *index = &document.lineIndex;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const trelk::lsp::TextDocumentContentChangeEvent &change = changes[i];
    if (!change.range) {
      text = change.text;
    } else {
      const std::size_t start = index->offset(change.range->start, encoding);
      const std::size_t end = std::max(start, index->offset(change.range->end, encoding));
      text.replace(start, end - start, change.text);
    }
    if (i + 1 < changes.size()) {
      changedIndex = LineIndex(text);
      index = &changedIndex;
    }
  }
  return text;
}

} // namespace ozmet::server
