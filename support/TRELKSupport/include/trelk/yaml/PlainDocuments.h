// trelk::yaml::readPlainDocuments: a reader of the plain form of a YAML
// document stream, for loaders that want to skip the general reader when
// they can.
//
// The plain form is the shape nearly every generated database file has:
//  - an optional UTF-8 byte order mark as the text's first bytes;
//  - lines that end in LF or CR LF (the last one may end the text instead),
//    holding printable ASCII and valid UTF-8 characters other than NEL, the
//    line and paragraph separators and the byte order mark, and no tab or
//    other control character;
//  - empty lines, lines of spaces and lines that start with '#';
//  - "---" and "..." markers at column 0, followed by nothing but spaces and
//    a comment after a space; after "..." only "---" may start a document;
//  - documents that are block mappings at column 0 of at most
//    kMaxPlainDocumentKeys distinct keys, one pair per line: a key written
//    plain, 'single-quoted' without '' or "double-quoted" without escapes,
//    directly followed by ':', then after a space a value written the same
//    ways (a double-quoted one may hold escapes, which are decoded as
//    libyaml decodes them: a backslash and one of
//    0 a b t n v f r e space " / \ N _ L P, or x, u or U and 2, 4 or 8 hex
//    digits naming no surrogate and nothing past U+10FFFF), or nothing; a
//    plain key or value starts with none of the
//    characters - ? : , [ ] { } # & * ! | > ' " % @ ` and holds no ": ",
//    no ':' at its end and no " #" (which starts a comment after a value);
//    a key is at most kMaxPlainKeyBytes bytes long including its quotes;
//    the value of a key not asked for may also be a flow collection (see
//    below) that closes on its line or goes on on lines that each start
//    with a space, or, when nothing follows its ':', a block collection: a
//    sequence, lines "- ITEM" all at column 0 or all indented by the same
//    spaces, or a mapping, lines "KEY: ITEM" all indented by the same
//    spaces, each KEY written as a pair's key is and each ITEM a value
//    written as a pair's is, a plain one that starts with a '-' followed
//    by none of : , [ ] { } # ' " and no space (as in "- -O2"), or a flow
//    collection on its line, and not empty;
//  - or documents that are flow mappings, as JSON writers and YAML's flow
//    style write them: after "--- " or at column 0 of a document's first
//    line, of at most
//    kMaxPlainDocumentKeys distinct keys, each key and value quoted as
//    above, or plain, holding none of : , [ ] { } # ' " and starting with
//    none of the characters above; a key directly followed by ':', then
//    after a space (any spaces after a quoted key) its value on the same
//    line, a plain value followed on its line by ',' or the '}'; pairs
//    separated by ',', with spaces between any of these, line breaks before
//    a key, a ',' or the '}', comments after a space, and after the '}'
//    nothing but spaces and a comment;
//  - as the value of a key not asked for, in either kind of mapping, a flow
//    collection such as a writer gives a file's flags, ["-O2", "-g"] or
//    [-O2, -g], or its options, {"o": 2, "defines": ["A"]}: a sequence,
//    '[', items, ',' between them, then ']', or a mapping, '{', pairs of a
//    key directly followed by ':' (then a space, after a plain key) and a
//    value on the key's line, ',' between them, then '}'; an empty one, []
//    or {}, too. Keys, items and values are written as a flow mapping's
//    values are, a plain item or value may also start with a '-' followed
//    by none of : , [ ] { } # ' " and no space, and an item or a value may
//    be such a collection in turn, at most kMaxPlainValueNesting open at
//    once. It may break before any of these but a pair's value, with
//    comments after a space, as a flow mapping does. Its contents are
//    checked and dropped, as the general reader drops them.
// Within it, every text reads exactly as trelk::yaml::Input reads it, key
// for key and value for value, without an error. Anything outside it,
// anywhere in the text, makes the whole text refused: the caller then reads
// it with Input, whose results and diagnostics are the reference.
#ifndef TRELK_YAML_PLAINDOCUMENTS_H
#define TRELK_YAML_PLAINDOCUMENTS_H

#include "trelk/ArrayRef.h"
#include "trelk/StringRef.h"
#include "trelk/TRELKSupportExport.h"
#include "trelk/yaml/Place.h"

#include <cstddef>

