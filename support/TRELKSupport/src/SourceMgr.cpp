#include "trelk/SourceMgr.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace trelk {
namespace {

std::uint32_t saturate32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(
      value, std::numeric_limits<std::uint32_t>::max()));
}

template <typename Offset>
void collectLineFeeds(StringRef text, std::vector<Offset> &lineFeeds) {
  const char *start = text.data();
  const char *end = text.end();
  for (const char *p = start; p != end;) {
    const void *hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr)
      break;
    const char *lineFeed = static_cast<const char *>(hit);
    lineFeeds.push_back(static_cast<Offset>(lineFeed - start));
    p = lineFeed + 1;
  }
}

template <typename Offset>
std::pair<std::uint32_t, std::uint32_t>
lineAndColumnAt(const std::vector<Offset> &lineFeeds, std::uint64_t offset) {
  // The line feeds before `offset` are the lines above it.
  auto above = std::lower_bound(lineFeeds.begin(), lineFeeds.end(), offset);
  std::uint64_t linesAbove = static_cast<std::uint64_t>(above - lineFeeds.begin());
  std::uint64_t lineStart =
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
                              SMLoc includeLoc) {
  const StringRef text = buffer->text();
  buffers_.emplace_back(std::move(buffer), includeLoc);
  const auto id = static_cast<unsigned>(buffers_.size());
  if (!bufferStarts_.empty() &&
      std::less<const char *>()(text.data(), bufferStarts_.back().start))
    bufferStartsSorted_.store(false, std::memory_order_relaxed);
  bufferStarts_.push_back({text.data(), text.end(), id});
  return id;
}

void SourceMgr::sortBufferStarts() const {
  std::lock_guard<std::mutex> lock(bufferStartsMutex_);
  if (bufferStartsSorted_.load(std::memory_order_relaxed))
    return;
  // Stable, so that which of two buffers starting at one address owns it
  // does not depend on the sort.
  std::stable_sort(bufferStarts_.begin(), bufferStarts_.end(),
                   [](const BufferStart &a, const BufferStart &b) {
                     return std::less<const char *>()(a.start, b.start);
                   });
  bufferStartsSorted_.store(true, std::memory_order_release);
}

unsigned SourceMgr::FindBufferContainingLoc(SMLoc loc) const {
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
  const BufferStart &entry = *std::prev(after);
  // The NUL byte after the text belongs to the buffer.
  return std::less_equal<const char *>()(pointer, entry.nul) ? entry.id : 0;
}

std::pair<std::uint32_t, std::uint32_t>
SourceMgr::getLineAndColumn(SMLoc loc, unsigned bufferId) const {
  if (bufferId == 0)
    bufferId = FindBufferContainingLoc(loc);
  if (bufferId == 0 || bufferId > buffers_.size())
    return {0, 0};
  const Buffer &entry = buffers_[bufferId - 1];
  const StringRef text = entry.buffer->text();
  const char *pointer = loc.pointer();
  if (pointer < text.data() || pointer > text.end())
    return {0, 0};
  const bool wide = text.size() > std::numeric_limits<std::uint32_t>::max();
  std::call_once(entry.lineTableOnce, [&] {
    if (wide)
      collectLineFeeds(text, entry.wideLineFeeds);
    else
      collectLineFeeds(text, entry.lineFeeds);
  });
  const auto offset = static_cast<std::uint64_t>(pointer - text.data());
  return wide ? lineAndColumnAt(entry.wideLineFeeds, offset)
              : lineAndColumnAt(entry.lineFeeds, offset);
}

} // namespace trelk
