// Source-location utilities for a language server: token ranges, the doc
// comment above a declaration, and the include directives of a main file
// as document links with hovers.
//
// They keep no state and take no lock, so they may run on several threads
// at once over one source manager. The caller owns the source manager and
// its buffers; every SMLoc and SMRange taken or returned points into those
// buffers and is valid as long as they are. The records and strings
// returned own their bytes and outlive the source manager.
#ifndef OZMET_LSP_SOURCEMGRUTILS_H
#define OZMET_LSP_SOURCEMGRUTILS_H

#include "lsp/OZMETLspExport.h"
#include "trelk/SmallVector.h"
#include "trelk/SourceMgr.h"
#include "trelk/StringRef.h"
#include "trelk/lsp/Protocol.h"
#include "trelk/lsp/URI.h"

#include <optional>
#include <string>
#include <utility>

namespace ozmet::lsp {

// The half-open range of the token whose first byte is at `loc`, found in
// one forward pass that never reads past the NUL byte ending the text.
//  - A token starting with '"' is a string literal. It ends after its
//    closing quote, or after a line feed, vertical tab or form feed that
//    ends it unclosed, or at the end of the text. The escapes \\ \n \t \"
//    and \ with two hex digits are stepped over; any other backslash ends
//    the token right after the backslash.
//  - Any other token is its first byte, whatever it is, followed by the
//    bytes that are alphanumeric by isalnum (in the current C locale), '_',
//    or in `extraTokenChars` (a set of bytes; NUL never counts).
// A null `loc` gives the null range; a `loc` at a NUL byte gives the empty
// range (loc, loc). Allocates nothing and never throws.
OZMET_LSP_EXPORT trelk::SMRange
convertTokenLocToRange(trelk::SMLoc loc,
                       trelk::StringRef extraTokenChars) noexcept;

// The half-open range of the identifier-like token that holds `loc`, where
// `loc` may point to any of its bytes, as a hover or definition request's
// cursor does. Such a token is a run of bytes that continue a token as
// convertTokenLocToRange counts them (isalnum, '_', or in
// `extraTokenChars`; NUL never counts): the scan goes back from `loc` to
// the run's first byte, never before the start of `loc`'s buffer text,
// then forward as convertTokenLocToRange goes. Passing the bytes 0x80-0xFF
// in `extraTokenChars` keeps UTF-8 identifiers whole: "\xC3\xB1" "ame"
// ("ñame") is one token wherever in it `loc` lies, never half a character.
// The null range for a null location, a location in no buffer of
// `sourceMgr`, and a location on a byte that continues no token (a space,
// punctuation, a quote, the NUL byte after the text). A cursor that sits
// just after a word points to the byte after it; a caller that wants the
// word there tries the byte before too. Reads only the token's bytes and
// asks the manager for the location's buffer once. Allocates nothing and
// never throws.
OZMET_LSP_EXPORT trelk::SMRange
findTokenRangeAt(const trelk::SourceMgr &sourceMgr, trelk::SMLoc loc,
                 trelk::StringRef extraTokenChars) noexcept;

// Whether `loc` lies in the half-open `range`: start <= loc < end. An empty
// or null range contains nothing. Allocates nothing and never throws.
OZMET_LSP_EXPORT bool contains(trelk::SMRange range, trelk::SMLoc loc) noexcept;

// The documentation of the declaration on `loc`'s line: the block of "//"
// comment lines directly above that line, each trimmed of whitespace and of
// its leading run of slashes, joined by line feeds, top to bottom. The
// line that holds `loc` (wherever on it `loc` lies) and the buffer's first
// line are never part of the block. Lines here end at "\n" only, as the
// source manager counts them (a lone "\r" ends no line). Reads backwards
// only as far as the
// block reaches. Absent for a null location, a location in no buffer, and
// a line with no comment line directly above it. Empty texts are joined
// like any others: a block of n lines holding only slashes gives n - 1 line
// feeds (one such line gives the empty string, two give "\n"). Nothing
// throws: a failed allocation gives the absent value.
OZMET_LSP_EXPORT std::optional<std::string>
extractSourceDocComment(const trelk::SourceMgr &sourceMgr,
                        trelk::SMLoc loc) noexcept;

// One include directive of a main file: the included file, and where the
// directive's quoted file name stands in the main file, from the opening
// quote up to just past the closing quote (zero-based, as the protocol
// counts, but in the source manager's lines, ended by "\n" only, and with
// characters in bytes: a byte position, which trelk::lsp::LineIndex turns
// into a client's; a line or character past 2^31 - 1, which
// no Position can hold, is given as 2^31 - 1).
struct OZMET_LSP_EXPORT SourceMgrInclude {
  SourceMgrInclude(trelk::lsp::URIForFile uri, const trelk::lsp::Range &range)
      : uri(std::move(uri)), range(range) {}

  // Markdown that shows the file name as code, a rule, then the full path:
  // "`common.inc`\n***\n/src/lib/common.inc". Both render as the bytes
  // they are. The name's code span has a fence longer than any run of
  // backticks in the name ("``a`b``"), padded with a blank on each side
  // where the name starts or ends with a backtick or starts and ends with
  // a blank; a line feed or carriage return in it shows as the blank a code
  // span would make of it anyway. In the path, ASCII punctuation other than
  // '/', '.' and '-' is backslash-escaped ("/p/\_\_pkg\_\_/m.inc"), and a
  // line feed or carriage return is a character reference ("&#10;"), so no
  // emphasis, link, HTML or code span can form; a path of letters, digits,
  // '/', '.', '-' and blanks appears unchanged. The empty name of the path
  // "/" has no code span to show it and gives "``". Its range is `range`.
  // Nothing throws: a failed allocation gives a hover with the empty text
  // (still markdown, still with `range`).
  trelk::lsp::Hover buildHover() const noexcept;

  trelk::lsp::URIForFile uri;
  trelk::lsp::Range range;
};

// Appends one record for each buffer that the main file (buffer 1)
// includes directly, in buffer order; records already in `includes` stay
// untouched in front. A buffer's name, without its "." and ".."
// components, is the included file's path. The include location of each
// such buffer must lie just past the closing quote of a quoted, non-empty
// file name; a buffer whose include location has no opening quote before
// it, or whose name is not an absolute path, gives no record. Nothing is
// logged. Nothing throws: a failed allocation leaves `includes` as it was
// (the records appended before it are removed again).
OZMET_LSP_EXPORT void
gatherIncludeFiles(const trelk::SourceMgr &sourceMgr,
                   trelk::SmallVectorImpl<SourceMgrInclude> &includes) noexcept;

} // namespace ozmet::lsp

#endif // OZMET_LSP_SOURCEMGRUTILS_H
