// trelk::SourceMgr: the text buffers of one parse, with locations into them.
//
// A parser adds the main file first (it becomes buffer 1) and then every
// file that it includes, each with the location of the directive that
// brought it in. Ids count from 1 in order of addition; 0 means no buffer.
//
// Queries are cheap however large the manager grows: finding a location's
// buffer is a binary search in a sorted array of the buffers' addresses, and a
// location's line is a binary search in a table of line starts that each
// buffer builds once, on its first line query. All const operations may run
// on several threads at once; addBuffer needs exclusive access.
#ifndef TRELK_SOURCEMGR_H
#define TRELK_SOURCEMGR_H

#include "trelk/StringRef.h"
#include "trelk/TRELKSupportExport.h"
#include "trelk/TextBuffer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace trelk {

// A location: the address of one byte of a buffer's text, or null.
class SMLoc {
public:
  constexpr SMLoc() noexcept = default;
  static constexpr SMLoc fromPointer(const char *pointer) noexcept {
    SMLoc loc;
    loc.pointer_ = pointer;
    return loc;
  }
  constexpr const char *pointer() const noexcept { return pointer_; }
  constexpr bool isValid() const noexcept { return pointer_ != nullptr; }

  friend bool operator==(SMLoc a, SMLoc b) noexcept {
    return a.pointer_ == b.pointer_;
  }
  friend bool operator!=(SMLoc a, SMLoc b) noexcept {
    return a.pointer_ != b.pointer_;
  }

private:
  const char *pointer_ = nullptr;
};

// Two locations, start then end. Ranges made by this project are half-open:
// `end` is one past the last byte covered.
struct SMRange {
  SMLoc start;
  SMLoc end;

  constexpr SMRange() noexcept = default;
  constexpr SMRange(SMLoc start, SMLoc end) noexcept : start(start), end(end) {}
  constexpr bool isValid() const noexcept { return start.isValid(); }
};

// One message about a place in a named text, as a parser reports it.
struct SMDiagnostic {
  enum class Kind { error, warning, note };

  std::string bufferName;
  // Counted from 1; 0 when unknown. Lines count as the diagnostic's maker
  // counts them, which may not be as the source manager does (lines ended
  // by "\n" only) nor as a client does ("\n", "\r\n" and a lone "\r"):
  // yaml::Input's lines end at LF, CR LF, a lone CR, NEL, LS and PS.
  unsigned line = 0;
  unsigned column = 0; // in bytes, counted from 1; 0 when unknown
  Kind kind = Kind::error;
  std::string message;
  // The same place as a byte offset into the buffer's text (from its first
  // byte, a byte order mark included), when known: the one form that every
  // count of lines agrees on, which trelk::lsp::LineIndex::position turns
  // into a client's position.
  std::optional<std::size_t> offset;

  // "name:line:column: error: message", the form compilers print.
  TRELK_SUPPORT_EXPORT std::string str() const;
};

// Exported member by member, so that its private helpers stay out of the
// library's interface.
class SourceMgr {
public:
  TRELK_SUPPORT_EXPORT SourceMgr();
  TRELK_SUPPORT_EXPORT ~SourceMgr();
  SourceMgr(const SourceMgr &) = delete;
  SourceMgr &operator=(const SourceMgr &) = delete;

  // Takes ownership of `buffer` and returns its id; a null `buffer` gives 0.
  // `includeLoc` is the
  // location, in an earlier buffer, of the directive that included this one
  // (for the include directives of this project's users, just past the
  // closing quote of the file name), or null for a buffer that was not
  // included. Buffers may share bytes (one may lie inside another, say);
  // FindBufferContainingLoc says which of them then holds a location.
  // Nothing throws: a failed allocation gives 0, frees `buffer` and leaves
  // the manager as it was.
  TRELK_SUPPORT_EXPORT unsigned addBuffer(std::unique_ptr<TextBuffer> buffer,
                                          SMLoc includeLoc) noexcept;

  // Puts `buffer` in place of buffer `id`'s (the id stays), for a text
  // that is the old one with its `removed` bytes from `start` replaced by
  // `inserted` others, as an editor's change makes it. Every include
  // location that lies in the old text (its NUL byte included) moves with
  // its byte: one before `start` keeps its offset, one at or past the
  // replaced bytes moves by `inserted - removed`, one inside them goes to
  // `start`; the buffer's line table is built again on its next line
  // query. The new text may lie anywhere, the old one's bytes too (the old
  // buffer is freed here, after its last use). Returns false, frees
  // `buffer` and leaves the manager as it was when `id` names no buffer,
  // `buffer` is null or the change does not fit the two texts. Needs
  // exclusive access, as addBuffer does; linear in the number of buffers
  // (no sort), whatever the texts' sizes. Nothing throws.
  TRELK_SUPPORT_EXPORT bool replaceBuffer(unsigned id, std::unique_ptr<TextBuffer> buffer,
                                          std::size_t start, std::size_t removed,
                                          std::size_t inserted) noexcept;

  // A buffer to add, with its include location (see addBuffer).
  using AddedBuffer = std::pair<std::unique_ptr<TextBuffer>, SMLoc>;

