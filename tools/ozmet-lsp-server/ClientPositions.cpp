#include "ClientPositions.h"

#include "trelk/Format.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>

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

trelk::lsp::Location locationToClient(const FilePlace &place, PositionEncoding encoding) {
  return {place.uri,
          {place.lineIndex->position(place.start, encoding), place.lineIndex->position(place.end, encoding)}};
}

namespace {

// A change held back while the changes after it each lie below all held
// ones or above them, so that a run of them is made in one pass over the
// text: it replaces the bytes [start, end) of the text by `replacement`.
struct HeldChange {
  std::size_t start;
  std::size_t end;
  const std::string *replacement;
};

// `text` with `held` (in text order, apart) made, in one pass.
std::string withHeldChanges(const std::string &text, const std::deque<HeldChange> &held) {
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

// The lines that replacing `replaced` by `replacement` adds, where the
// byte before the two is `before` and the one after is `after` (each absent
// at the text's ends). Lines end at "\n", "\r\n" and a lone "\r", as in
// the client's count, so a "\r" and a "\n" that the change brings together
// end one line, and ones that it parts end two.
std::int64_t linesAdded(trelk::StringRef replaced, trelk::StringRef replacement,
                        std::optional<char> before, std::optional<char> after) {
  const auto lineEnds = [&](trelk::StringRef middle) {
    std::string bytes;
    if (before)
      bytes += *before;
    bytes.append(middle.data(), middle.size());
    std::int64_t count = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::optional<char> next =
          i + 1 < bytes.size() ? std::optional<char>(bytes[i + 1]) : after;
      count += bytes[i] == '\n' || (bytes[i] == '\r' && next != '\n');
    }
    return count;
  };
  return lineEnds(replacement) - lineEnds(replaced);
}

} // namespace

ChangedText
applyContentChanges(const Document &document,
                    trelk::ArrayRef<trelk::lsp::TextDocumentContentChangeEvent> changes,
                    PositionEncoding encoding) {
  // `text` with the held changes made is the text so far. `index` is true
  // for the lines of `text` above `linesKept` (a change leaves the lines
  // above it alone). A change wholly above every held one counts its lines
  // as `text` does, since nothing above it has changed; one wholly below
  // them finds its lines in `text` by undoing the held changes' line shift.
  // Either is held too, so that changes from the bottom up and from the top
  // down share one index and one pass over the text. Any other change
  // makes the held ones, and a new index of the text so far when its lines
  // are not all above `linesKept`.
  std::string text = document.text().str();
  LineIndex changedIndex;
  const LineIndex *index = &document.lineIndex;
  // An index that ran out of memory describes the empty text: keep no line.
  std::int64_t linesKept =
      document.lineIndex.outOfMemory() ? -1 : std::numeric_limits<std::int64_t>::max();
  std::deque<HeldChange> held;
  // The lines in `text` where the first held change starts and the last
  // one ends, and how many lines the held changes add.
  std::int64_t heldStartLine = 0;
  std::int64_t heldEndLine = 0;
  std::int64_t heldLineShift = 0;
  const auto makeHeldChanges = [&] {
    if (held.empty())
      return;
    linesKept = std::min(linesKept, heldStartLine);
    text = withHeldChanges(text, held);
    held.clear();
    heldLineShift = 0;
  };
  enum class Place { aboveHeld, belowHeld, nowhere };
  for (std::size_t number = 0; number < changes.size(); ++number) {
    const trelk::lsp::TextDocumentContentChangeEvent &change = changes[number];
    if (!change.range) {
      text = change.text;
      held.clear();
      heldLineShift = 0;
      linesKept = -1;
      continue;
    }
    const std::int64_t clientStart = change.range->start.line;
    const std::int64_t clientEnd = change.range->end.line;
    const auto placeOf = [&] {
      if (!held.empty() && std::max(clientStart, clientEnd) < heldStartLine)
        return Place::aboveHeld;
      const std::int64_t start = clientStart - heldLineShift;
      const std::int64_t end = clientEnd - heldLineShift;
      if ((held.empty() || std::min(start, end) > heldEndLine) && std::max(start, end) < linesKept)
        return Place::belowHeld;
      return Place::nowhere;
    };
    const auto offsetInText = [&](std::int64_t line, std::int32_t character) {
      // A line beyond what 32 bits hold lies past the text all the same.
      const std::int64_t clamped = std::min<std::int64_t>(line, std::numeric_limits<std::int32_t>::max());
      return index->offset({static_cast<std::int32_t>(clamped), character}, encoding);
    };
    Place place = placeOf();
    std::int64_t startLine = 0;
    std::int64_t endLine = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    const auto locate = [&] {
      const std::int64_t lineShift = place == Place::aboveHeld ? 0 : heldLineShift;
      startLine = clientStart - lineShift;
      endLine = clientEnd - lineShift;
      start = offsetInText(startLine, change.range->start.character);
      end = offsetInText(endLine, change.range->end.character);
    };
    if (place != Place::nowhere) {
      locate();
      // The bytes on either side must be the text's own, not a held
      // change's: two changes at the end of the text meet there.
      const bool apart = held.empty() || (place == Place::aboveHeld ? end < held.front().start
                                                                    : start > held.back().end);
      if (!apart)
        place = Place::nowhere;
    }
    if (place == Place::nowhere) {
      makeHeldChanges();
      place = placeOf();
      if (place == Place::nowhere) {
        changedIndex = LineIndex(text);
        if (changedIndex.outOfMemory())
          return {std::nullopt, "ran out of memory indexing the text"};
        index = &changedIndex;
        linesKept = std::numeric_limits<std::int64_t>::max();
        place = Place::belowHeld;
      }
      locate();
    }
    if (end < start)
      return {std::nullopt,
              trelk::formatv("content change {0} ends before it starts", number + 1).str()};
    // Lines past the text clamp to its end, on its last line; a range whose
    // end line is above its start line and still ends at or after its
    // start lies there too.
    const std::int64_t lastLine = static_cast<std::int64_t>(index->lineCount()) - 1;
    heldLineShift += linesAdded(
        trelk::StringRef(text).substr(start, end - start), change.text,
        start > 0 ? std::optional<char>(text[start - 1]) : std::nullopt,
        end < text.size() ? std::optional<char>(text[end]) : std::nullopt);
    if (place == Place::aboveHeld) {
      heldStartLine = std::min(startLine, lastLine);
      held.push_front({start, end, &change.text});
      continue;
    }
    if (held.empty())
      heldStartLine = std::min(startLine, lastLine);
    heldEndLine = std::min(std::max(startLine, endLine), lastLine);
    held.push_back({start, end, &change.text});
  }
  makeHeldChanges();
  return {std::move(text), std::string()};
}

} // namespace ozmet::server
