#include "trelk/lsp/TextDocument.h"

#include "trelk/Format.h"
#include "trelk/lsp/Expected.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace trelk::lsp {
namespace {

// Texts from this size on keep line starts in several 4 GiB chunks, which
// an edit does not shift: their index is built anew.
constexpr std::uint64_t kChunkSize = std::uint64_t(1) << 32;

} // namespace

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
    return applyOne(changes[0], 0, encoding, nullptr);

  // Each change is made in place; should a later one fail, the text is put
  // back change by change, which allocates nothing (each size it passes
  // through it had before, within the storage it has now), and the index
  // as a whole from its copy.
  LineIndex savedIndex(index_);
  std::vector<Undo> undo;
  try {
    undo.reserve(changes.size());
  } catch (const std::bad_alloc &) {
    return ContentChangeProblem{ContentChangeProblem::Kind::outOfMemory, 0};
  }
  if (savedIndex.outOfMemory())
    return ContentChangeProblem{ContentChangeProblem::Kind::outOfMemory, 0};
  for (std::size_t number = 0; number < changes.size(); ++number) {
    std::optional<ContentChangeProblem> problem =
        applyOne(changes[number], number, encoding, &undo);
    if (!problem)
      continue;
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
  return std::nullopt;
}

std::optional<ContentChangeProblem>
TextDocument::applyOne(const TextDocumentContentChangeEvent &change,
                       std::size_t number, PositionEncoding encoding,
                       std::vector<Undo> *undo) noexcept {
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
      index_.replace(text_, start, end, change.text);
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
