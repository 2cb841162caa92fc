#include "trelk/lsp/TextDocument.h"

#include "trelk/Format.h"
#include "trelk/lsp/Expected.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>
#include <utility>

namespace trelk::lsp {
namespace {

// Texts from this size on keep line starts in several 4 GiB chunks, which
// an edit does not shift: their index is built anew.
constexpr std::uint64_t kChunkSize = std::uint64_t(1) << 32;

} // namespace

// A text with a gap of unused bytes in its storage: the text is the bytes
// before the gap, then those after it. Several changes in one call are made
// with the gap moved to each in turn, so that a change costs the distance
// from the last one rather than a move of everything after it: changes in
// text order cost one pass over the text in all.
class TextDocument::GapText {
public:
  // Opens a gap of `room` bytes at the end of `text`; throws
  // std::bad_alloc, and then leaves `text` as it was.
  GapText(std::string &text, std::size_t room) : text_(text) {
    gapStart_ = text.size();
    text.resize(text.size() + room);
    gapEnd_ = text.size();
  }
  std::size_t size() const noexcept { return text_.size() - (gapEnd_ - gapStart_); }
  // Moves the gap to just before the byte at `at`.
  void moveGapTo(std::size_t at) noexcept {
    char *bytes = &text_[0];
    if (at < gapStart_) {
      const std::size_t moved = gapStart_ - at;
      std::memmove(bytes + gapEnd_ - moved, bytes + at, moved);
      gapStart_ = at;
      gapEnd_ -= moved;
    } else if (at > gapStart_) {
      const std::size_t moved = at - gapStart_;
      std::memmove(bytes + gapStart_, bytes + gapEnd_, moved);
      gapStart_ = at;
      gapEnd_ += moved;
    }
  }
  // With the gap at `start`: the bytes before it, and those from `end` on.
  StringRef head() const noexcept { return StringRef(text_.data(), gapStart_); }
  StringRef tailFrom(std::size_t end) const noexcept {
    return StringRef(text_.data() + gapEnd_ + (end - gapStart_),
                     size() - end);
  }
  // With the gap at `start`: replaces [start, end) by `replacement`, which
  // the gap must have room for.
  void replace(std::size_t end, StringRef replacement) noexcept {
    gapEnd_ += end - gapStart_;
    std::memcpy(&text_[0] + gapStart_, replacement.data(), replacement.size());
    gapStart_ += replacement.size();
  }
  // Closes the gap; allocates nothing.
  void close() noexcept {
    moveGapTo(size());
    text_.resize(gapStart_);
  }

private:
  std::string &text_;
  std::size_t gapStart_;
  std::size_t gapEnd_;
};

// What undoes one change that was made: the whole text it replaced, or the
// bytes it replaced and where its replacement now stands.
struct TextDocument::Undo {
  bool wholeText;
  std::size_t start;
  std::size_t insertedSize;
  std::string replaced;
};

std::string ContentChangeProblem::message() const noexcept {
  try {
    const char *what = kind == Kind::negativeNumber
                           ? "has a negative line or character"
                       : kind == Kind::endsBeforeStart
                           ? "ends before it starts"
                           : "ran out of memory";
    return formatv("content change {0} {1}", change + 1, what).str();
  } catch (const std::bad_alloc &) {
    return Error::kOutOfMemory;
  }
}

TextDocument::TextDocument(std::string text, std::int64_t version) noexcept
    : text_(std::move(text)), version_(version), index_(text_) {}

std::optional<ContentChangeProblem>
TextDocument::apply(ArrayRef<TextDocumentContentChangeEvent> changes,
                    PositionEncoding encoding) noexcept {
  if (index_.outOfMemory()) {
    LineIndex index(text_);
    if (index.outOfMemory())
      return ContentChangeProblem{ContentChangeProblem::Kind::outOfMemory, 0};
    index_ = std::move(index);
  }
  if (changes.empty())
    return std::nullopt;
  if (changes.size() == 1)
    return applyOne(changes[0], 0, encoding, nullptr, nullptr);

  // Each change is made in place; should a later one fail, the text is put
  // back change by change, which allocates nothing (each size it passes
  // through it had before, within the storage it has now), and the index
  // as a whole from its copy.
  // Ranged changes alone go through a gap in the text's storage (with room
  // for everything they insert), which moves from one change to the next.
  LineIndex savedIndex(index_);
  std::vector<Undo> undo;
  std::optional<GapText> gap;
  try {
    undo.reserve(changes.size());
    std::uint64_t room = 0;
    bool ranged = true;
    for (const TextDocumentContentChangeEvent &change : changes) {
      room += change.text.size();
      ranged = ranged && change.range.has_value();
    }
    if (ranged && text_.size() + room < kChunkSize)
      gap.emplace(text_, static_cast<std::size_t>(room));
  } catch (const std::bad_alloc &) {
    return ContentChangeProblem{ContentChangeProblem::Kind::outOfMemory, 0};
  }
  if (savedIndex.outOfMemory()) {
    if (gap)
      gap->close();
    return ContentChangeProblem{ContentChangeProblem::Kind::outOfMemory, 0};
  }
  for (std::size_t number = 0; number < changes.size(); ++number) {
    std::optional<ContentChangeProblem> problem =
        applyOne(changes[number], number, encoding, &undo, gap ? &*gap : nullptr);
    if (!problem)
      continue;
    if (gap)
      gap->close();
    for (auto step = undo.rbegin(); step != undo.rend(); ++step) {
      if (step->wholeText)
        text_ = std::move(step->replaced);
      else
        text_.replace(step->start, step->insertedSize, step->replaced);
    }
    index_ = std::move(savedIndex);
    index_.rebase(text_.data());
    return problem;
  }
  if (gap) {
    gap->close();
    index_.rebase(text_.data());
  }
  return std::nullopt;
}

std::optional<ContentChangeProblem>
TextDocument::applyOne(const TextDocumentContentChangeEvent &change,
                       std::size_t number, PositionEncoding encoding,
                       std::vector<Undo> *undo, GapText *gap) noexcept {
  using Kind = ContentChangeProblem::Kind;
  try {
    if (!change.range) {
      std::string text = change.text;
      LineIndex index(text);
      if (index.outOfMemory())
        return ContentChangeProblem{Kind::outOfMemory, number};
      if (undo)
        undo->push_back({true, 0, 0, std::move(text_)});
      text_ = std::move(text);
      index_ = std::move(index);
      index_.rebase(text_.data());
      return std::nullopt;
    }
    const Range &range = *change.range;
    if (range.start.line < 0 || range.start.character < 0 ||
        range.end.line < 0 || range.end.character < 0)
      return ContentChangeProblem{Kind::negativeNumber, number};
    const std::size_t start = index_.offset(range.start, encoding);
    const std::size_t end = index_.offset(range.end, encoding);
    if (end < start)
      return ContentChangeProblem{Kind::endsBeforeStart, number};

    if (gap) {
      gap->moveGapTo(start);
      const StringRef tail = gap->tailFrom(end);
      std::string replaced(tail.data() - (end - start), end - start);
      index_.replace(gap->head(), tail, start, end, change.text);
      gap->replace(end, change.text);
      undo->push_back({false, start, change.text.size(), std::move(replaced)});
      return std::nullopt;
    }
    const std::size_t newSize = text_.size() - (end - start) + change.text.size();
    std::string replaced;
    const bool chunked = text_.size() >= kChunkSize || newSize >= kChunkSize;
    if (undo || chunked)
      replaced.assign(text_, start, end - start);
    if (chunked) {
      text_.replace(start, end - start, change.text);
      LineIndex index(text_);
      if (index.outOfMemory()) {
        text_.replace(start, change.text.size(), replaced);
        return ContentChangeProblem{Kind::outOfMemory, number};
      }
      index_ = std::move(index);
    } else {
      if (newSize > text_.capacity())
        text_.reserve(std::max(newSize, text_.capacity() + text_.capacity() / 2));
      index_.rebase(text_.data());
      index_.replace(StringRef(text_.data(), start),
                     StringRef(text_.data() + end, text_.size() - end), start, end,
                     change.text);
      // Within the storage just reserved: this allocates nothing.
      text_.replace(start, end - start, change.text);
    }
    index_.rebase(text_.data());
    if (undo)
      undo->push_back({false, start, change.text.size(), std::move(replaced)});
    return std::nullopt;
  } catch (const std::bad_alloc &) {
    return ContentChangeProblem{Kind::outOfMemory, number};
  }
}

} // namespace trelk::lsp
