#include "trelk/SourceMgr.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace trelk {
namespace {

std::uint32_t saturate32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(
      value, std::numeric_limits<std::uint32_t>::max()));
}

template <typename Table>
Table collectLineFeeds(StringRef text, std::size_t stride) {
  Table table;
  const char *start = text.data();
  const char *end = text.end();
  for (const char *p = start; p != end;) {
    const void *hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr)
      break;
    const char *lineFeed = static_cast<const char *>(hit);
    table.lineFeeds.push_back(
        static_cast<typename decltype(table.lineFeeds)::value_type>(
            lineFeed - start));
    p = lineFeed + 1;
  }
  table.samples.reserve(table.lineFeeds.size() / stride);
  for (std::size_t i = stride - 1; i < table.lineFeeds.size(); i += stride)
    table.samples.push_back(table.lineFeeds[i]);
  return table;
}

template <typename Table>
std::pair<std::uint32_t, std::uint32_t>
lineAndColumnAt(const Table &table, std::size_t stride, std::uint64_t offset) {
  // The line feeds before `offset` are the lines above it. Every sample
  // before the first one at or past `offset` is below it, and so is every
  // line feed up to that sample's run; the first line feed at or past
  // `offset` lies in the run that ends in that sample.
  const auto &lineFeeds = table.lineFeeds;
  const auto &samples = table.samples;
  const auto run = static_cast<std::size_t>(
      std::lower_bound(samples.begin(), samples.end(), offset) -
      samples.begin());
  const auto first = lineFeeds.begin() + static_cast<std::ptrdiff_t>(run * stride);
  const auto last = run < samples.size()
                        ? first + static_cast<std::ptrdiff_t>(stride)
                        : lineFeeds.end();
  const auto above = std::lower_bound(first, last, offset);
  const auto linesAbove = static_cast<std::uint64_t>(above - lineFeeds.begin());
  const std::uint64_t lineStart =
      above == lineFeeds.begin() ? 0 : std::uint64_t(*(above - 1)) + 1;
  return {saturate32(linesAbove + 1), saturate32(offset - lineStart + 1)};
}

} // namespace

std::string SMDiagnostic::str() const {
  static const char *const kKindNames[] = {"error", "warning", "note"};
  std::string out = bufferName;
  if (line != 0) {
    if (!out.empty())
      out += ':';
    out += std::to_string(line);
    if (column != 0) {
      out += ':';
      out += std::to_string(column);
    }
  }
  if (!out.empty())
    out += ": ";
  out += kKindNames[static_cast<int>(kind)];
  out += ": ";
  out += message;
  return out;
}

SourceMgr::SourceMgr() = default;
SourceMgr::~SourceMgr() = default;

unsigned SourceMgr::addBuffer(std::unique_ptr<TextBuffer> buffer,
                              SMLoc includeLoc) noexcept {
  if (buffer == nullptr)
    return 0;
  const StringRef text = buffer->text();
  const auto id = static_cast<unsigned>(buffers_.size() + 1);
  const BufferStart entry{text.data(), text.end(), id, kNoEnclosing};
  // The allocations come before any change, so a failed one leaves the
  // manager as it was (and the buffer, still owned here, is freed).
  try {
    if (bufferStarts_.size() == bufferStarts_.capacity())
      bufferStarts_.reserve(2 * bufferStarts_.size() + 1);
    if (includeLocs_.size() == includeLocs_.capacity())
      includeLocs_.reserve(2 * includeLocs_.size() + 1);
    auto added = std::make_unique<Buffer>(std::move(buffer));
    buffers_.push_back(std::move(added));
  } catch (const std::bad_alloc &) {
    return 0;
  }
  if (!bufferStarts_.empty() && precedes(entry, bufferStarts_.back()))
    bufferStartsSorted_.store(false, std::memory_order_relaxed);
  bufferStarts_.push_back(entry);
  includeLocs_.push_back(includeLoc);
  // An entry that keeps the order is linked now; the sort links the rest.
  if (bufferStartsSorted_.load(std::memory_order_relaxed))
    linkEnclosing(bufferStarts_.size() - 1);
  return id;
}

