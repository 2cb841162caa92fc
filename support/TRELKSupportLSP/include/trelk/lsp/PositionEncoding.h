// trelk::lsp::PositionEncoding and LineIndex: positions as a client counts
// them.
//
// The library and its source manager count a column in bytes and end lines
// at line feeds only. A client counts a position's `character` in the
// encoding that it negotiated with the server (UTF-16 unless both agree on
// another) and ends lines at "\n", "\r\n" and a lone "\r". A LineIndex,
// built once over a text, converts between byte offsets, the source
// manager's positions and the client's positions.
//
// Text that is not UTF-8 converts as a client decodes it: each maximal
// ill-formed subsequence (the longest start of a well-formed sequence, or
// else one byte) stands for one U+FFFD, which is 1 unit in UTF-16 and
// UTF-32 and 3 in UTF-8. So "a\xFF" + "b" is 3 UTF-16 units long,
// "a\xE6\x97" + "b" 3, "a\xC0\x80" + "b" 4 and "a\xED\xA0\x80" + "b" 5;
// in valid UTF-8 text a UTF-8 `character` is a byte column.
#ifndef TRELK_LSP_POSITIONENCODING_H
#define TRELK_LSP_POSITIONENCODING_H

#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/Protocol.h"
#include "trelk/lsp/TRELKSupportLSPExport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace trelk::lsp {

// The unit in which a position's `character` counts: UTF-8 code units
// (bytes), UTF-16 code units (the protocol's default) or code points.
enum class PositionEncoding { utf8, utf16, utf32 };

// The protocol's name of `encoding`: "utf-8", "utf-16" or "utf-32". The
// view points to static storage.
TRELK_SUPPORT_LSP_EXPORT StringRef
positionEncodingName(PositionEncoding encoding) noexcept;

// The encoding that the protocol names `name` (exactly "utf-8", "utf-16"
// or "utf-32", case included); absent for any other name.
TRELK_SUPPORT_LSP_EXPORT std::optional<PositionEncoding>
positionEncodingFromName(StringRef name) noexcept;

// The lines of one text, and where its characters that are not ASCII lie.
//
// Building reads the text once, a word at a time; it keeps one offset per
// line, a bit per line for "\r\n" endings and one more for lines that are
// not all ASCII, a note per line that follows a lone "\r", and for lines
// that are not all ASCII one record per run of alike characters (the same
// byte length, all valid or all ill-formed). All-ASCII lines cost little
// beyond their offset (4 bytes); the pass costs about 1.5 times a memchr
// count of the line feeds on ASCII text (docs/PERFORMANCE.md). An offset
// to a position is a binary search over the lines (O(log lines)), a
// position to an offset a look-up of its line; then, on a line that is
// not all ASCII, a binary search over that line's runs (O(log runs)).
//
// The index copies what it needs and keeps no view of the text's bytes:
// it stays valid (and describes the text it was built over) after the text
// changes or goes away. It remembers the text's address only to turn an
// SMLoc into an offset. A changed text needs a new index, or the update in
// place that a TextDocument makes of its own. Testing whether a line is
// all ASCII is one bit, and finding the runs of one that is not a
// constant-time count, so conversions on ASCII lines cost the same however
// many other lines are not ASCII. An index is a
// plain value: copy, move and assign freely; const members may run on
// several threads at once. Nothing throws: an index whose building or
// copying fails to allocate describes the empty text instead, and says so
// by outOfMemory().
//
// Terms used below:
//  - a line is a protocol line, ended by "\n", "\r\n" or a lone "\r"; its
//    end is the offset of its terminator (or of the text's end), so a
//    position never points between the "\r" and the "\n" of "\r\n";
//  - a byte position is a Position as the source manager and the library's
//    ranges (SourceMgrInclude::range) count it: zero-based, lines ended by
//    "\n" only, characters counted in bytes.
// (The YAML reader's diagnostics count lines a third way, also ended by NEL,
// LS and PS; they carry a byte offset, which position() converts.)
// Numbers that a Position cannot hold (past 2^31 - 1) saturate. Within one
// line, columns are exact for the first 2^32 - 1 bytes and units.
class LineIndex {
public:
  // The index of the empty text: one line, empty. Allocates nothing.
  LineIndex() noexcept = default;
  // The index of `text`, which may hold any bytes, NUL bytes included.
  // Nothing throws: a failed allocation gives the index of the empty text,
  // with outOfMemory() set.
  TRELK_SUPPORT_LSP_EXPORT explicit LineIndex(StringRef text) noexcept;
  // Nothing throws: a failed allocation gives the index of the empty text,
  // with outOfMemory() set (in the target of an assignment too).
  TRELK_SUPPORT_LSP_EXPORT LineIndex(const LineIndex &other) noexcept;
  TRELK_SUPPORT_LSP_EXPORT LineIndex &operator=(const LineIndex &other) noexcept;
  LineIndex(LineIndex &&) noexcept = default;
  LineIndex &operator=(LineIndex &&) noexcept = default;

