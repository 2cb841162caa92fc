#include "ClientPositions.h"

#include "trelk/Format.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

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

namespace {

// A change held back while the changes after it each lie below it, so that
// a run of them is made in one pass over the text: it replaces the bytes
// [start, end) of the text by `replacement`.
struct HeldChange {
  std::size_t start;
  std::size_t end;
  const std::string *replacement;
};

// `text` with `held` (in text order, apart) made, in one pass.
std::string withHeldChanges(const std::string &text, const std::vector<HeldChange> &held) {
  std::size_t size = text.size();
  for (const HeldChange &change : held)
    size = size - (change.end - change.start) + change.replacement->size();
  std::string result;
  result.reserve(size);
  std::size_t kept = 0;
  for (const HeldChange &change : held) {
    result.append(text, kept, change.start - kept);
    result.append(*change.replacement);
    kept = change.end;
  }
  result.append(text, kept, std::string::npos);
  return result;
}

std::int64_t lineFeedsIn(const std::string &text, std::size_t start, std::size_t end) {
  return std::count(text.begin() + static_cast<std::ptrdiff_t>(start),
                    text.begin() + static_cast<std::ptrdiff_t>(end), '\n');
}

} // namespace

ChangedText
applyContentChanges(const Document &document,
                    trelk::ArrayRef<trelk::lsp::TextDocumentContentChangeEvent> changes,
                    PositionEncoding encoding) {
  // `text` with the held changes made is the text so far. `index` is true
  // for the lines of `text` above `linesKept`: a change made in `text`
  // leaves the lines above it alone, so changes that come from the bottom
  // up share one index. A change below every held one finds its line in
  // `text` by undoing the held changes' line shift, and is held too, so
  // that changes from the top down share the index as well. Any other
  // change makes the held ones and a new index of the text so far.
  std::string text = document.text().str();
  LineIndex changedIndex;
  const LineIndex *index = &document.lineIndex;
  // An index that ran out of memory describes the empty text: keep no line.
  std::int64_t linesKept =
      document.lineIndex.outOfMemory() ? -1 : std::numeric_limits<std::int64_t>::max();
  std::vector<HeldChange> held;
  // The line in `text` where the last held change ends, and how many lines
  // the held changes add.
  std::int64_t heldEndLine = 0;
  std::int64_t heldLineShift = 0;
  const auto makeHeldChanges = [&] {
    if (held.empty())
      return;
    linesKept = std::min<std::int64_t>(linesKept, index->position(held.front().start,
                                                                  PositionEncoding::utf8).line);
    text = withHeldChanges(text, held);
    held.clear();
    heldLineShift = 0;
  };
  for (std::size_t number = 0; number < changes.size(); ++number) {
    const trelk::lsp::TextDocumentContentChangeEvent &change = changes[number];
    if (!change.range) {
      text = change.text;
      held.clear();
      heldLineShift = 0;
      linesKept = -1;
      continue;
    }
    const auto lineInText = [&](std::int32_t line) { return line - heldLineShift; };
    const auto usable = [&](std::int64_t line) {
      return (held.empty() || line > heldEndLine) && line < linesKept;
    };
    std::int64_t startLine = lineInText(change.range->start.line);
    std::int64_t endLine = lineInText(change.range->end.line);
    if (!usable(startLine) || !usable(endLine)) {
      makeHeldChanges();
      if (!usable(startLine) || !usable(endLine)) {
        changedIndex = LineIndex(text);
        if (changedIndex.outOfMemory())
          return {std::nullopt, "ran out of memory indexing the text"};
        index = &changedIndex;
        linesKept = std::numeric_limits<std::int64_t>::max();
      }
      startLine = lineInText(change.range->start.line);
      endLine = lineInText(change.range->end.line);
    }
    const auto offsetInText = [&](std::int64_t line, std::int32_t character) {
      // A line beyond what 32 bits hold lies past the text all the same.
      const std::int64_t clamped = std::min<std::int64_t>(line, std::numeric_limits<std::int32_t>::max());
      return index->offset({static_cast<std::int32_t>(clamped), character}, encoding);
    };
    const std::size_t start = offsetInText(startLine, change.range->start.character);
    const std::size_t end = offsetInText(endLine, change.range->end.character);
    if (end < start)
      return {std::nullopt,
              trelk::formatv("content change {0} ends before it starts", number + 1).str()};
    // Lines past the text clamp to its end, on its last line.
    const std::int64_t lastLine = static_cast<std::int64_t>(index->lineCount()) - 1;
    heldEndLine = std::min(std::max(startLine, endLine), lastLine);
    heldLineShift += std::count(change.text.begin(), change.text.end(), '\n') -
                     lineFeedsIn(text, start, end);
    held.push_back({start, end, &change.text});
  }
  makeHeldChanges();
  return {std::move(text), std::string()};
}

} // namespace ozmet::server