bool SourceMgr::replaceBuffer(unsigned id, std::unique_ptr<TextBuffer> buffer,
                              std::size_t start, std::size_t removed,
                              std::size_t inserted) noexcept {
  if (buffer == nullptr || id == 0 || id > buffers_.size())
    return false;
  Buffer &entry = *buffers_[id - 1];
  const StringRef before = entry.buffer->text();
  const StringRef after = buffer->text();
  if (start > before.size() || removed > before.size() - start ||
      inserted > after.size() || after.size() - inserted != before.size() - removed)
    return false;
  const std::less<const char *> precede;
  const char *const oldStart = before.data();
  const char *const oldNul = before.end();
  for (SMLoc &includeLoc : includeLocs_) {
    const char *const loc = includeLoc.pointer();
    if (loc == nullptr || precede(loc, oldStart) || precede(oldNul, loc))
      continue;
    std::size_t offset = static_cast<std::size_t>(loc - oldStart);
    if (offset >= start + removed)
      offset = offset - removed + inserted;
    else if (offset > start)
      offset = start;
    includeLoc = SMLoc::fromPointer(after.data() + offset);
  }
  entry.buffer = std::move(buffer);
  entry.lineTable = {};
  entry.wideLineTable = {};
  entry.lineTableBuilt.store(false, std::memory_order_relaxed);

  // The entry takes its place in the order, and the links from there on
  // are made again: one linear pass.
  const auto found = std::find_if(bufferStarts_.begin(), bufferStarts_.end(),
                                  [id](const BufferStart &start) { return start.id == id; });
  found->start = after.data();
  found->nul = after.end();
  if (!bufferStartsSorted_.load(std::memory_order_relaxed))
    return true;
  const BufferStart moved = *found;
  std::size_t from = static_cast<std::size_t>(found - bufferStarts_.begin());
  bufferStarts_.erase(found);
  const auto place =
      std::lower_bound(bufferStarts_.begin(), bufferStarts_.end(), moved, precedes);
  from = std::min(from, static_cast<std::size_t>(place - bufferStarts_.begin()));
  // Within the capacity it had, so nothing is allocated.
  bufferStarts_.insert(place, moved);
  for (std::size_t index = from; index < bufferStarts_.size(); ++index)
    linkEnclosing(index);
  return true;
}