  // Puts the buffers of `added`, in order, in place of the `count` buffers
  // from id `first` (2 or more: buffer 1 stays); the ids of the buffers
  // after them move by added.size() - count, and the removed ones are
  // freed. The caller sees to it that no include location of a buffer that
  // stays lies in a removed one. Returns false, frees `added` and leaves
  // the manager as it was when [first, first + count) is not within
  // [2, bufferCount() + 1), a buffer of `added` is null or memory runs out.
  // Needs exclusive access, as addBuffer does. Linear in the number of
  // buffers (no sort of those that stay), plus O(k log k) for the k added.
  // Nothing throws.
  TRELK_SUPPORT_EXPORT bool replaceBuffers(unsigned first, unsigned count,
                                           std::vector<AddedBuffer> added) noexcept;

  unsigned bufferCount() const noexcept {
    return static_cast<unsigned>(buffers_.size());
  }
  // Requires 1 <= id <= bufferCount(). Valid as long as the manager is.
  const TextBuffer &buffer(unsigned id) const noexcept {
    return *buffers_[id - 1]->buffer;
  }
  // The include location of buffer `id`; null for a buffer that was not
  // included and for an id that names no buffer.
  SMLoc includedFrom(unsigned id) const noexcept {
    return id >= 1 && id <= includeLocs_.size() ? includeLocs_[id - 1]
                                            : SMLoc();
  }

  // The id of the buffer whose text holds `loc`, or 0 if none does (a null
  // location included). The NUL byte after a text counts as inside its
  // buffer, so a parser's end-of-file location has a buffer too. Where
  // buffers share bytes, the location belongs to the innermost buffer that
  // holds it: the one whose text starts last at or before it, then the
  // shorter one, then the one added later. So a location inside an
  // enclosing buffer but past the end of a buffer nested in it is the
  // enclosing buffer's. Logarithmic in the number of buffers, plus one step
  // per level of nesting around the location. Allocates nothing and never
  // throws.
  TRELK_SUPPORT_EXPORT unsigned FindBufferContainingLoc(SMLoc loc) const noexcept;

  // The line and column of `loc`, both counted from 1; lines end at "\n"
  // only (the source manager's count, not a client's, which also ends a
  // line at a lone "\r": trelk::lsp::LineIndex converts), and the column
  // counts bytes. With `bufferId` 0 the manager finds the buffer itself. Gives
  // (0, 0) when `loc` lies in no buffer or not in buffer `bufferId`.
  // Numbers past 2^32 - 1 saturate. Nothing throws: a failed allocation
  // (of the buffer's line table, on its first line query) gives (0, 0), and
  // a later query tries again.
  TRELK_SUPPORT_EXPORT std::pair<std::uint32_t, std::uint32_t>
  getLineAndColumn(SMLoc loc, unsigned bufferId = 0) const noexcept;

private:
  // The sorted offsets of a text's line feeds, and every
  // kLineFeedSampleStride-th of them in an array small enough to stay in the
  // caches: a search there first leaves one short run of the full array to
  // search, where a search of millions of offsets would miss the caches at
  // each of its last steps.
  static constexpr std::size_t kLineFeedSampleStride = 64;
  template <typename Offset> struct LineTable {
    std::vector<Offset> lineFeeds;
    std::vector<Offset> samples; // lineFeeds[k * stride + stride - 1]
  };

  struct Buffer {
    explicit Buffer(std::unique_ptr<TextBuffer> buffer) noexcept : buffer(std::move(buffer)) {}
    std::unique_ptr<TextBuffer> buffer;
    // The offsets of the text's line feeds, built on the first line query
    // that has the memory for them. Texts of 4 GiB or more use the wide
    // table.
    mutable std::atomic<bool> lineTableBuilt{false};
    mutable std::mutex lineTableMutex;
    mutable LineTable<std::uint32_t> lineTable;
    mutable LineTable<std::uint64_t> wideLineTable;
  };

  // Each entry (and its mutex) on the heap, so that it never moves while
  // buffers come and go around it.
  std::vector<std::unique_ptr<Buffer>> buffers_;
  // Each buffer's include location, apart from the buffers so that a
  // replaceBuffer reads them in one short pass.
  std::vector<SMLoc> includeLocs_;
  static constexpr unsigned kNoEnclosing = ~0u;
  struct BufferStart {
    const char *start;
    const char *nul; // the NUL byte after the text, the buffer's last place
    unsigned id;
    // The index in bufferStarts_ of the nearest entry before this one whose
    // last place lies past this one's, or kNoEnclosing. Following these
    // links from an entry visits every buffer that encloses it, innermost
    // first; buffers that share no bytes have none.
    unsigned enclosing;
  };
  // Whether `a` comes before `b` in bufferStarts_: by start, and of two
  // buffers that start together the longer first, so that the nested one
  // is found first; of two with the same bytes, the lower id first, so
  // that the one with the higher id (added later) owns them.
  static bool precedes(const BufferStart &a, const BufferStart &b) noexcept;
  // Sets bufferStarts_[index].enclosing from the entries before it, which
  // must be in order and linked.
  void linkEnclosing(std::size_t index) const noexcept;
  // Sorts and links bufferStarts_ on the first query after an addBuffer
  // that broke its order; safe against concurrent queries.
  void sortBufferStarts() const noexcept;

  // Each buffer's first and last place with its id, kept in one array so
  // that the search for a location's buffer stays in cache and never reads
  // the buffer itself. Buffers mostly arrive in
  // address order; one that does not leaves the array for the next query to
  // sort, so adding stays O(1) (amortised, where buffers nest) and a query
  // sorts at most once per batch.
  mutable std::vector<BufferStart> bufferStarts_;
  mutable std::atomic<bool> bufferStartsSorted_{true};
  mutable std::mutex bufferStartsMutex_;
};

} // namespace trelk

#endif // TRELK_SOURCEMGR_H