  // Whether building (or copying) this index ran out of memory, so that it
  // describes the empty text rather than the text it was given. A server
  // that sees it treats the document as one it cannot serve.
  bool outOfMemory() const noexcept { return outOfMemory_; }
  // The size in bytes of the text that the index was built over.
  std::size_t textSize() const noexcept { return textSize_; }
  // The number of lines, at least 1 ("a\n" has 2: "a" and an empty one).
  std::size_t lineCount() const noexcept {
    return lineStarts_.empty() ? 1 : lineStarts_.size();
  }

  // The position of the byte at `offset`. An offset inside a character of
  // several bytes (or a UTF-16 character of two units) gives the position
  // of that character's start; an offset inside a line terminator gives
  // the line's end; an offset past the text gives the end of the text.
  TRELK_SUPPORT_LSP_EXPORT Position
  position(std::size_t offset, PositionEncoding encoding) const noexcept;

  // The position of `loc`, which must point into the text the index was
  // built over or just past its end (where a TextBuffer has its NUL byte).
  // Absent for a null location and for one outside that text.
  TRELK_SUPPORT_LSP_EXPORT std::optional<Position>
  position(SMLoc loc, PositionEncoding encoding) const noexcept;

  // The range of `range`'s two locations, as position(SMLoc) gives them;
  // absent when either is. The null range gives nothing either.
  TRELK_SUPPORT_LSP_EXPORT std::optional<Range>
  range(SMRange range, PositionEncoding encoding) const noexcept;

  // The byte offset of `position`, clamped as the protocol says: a
  // `character` past the line's end means the line's end, a line past the
  // last line means the end of the text, and a `character` inside a
  // character (the second unit of a UTF-16 surrogate pair, the inner bytes
  // of a UTF-8 sequence, the units of a U+FFFD after the first) means that
  // character's start. A negative line means offset 0, whatever the
  // character (as a line past the last means the text's end, whatever the
  // character); a negative character counts as 0. The result is always a
  // character start, a line end, or the text's size. O(1) on an ASCII
  // line, O(log runs) on one that is not.
  TRELK_SUPPORT_LSP_EXPORT std::size_t
  offset(Position position, PositionEncoding encoding) const noexcept;

  // The byte offset of the byte position `bytePosition`: its line's start
  // plus its character, clamped to that line's line feed (or the text's
  // end). A line past the last gives the end of the text, a negative line
  // offset 0 (whatever the character); a negative character counts as 0.
  TRELK_SUPPORT_LSP_EXPORT std::size_t
  byteOffset(Position bytePosition) const noexcept;

  // The byte position of `offset`; an offset past the text gives the end
  // of the text.
  TRELK_SUPPORT_LSP_EXPORT Position
  bytePosition(std::size_t offset) const noexcept;