bool SourceMgr::replaceBuffers(unsigned first, unsigned count,
                               std::vector<AddedBuffer> added) noexcept {
  const std::size_t total = buffers_.size();
  if (first < 2 || first > total + 1 || count > total + 1 - first)
    return false;
  for (const AddedBuffer &buffer : added)
    if (buffer.first == nullptr)
      return false;
  // Every allocation comes first, so that a failed one leaves the manager
  // as it was.
  std::vector<std::unique_ptr<Buffer>> made;
  std::vector<BufferStart> starts;
  std::vector<SMLoc> locs;
  try {
    made.reserve(added.size());
    starts.reserve(added.size());
    locs.reserve(added.size());
    for (AddedBuffer &buffer : added) {
      made.push_back(std::make_unique<Buffer>(std::move(buffer.first)));
      locs.push_back(buffer.second);
    }
    buffers_.reserve(total - count + added.size());
    includeLocs_.reserve(total - count + added.size());
    bufferStarts_.reserve(total - count + added.size());
  } catch (const std::bad_alloc &) {
    return false;
  }
  const auto firstIndex = static_cast<std::ptrdiff_t>(first - 1);
  buffers_.erase(buffers_.begin() + firstIndex, buffers_.begin() + firstIndex + count);
  buffers_.insert(buffers_.begin() + firstIndex, std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
  includeLocs_.erase(includeLocs_.begin() + firstIndex, includeLocs_.begin() + firstIndex + count);
  includeLocs_.insert(includeLocs_.begin() + firstIndex, locs.begin(), locs.end());

  // The entries of the removed buffers go, those after them take their new
  // ids, and the added ones, sorted, are merged in.
  const unsigned end = first + count;
  const unsigned addedCount = static_cast<unsigned>(added.size());
  std::size_t kept = 0;
  std::size_t firstChanged = bufferStarts_.size();
  for (std::size_t index = 0; index < bufferStarts_.size(); ++index) {
    BufferStart entry = bufferStarts_[index];
    if (entry.id >= first && entry.id < end) {
      firstChanged = std::min(firstChanged, kept);
      continue;
    }
    if (entry.id >= end)
      entry.id = entry.id - count + addedCount;
    bufferStarts_[kept++] = entry;
  }
  bufferStarts_.resize(kept);
  for (unsigned i = 0; i < addedCount; ++i) {
    const StringRef text = buffers_[first - 1 + i]->buffer->text();
    starts.push_back({text.data(), text.end(), first + i, kNoEnclosing});
  }
  if (!bufferStartsSorted_.load(std::memory_order_relaxed)) {
    bufferStarts_.insert(bufferStarts_.end(), starts.begin(), starts.end());
    return true;
  }
  std::sort(starts.begin(), starts.end(), precedes);
  if (!starts.empty())
    firstChanged = std::min(
        firstChanged, static_cast<std::size_t>(
                          std::lower_bound(bufferStarts_.begin(), bufferStarts_.end(),
                                           starts.front(), precedes) -
                          bufferStarts_.begin()));
  const auto middle = static_cast<std::ptrdiff_t>(bufferStarts_.size());
  bufferStarts_.insert(bufferStarts_.end(), starts.begin(), starts.end());
  // Without memory for its scratch buffer the merge runs in place, more
  // slowly; it never throws.
  std::inplace_merge(bufferStarts_.begin(), bufferStarts_.begin() + middle, bufferStarts_.end(),
                     precedes);
  for (std::size_t index = firstChanged; index < bufferStarts_.size(); ++index)
    linkEnclosing(index);
  return true;
}

bool SourceMgr::precedes(const BufferStart &a, const BufferStart &b) noexcept {
  const std::less<const char *> before;
  if (a.start != b.start)
    return before(a.start, b.start);
  if (a.nul != b.nul)
    return before(b.nul, a.nul);
  return a.id < b.id;
}

void SourceMgr::linkEnclosing(std::size_t index) const noexcept {
  BufferStart &entry = bufferStarts_[index];
  // The candidates are the entry before this one and, in turn, the entries
  // that enclose it: an entry that ends no later than this one cannot
  // enclose it, nor can the entries between it and its own link, which end
  // no later still. An entry skipped here is passed over by every later
  // link too, so linking a whole array is linear.
  unsigned candidate =
      index == 0 ? kNoEnclosing : static_cast<unsigned>(index - 1);
  while (candidate != kNoEnclosing &&
         !std::less<const char *>()(entry.nul, bufferStarts_[candidate].nul))
    candidate = bufferStarts_[candidate].enclosing;
  entry.enclosing = candidate;
}

void SourceMgr::sortBufferStarts() const noexcept {
  std::lock_guard<std::mutex> lock(bufferStartsMutex_);
  if (bufferStartsSorted_.load(std::memory_order_relaxed))
    return;
  // The order is total (ids break ties), so that of two buffers with the
  // same bytes the one with the higher id owns them, whatever the sort
  // does; the sort allocates nothing and never throws.
  std::sort(bufferStarts_.begin(), bufferStarts_.end(), precedes);
  for (std::size_t index = 0; index < bufferStarts_.size(); ++index)
    linkEnclosing(index);
  bufferStartsSorted_.store(true, std::memory_order_release);
}

unsigned SourceMgr::FindBufferContainingLoc(SMLoc loc) const noexcept {
  const char *pointer = loc.pointer();
  if (pointer == nullptr)
    return 0;
  if (!bufferStartsSorted_.load(std::memory_order_acquire))
    sortBufferStarts();
  // The last buffer that starts at or before the location.
  auto after = std::upper_bound(
      bufferStarts_.begin(), bufferStarts_.end(), pointer,
      [](const char *at, const BufferStart &entry) {
        return std::less<const char *>()(at, entry.start);
      });
  if (after == bufferStarts_.begin())
    return 0;
  // It holds the location unless the location lies past its NUL byte; then
  // the innermost buffer enclosing it that reaches the location does.
  unsigned index = static_cast<unsigned>(std::prev(after) - bufferStarts_.begin());
  while (index != kNoEnclosing &&
         std::less<const char *>()(bufferStarts_[index].nul, pointer))
    index = bufferStarts_[index].enclosing;
  return index == kNoEnclosing ? 0 : bufferStarts_[index].id;
}

std::pair<std::uint32_t, std::uint32_t>
SourceMgr::getLineAndColumn(SMLoc loc, unsigned bufferId) const noexcept {
  if (bufferId == 0)
    bufferId = FindBufferContainingLoc(loc);
  if (bufferId == 0 || bufferId > buffers_.size())
    return {0, 0};
  const Buffer &entry = *buffers_[bufferId - 1];
  const StringRef text = entry.buffer->text();
  const char *pointer = loc.pointer();
  const std::less<const char *> before;
  if (before(pointer, text.data()) || before(text.end(), pointer))
    return {0, 0};
  const bool wide = text.size() > std::numeric_limits<std::uint32_t>::max();
  // The table is built aside and moved in whole, so a build that runs out
  // of memory leaves no half table behind and a later query tries again.
  // (An exception must not leave std::call_once, which some thread
  // libraries cannot unwind.)
  if (!entry.lineTableBuilt.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(entry.lineTableMutex);
    if (!entry.lineTableBuilt.load(std::memory_order_relaxed)) {
      try {
        if (wide)
          entry.wideLineTable = collectLineFeeds<LineTable<std::uint64_t>>(
              text, kLineFeedSampleStride);
        else
          entry.lineTable = collectLineFeeds<LineTable<std::uint32_t>>(
              text, kLineFeedSampleStride);
      } catch (const std::bad_alloc &) {
        return {0, 0};
      }
      entry.lineTableBuilt.store(true, std::memory_order_release);
    }
  }
  const auto offset = static_cast<std::uint64_t>(pointer - text.data());
  return wide ? lineAndColumnAt(entry.wideLineTable, kLineFeedSampleStride,
                                offset)
              : lineAndColumnAt(entry.lineTable, kLineFeedSampleStride, offset);
}

} // namespace trelk