namespace trelk::yaml {

inline constexpr std::size_t kMaxPlainDocumentKeys = 16;
inline constexpr std::size_t kMaxPlainKeyBytes = 1000;
// The most keys a caller may ask for.
inline constexpr std::size_t kMaxPlainRequestedKeys = 8;
// The most flow collections open at once in the value of a key not asked
// for: deeper than writers nest a file's options, and far below the
// general reader's bound.
inline constexpr std::size_t kMaxPlainValueNesting = 8;

// Where a text that readPlainDocuments refuses stops being in the plain
// form, as a whole document. The text from the reading's start up to
// `end.offset` is in the plain form, ends in a line break (unless it is
// empty) and holds `documents` documents (a readPlainDocuments of the text
// cut at `end.offset`, from the same start, visits them); `end` is the
// place of the start of the line of the "---" marker that opens the first
// document refused (or the reading's start, with no document before it),
// where Input(buffer, end) goes on reading as Input reads the whole text.
struct PlainPrefix {
  std::size_t documents;
  Place end;
};

// Receives one document: `values[i]` is the value of the caller's `keys[i]`,
// a view into the text, valid as long as the text is, or, for a value with
// escapes, into the reader's decoding of it, valid until the reader calls
// its PlainReleaseVisitor (see each reader below); `places[i]` is where
// that value stands in the text, its quotes included, exactly as
// Input::findValue places it.
using PlainDocumentVisitor = void (*)(ArrayRef<StringRef> values,
                                      ArrayRef<PlaceRange> places,
                                      void *context);

// Receives the number of documents a PlainDocumentVisitor is about to
// receive.
using PlainDocumentCountVisitor = void (*)(std::size_t documents,
                                           void *context);

// Told that the views of every document visited so far are about to become
// invalid.
using PlainReleaseVisitor = void (*)(void *context);

// When the whole of `text` lies in the plain form and every document that
// holds a key holds each of `keys` (other keys are allowed and ignored),
// calls `count(documents, context)` once when it is set, then
// `visit(values, places, context)` once per such document, in file order,
// and returns true; documents without any key are skipped, as Input skips
// them. Otherwise returns false having called nothing; more than
// kMaxPlainRequestedKeys keys are refused the same way. The text is read
// twice, first to decide (and count), and is only read, never kept.
// Thread-safe for distinct calls; throws nothing unless `count`, `visit`
// or `release` does, or std::bad_alloc when a value decoded from escapes
// cannot be kept.
//
// A refused text may still begin in the plain form: when `prefix` is set,
// it receives where (see PlainPrefix).
//
// With `start`, only the text from `start.offset` on is read (and all of
// the above said of it), its places counted from `start`: the start of a
// line after nothing but whole documents at which a "---" marker opens the
// next one, such as a PlainPrefix's `end` or Input::findNextMarker gives,
// for a caller that has read the documents before it another way. A start
// past the text's end reads as the empty text there.
//
// The values decoded from escapes stay valid until `release(context)`,
// which is called (when set) once, after the last document is visited and
// before the reader returns; without it, until the reader returns.
TRELK_SUPPORT_EXPORT bool
readPlainDocuments(StringRef text, ArrayRef<StringRef> keys,
                   PlainDocumentVisitor visit, void *context,
                   PlainDocumentCountVisitor count = nullptr,
                   PlainPrefix *prefix = nullptr, Place start = {0, 1, 1},
                   PlainReleaseVisitor release = nullptr);

// What a source's read gives when it fails.
inline constexpr std::size_t kPlainReadFailed = static_cast<std::size_t>(-1);

// A text that the reader below reads in pieces, from its first byte:
// `read(into, size, context)` copies the next bytes, at most `size` of them,
// to `into` and gives how many it copied, 0 at the text's end, or
// kPlainReadFailed; `rewind(context)` makes the next read start at the
// first byte again, and gives false when it cannot.
struct PlainTextSource {
  std::size_t (*read)(char *into, std::size_t size, void *context);
  bool (*rewind)(void *context);
  void *context;
};

enum class PlainReading {
  read,    // the whole text, every document visited
  refused, // not in the plain form (or too many keys): nothing was called
  failed,  // a read or the rewind failed: the documents visited before stay
  changed, // the second reading's bytes were not the first's: the
           // documents visited before it differed stay, none after
};

// The bytes the reader below reads at a time, and the first size of its
// buffer.
inline constexpr std::size_t kPlainPieceBytes = std::size_t(256) << 10;

// readPlainDocuments over a text that `source` gives, so that no copy of
// the whole text is needed: read twice, first to decide (and count), then,
// from the start again, to visit, each time a piece of `pieceBytes` at a
// time into one buffer (which doubles for a document or line that does not
// fit, so that it stays below twice the largest). Each read of the second
// reading is checked against the same read of the first (a checksum of
// its bytes), before any of its bytes is visited; a text that changed
// between the two gives `changed`. The views given to `visit` are valid
// until the reader calls `release(context)`, which it does after each
// piece's documents and before it returns. Throws std::bad_alloc when the
// buffer cannot be had, and nothing else unless a callback does.
TRELK_SUPPORT_EXPORT PlainReading
readPlainDocuments(const PlainTextSource &source, ArrayRef<StringRef> keys,
                   PlainDocumentVisitor visit, PlainReleaseVisitor release,
                   void *context, PlainDocumentCountVisitor count = nullptr,
                   std::size_t pieceBytes = kPlainPieceBytes);

} // namespace trelk::yaml

#endif // TRELK_YAML_PLAINDOCUMENTS_H
