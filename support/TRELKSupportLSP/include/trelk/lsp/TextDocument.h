// trelk::lsp::TextDocument: a document as the client edits it.
//
// A language server keeps each document that the client opened as the
// client's text, its version and the text's LineIndex, and changes it by
// the content changes of each didChange notification, counted in the
// position encoding that the two agreed on. A TextDocument is that: it
// applies a didChange's changes in order, all or nothing, and updates its
// line index in place, reading again only the lines an edit touched.
#ifndef TRELK_LSP_TEXTDOCUMENT_H
#define TRELK_LSP_TEXTDOCUMENT_H

#include "trelk/ArrayRef.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/PositionEncoding.h"
#include "trelk/lsp/Protocol.h"
#include "trelk/lsp/TRELKSupportLSPExport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelk::lsp {

// Why TextDocument::apply() made none of the changes it was given.
struct ContentChangeProblem {
  enum class Kind {
    // A line or character of the change's range is negative, which no
    // client sends: the range is no place in the text.
    negativeNumber,
    // The change's range, once clamped, ends before it starts.
    endsBeforeStart,
    // Memory ran out while making the change.
    outOfMemory,
  };
  Kind kind = Kind::endsBeforeStart;
  // The change, counted from 0 in the list given to apply().
  std::size_t change = 0;

  // A phrase for a log line: "content change 2 ends before it starts",
  // "content change 1 has a negative line or character", "content change 3
  // ran out of memory" (counted from 1). Nothing throws: when the phrase
  // cannot be made, it is "out of memory".
  TRELK_SUPPORT_LSP_EXPORT std::string message() const noexcept;
};

// One open document: its text (any bytes), its version, and the LineIndex
// of its text, through which positions convert as the client counts them.
//
// Cost. A ranged change is found through the index (one conversion per
// end), replaces its bytes in place (a memmove of the bytes after it, and
// now and then, when the text outgrows its storage, a copy into storage
// half as big again) and updates the index: the lines from the one of the
// change's start (or the one before, when a lone "\r" ends that) through
// the one of its end are read again, together
// with the replacement (O(those lines + replacement)), and the lines after
// them shift: O(lines / 64) while the number of lines stays (the line
// starts shift a block of 64 at a time), O(lines after), 4 bytes each,
// when it changes. A whole-text change copies the text
// and builds a new index (O(text)); so does every ranged change of a text
// of 4 GiB or more. Several ranged changes in one call are made through a
// gap in the text's storage, with room for all they insert, that moves
// from one change to the next: each costs the distance from the one
// before instead of a memmove of the bytes after it, so changes in text
// order cost one pass over the text in all. A call of several changes also
// copies the index once (O(lines)), so that a failure can put it back.
//
// Failure. apply() makes all of its changes or none: a malformed change
// (see ContentChangeProblem) or a failed allocation leaves the document as
// it was, text, index and version, and says why. Nothing throws; the only
// other failure is the construction's, below.
//
// Views. text() and lineIndex() are views into the document: any apply()
// (one that fails too, since making room may move the text), a move from
// the document and its destruction end them (a StringRef, an SMLoc or a TextBuffer made over the text, and the
// text's address that the index compares SMLocs with). A copy of the text
// or of the index outlives the document; a copied index describes the text
// as it was.
//
// Threads. A TextDocument is a plain value with no lock: const members may
// run on several threads at once, apply() and setVersion() only while no
// other member runs on the same document. The library starts no thread.
class TextDocument {
public:
  // The empty text at version 0. Allocates nothing.
  TextDocument() noexcept = default;
  // `text` (taken over, not copied) at `version`. Nothing throws: when the
  // index cannot be built, the document keeps the text but its index
  // describes the empty text, and outOfMemory() says so; the next apply()
  // builds it first.
  TRELK_SUPPORT_LSP_EXPORT TextDocument(std::string text,
                                        std::int64_t version) noexcept;
  TextDocument(TextDocument &&) noexcept = default;
  TextDocument &operator=(TextDocument &&) noexcept = default;
  // Copying a whole document is never done by accident; copy text() and
  // lineIndex() where a snapshot is wanted.
  TextDocument(const TextDocument &) = delete;
  TextDocument &operator=(const TextDocument &) = delete;

  // The text, valid until the document next changes (see Views above).
  StringRef text() const noexcept { return text_; }
  std::int64_t version() const noexcept { return version_; }
  void setVersion(std::int64_t version) noexcept { version_ = version; }
  // The index of text(), valid until the document next changes.
  const LineIndex &lineIndex() const noexcept { return index_; }
  // Whether the index could not be built, so that it describes the empty
  // text rather than text(). A server treats such a document as one it
  // cannot serve until an apply() succeeds.
  bool outOfMemory() const noexcept { return index_.outOfMemory(); }

  // The byte offset in text() of the client's `position`, clamped as
  // LineIndex::offset() clamps. O(1) on an ASCII line, O(log runs) on a
  // line that is not all ASCII.
  std::size_t offset(Position position, PositionEncoding encoding) const noexcept {
    return index_.offset(position, encoding);
  }
  // The client's position of the byte at `offset`, as LineIndex::position()
  // gives it. O(log lines).
  Position position(std::size_t offset, PositionEncoding encoding) const noexcept {
    return index_.position(offset, encoding);
  }

  // Makes `changes` in order, each counted by the client in `encoding` in
  // the text that the changes before it made: a change without a range
  // replaces the whole text; one with a range replaces the bytes between
  // its two ends, each clamped as offset() clamps (a character past its
  // line's end is the line's end, a line past the last is the text's end).
  // All or nothing: the first change that is malformed (a negative line
  // or character; an end that, clamped, lies before the start) or that
  // runs out of memory makes the document as it was, and comes back; else
  // nothing does. The version stays as it is either way (see
  // setVersion()). `changes` is only read during the call, and may not
  // point into text().
  TRELK_SUPPORT_LSP_EXPORT std::optional<ContentChangeProblem>
  apply(ArrayRef<TextDocumentContentChangeEvent> changes,
        PositionEncoding encoding) noexcept;

private:
  // Makes one change, or none and says why. With `undo`, records there how
  // to undo it (room for the record is reserved); with `gap`, makes it
  // through the gap in the text's storage (and then `undo` is given).
  struct Undo;
  class GapText;
  std::optional<ContentChangeProblem>
  applyOne(const TextDocumentContentChangeEvent &change, std::size_t number,
           PositionEncoding encoding, std::vector<Undo> *undo,
           GapText *gap) noexcept;

  std::string text_;
  std::int64_t version_ = 0;
  LineIndex index_;
};

} // namespace trelk::lsp

#endif // TRELK_LSP_TEXTDOCUMENT_H