  // A library position or range (byte positions) in `encoding`, and back.
  // Each end converts through its byte offset as position() and offset()
  // do, so a location after a lone "\r" lands on the client's next line,
  // and an end inside a character or a "\r\n" moves to its start.
  // These conversions allocate nothing and never throw.
  TRELK_SUPPORT_LSP_EXPORT Position
  fromBytePosition(Position bytePosition,
                   PositionEncoding encoding) const noexcept;
  TRELK_SUPPORT_LSP_EXPORT Range
  fromByteRange(const Range &byteRange, PositionEncoding encoding) const noexcept;
  TRELK_SUPPORT_LSP_EXPORT Position
  toBytePosition(Position position, PositionEncoding encoding) const noexcept;
  TRELK_SUPPORT_LSP_EXPORT Range
  toByteRange(const Range &range, PositionEncoding encoding) const noexcept;

private:
  // One run of alike characters on a line that is not all ASCII: `count`
  // characters of `length` bytes each, from byte column `column`; each a
  // valid character, or each a maximal ill-formed subsequence standing for
  // U+FFFD. The columns in the three encodings are of its first character.
  struct WideRun {
    std::uint32_t column;
    std::uint32_t utf8Column;
    std::uint32_t utf16Column;
    std::uint32_t utf32Column;
    std::uint16_t count;
    std::uint8_t length;
    bool replacement;
  };
  // The body of LineIndex(text); throws std::bad_alloc.
  void build(StringRef text);
  void startLine(std::size_t start);
  void addWideCharacter(std::size_t offset, unsigned length, bool replacement);
  // The offset of the line's first byte.
  std::size_t lineStart(std::size_t line) const noexcept;
  // The number of lines that start before `chunk` * 4 GiB.
  std::size_t linesBeforeChunk(std::uint64_t chunk) const noexcept;
  // The line that holds `offset` (at most textSize()).
  std::size_t lineContaining(std::size_t offset) const noexcept;
  // The offset of the line's terminator, or the text's size for the last.
  std::size_t lineEnd(std::size_t line) const noexcept;
  // The runs of `line`, none for a line that is all ASCII.
  std::pair<const WideRun *, const WideRun *>
  runsOfLine(std::size_t line) const noexcept;
  // The number of lines before `line` that are not all ASCII.
  std::size_t wideLinesBefore(std::size_t line) const noexcept;
  // Sets up the count of wide lines before each word of wideLineBits_,
  // words [firstWord, endWord).
  void countWideLines(std::size_t firstWord, std::size_t endWord) noexcept;
  // The shift that the entries of block `block` of lineStarts_ add.
  std::uint32_t blockShift(std::size_t block) const noexcept {
    return block < blockShifts_.size() ? blockShifts_[block] : 0;
  }
  static constexpr std::size_t kBlockLines = 64;

  // For TextDocument: makes this index, of a text below 4 GiB (as is the
  // text after the change), the index of that text with the bytes [start,
  // end) replaced by `replacement`, where `start` and `end` are what
  // offset() gives (never between a "\r" and its "\n"). `head` holds the
  // text's bytes up to `start`, `tail` those from `end` on (they need not
  // be adjacent). Only the lines the change touches are read again; the
  // lines after them shift. Throws std::bad_alloc, and then before changing
  // anything. The index then remembers the old text's address; the caller
  // sets the new one with rebase().
  void replace(StringRef head, StringRef tail, std::size_t start,
               std::size_t end, StringRef replacement);
  // Makes lines [first, last] those of `region` (its first `regionLines`),
  // an index of the bytes that stand in their place, and the text's size
  // `newSize`. Throws std::bad_alloc, and then before changing anything.
  void replaceLines(std::size_t first, std::size_t last,
                    const LineIndex &region, std::size_t regionLines,
                    std::size_t newSize);
  void rebase(const char *textStart) noexcept { textStart_ = textStart; }
  friend class TextDocument;
  // The line where the byte line `byteLine` (one that exists) starts.
  std::size_t byteLineToLine(std::size_t byteLine) const noexcept;

  const char *textStart_ = nullptr;
  std::size_t textSize_ = 0;
  // The low 32 bits of each line's first offset; the first is 0, and a
  // default index, which allocates nothing, leaves the table empty. For a
  // text of 4 GiB or more, entry k - 1 of linesBeforeChunk_ counts the
  // lines that start before k * 4 GiB, which gives the high bits.
  std::vector<std::uint32_t> lineStarts_;
  std::vector<std::size_t> linesBeforeChunk_;
  // Only in an index updated in place (a text below 4 GiB): per block of
  // kBlockLines lines, a number that its entries in lineStarts_ add (modulo
  // 2^32), so that an edit shifts the lines after it a block at a time.
  std::vector<std::uint32_t> blockShifts_;
  // Bit `line` is set where that line ends with "\r\n".
  std::vector<std::uint64_t> crlfEndings_;
  // The lines that follow a lone "\r", in increasing order.
  std::vector<std::size_t> linesAfterLoneCR_;
  // Bit `line` is set where that line is not all ASCII; entry k of
  // wideLinesBefore_ counts such lines before line 64 k (one entry per word
  // of the bits), so that finding a line's runs is a constant-time rank,
  // and an ASCII line costs one bit test.
  std::vector<std::uint64_t> wideLineBits_;
  std::vector<std::size_t> wideLinesBefore_;
  // For each line that is not all ASCII, in order, its first run; its runs
  // reach up to the next one's first run (or the end of the runs).
  std::vector<std::size_t> wideFirstRun_;
  std::vector<WideRun> wideRuns_;
  bool outOfMemory_ = false;
};

} // namespace trelk::lsp

#endif // TRELK_LSP_POSITIONENCODING_H
