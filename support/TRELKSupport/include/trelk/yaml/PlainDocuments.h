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
//    ways, or nothing; a plain key or value starts with none of the
//    characters - ? : , [ ] { } # & * ! | > ' " % @ ` and holds no ": ",
//    no ':' at its end and no " #" (which starts a comment after a value);
//    a key is at most kMaxPlainKeyBytes bytes long including its quotes.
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

// Receives one document: `values[i]` is the value of the caller's `keys[i]`,
// a view into the text, valid as long as the text is, and `places[i]` where
// that value stands in the text, its quotes included, exactly as
// Input::findValue places it.
using PlainDocumentVisitor = void (*)(ArrayRef<StringRef> values,
                                      ArrayRef<PlaceRange> places,
                                      void *context);

// Receives the number of documents a PlainDocumentVisitor is about to
// receive.
using PlainDocumentCountVisitor = void (*)(std::size_t documents,
                                           void *context);

// When the whole of `text` lies in the plain form and every document that
// holds a key holds each of `keys` (other keys are allowed and ignored),
// calls `count(documents, context)` once when it is set, then
// `visit(values, places, context)` once per such document, in file order,
// and returns true; documents without any key are skipped, as Input skips
// them. Otherwise returns false having called nothing; more than
// kMaxPlainRequestedKeys keys are refused the same way. The text is read
// twice, first to decide (and count), and is only read, never kept.
// Thread-safe for distinct calls; throws nothing unless `count` or `visit`
// does.
TRELK_SUPPORT_EXPORT bool
readPlainDocuments(StringRef text, ArrayRef<StringRef> keys,
                   PlainDocumentVisitor visit, void *context,
                   PlainDocumentCountVisitor count = nullptr);

} // namespace trelk::yaml

#endif // TRELK_YAML_PLAINDOCUMENTS_H
