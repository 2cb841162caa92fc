// The names of the include-directive language, as one file's text holds
// them: its include directives, its declarations and the uses of names,
// found in one pass over the text.
//
// Lines are the client's: each ends at "\n", "\r\n" or a lone "\r", as in
// the include parser. On each line, in turn:
//  - An include directive (see includedName) is that and nothing else: the
//    rest of its line holds no names.
//  - An identifier is a run of ASCII letters, digits, '_' and bytes 0x80 to
//    0xFF that does not start with a digit, so a UTF-8 identifier is read
//    whole, as findTokenRangeAt reads the word under the cursor with those
//    bytes as extra token bytes. A run that starts with a digit is a number
//    and names nothing.
//  - "//" starts a comment, up to the line's end. '"' starts a string
//    literal, as convertTokenLocToRange reads one: it ends after its
//    closing quote or a vertical tab or form feed, before a NUL byte, or
//    at the line's end;
//    the escapes \\ \n \t \" and \ with two hex digits are stepped over, and
//    any other backslash ends it right after the backslash. Comments and
//    literals hold no names.
//  - A declaration is a line that starts, after blanks (spaces and tabs),
//    with an identifier followed, blanks allowed between, by '=', or by a
//    parenthesised list of identifiers separated by commas (possibly empty)
//    and then '=' or the line's end (a comment may stand before it):
//    `banner = "..."`, `greet(name)`, `circle_area(radius) = ...`. The
//    identifiers of the list are its parameters, names local to that line.
//  - Every other identifier is a use. An identifier directly after
//    `stem.`, where `stem` is an identifier that is no qualified use
//    itself, is qualified by `stem` (it names a declaration of an included
//    file whose name without its extension is `stem`), and `stem` is then
//    no use of its own: `a.b.c` holds the uses `a.b` and `c`, which lie
//    apart.
//
// Offsets are 32-bit: names that start past the first 4 GiB of a text are
// not read, and a name that would reach past it ends there.
#ifndef OZMET_TOOLS_SOURCENAMES_H
#define OZMET_TOOLS_SOURCENAMES_H

#include "trelk/StringRef.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace ozmet::tools {

// A run of bytes of one text, by offsets from the text's start, so that a
// record made of them holds no pointer and may be kept beside a copy of the
// text, wherever it lies.
struct TextSpan {
  std::uint32_t start = 0;
  std::uint32_t length = 0;

  std::uint32_t end() const { return start + length; }
  // The span's bytes in `text`, the text it was found in.
  trelk::StringRef in(trelk::StringRef text) const {
    return text.substr(start, length);
  }
  // Whether `offset` lies in the span or just past its end, where a cursor
  // that follows a word stands.
  bool touches(std::size_t offset) const {
    return offset >= start && offset <= end();
  }

  friend bool operator==(const TextSpan &a, const TextSpan &b) {
    return a.start == b.start && a.length == b.length;
  }
};

struct NameDeclaration {
  TextSpan name;
  // The declaration's whole line, without its line end.
  TextSpan line;
  // Whether the name is followed by a parameter list (a function) or not
  // (a variable).
  bool hasParameterList = false;
  // Its parameters: parameters[firstParameter, firstParameter + count).
  std::uint32_t firstParameter = 0;
  std::uint32_t parameterCount = 0;

  friend bool operator==(const NameDeclaration &a, const NameDeclaration &b) {
    return a.name == b.name && a.line == b.line && a.hasParameterList == b.hasParameterList &&
           a.firstParameter == b.firstParameter && a.parameterCount == b.parameterCount;
  }
};

struct NameUse {
  TextSpan name;
  // The `stem` of a use qualified by `stem.`; empty (length 0) when the use
  // is not qualified.
  TextSpan qualifier;

  bool isQualified() const { return qualifier.length != 0; }

  friend bool operator==(const NameUse &a, const NameUse &b) {
    return a.name == b.name && a.qualifier == b.qualifier;
  }
};

// The uses of one text, in text order, kept in blocks of about a thousand
// with an offset per block: an edit replaces the uses of the lines it
// touched in their block and moves every later block by one addition, so
// that it costs O(its uses + block size + blocks), not one step per use
// after it. Read as a sequence of values (the offsets made true as they
// are read); no reference into it outlives a change.
class NameUses {
public:
  // Walks the uses in text order, each read as a value.
  class const_iterator {
  public:
    using value_type = NameUse;
    using reference = NameUse;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using iterator_category = std::bidirectional_iterator_tag;

    NameUse operator*() const;
    const_iterator &operator++();
    const_iterator &operator--();
    friend bool operator==(const const_iterator &a, const const_iterator &b) {
      return a.block_ == b.block_ && a.index_ == b.index_;
    }
    friend bool operator!=(const const_iterator &a, const const_iterator &b) {
      return !(a == b);
    }

  private:
    friend class NameUses;
    const_iterator(const NameUses *uses, std::size_t block, std::size_t index)
        : uses_(uses), block_(block), index_(index) {}
    const NameUses *uses_ = nullptr;
    std::size_t block_ = 0;
    std::size_t index_ = 0;
  };

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const { return {this, 0, 0}; }
  const_iterator end() const { return {this, blocks_.size(), 0}; }
  // The first use whose name or qualifier starts past `offset`.
  // Logarithmic.
  const_iterator firstStartingAfter(std::size_t offset) const;

  // Replaces the uses whose names start in [begin, stopBefore] by `made`
  // (true offsets, in text order, all in that range once moved) and moves
  // the uses after them by `delta` (modulo 2^32, as offsets move).
  void splice(std::size_t begin, std::size_t stopBefore, std::uint32_t delta,
              std::vector<NameUse> made);

  // Whether both hold the same uses, however they lie in blocks.
  friend bool operator==(const NameUses &a, const NameUses &b);

private:
  struct Block {
    // Added to each stored offset (modulo 2^32) to make it true.
    std::uint32_t shift = 0;
    // Copies of the stored starts of the first use (of its qualifier, when
    // it has one) and of the last use's name, so that a search over the
    // blocks reads this array alone.
    std::uint32_t firstStart = 0;
    std::uint32_t lastNameStart = 0;
    // Never empty.
    std::vector<NameUse> uses;
  };
  static NameUse moved(NameUse use, std::uint32_t delta);
  // Sets `block`'s copies of its first and last starts.
  static void noteEnds(Block &block);

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

// What one pass over one file's text finds. It refers to the text by
// offsets only: whoever keeps it keeps the text too (a cache of included
// files keeps both per file).
struct SourceNames {
  // The NAME of each include directive, between its quotes, in text order.
  std::vector<TextSpan> directives;
  // In text order; also empty when names were not asked for.
  std::vector<NameDeclaration> declarations;
  // Every declaration's parameters, the first declaration's first.
  std::vector<TextSpan> parameters;
  // In text order.
  NameUses uses;
  // The indices of `declarations`, ordered by name (bytewise), those of one
  // name in text order.
  std::vector<std::uint32_t> declarationsByName;

  // The indices of the declarations of `name` in `text` (the text this
  // record was made from), in text order, as a range of
  // declarationsByName; empty when there are none. Logarithmic.
  std::pair<const std::uint32_t *, const std::uint32_t *>
  declarationsNamed(trelk::StringRef text, trelk::StringRef name) const;

  // The declaration whose name touches `offset` (see TextSpan::touches),
  // or null. Logarithmic.
  const NameDeclaration *declarationAt(std::size_t offset) const;
  // The declaration whose line holds `offset` (the line's end, where its
  // line feed stands, included), or null. Logarithmic.
  const NameDeclaration *declarationOnLineOf(std::size_t offset) const;
  // The use whose name or qualifier touches `offset`, or none; the one
  // that starts there when two touch it. Logarithmic.
  std::optional<NameUse> useAt(std::size_t offset) const;
  // The parameter of `declaration` named `name` in `text`, or null.
  const TextSpan *parameterNamed(const NameDeclaration &declaration,
                                 trelk::StringRef text,
                                 trelk::StringRef name) const;

  // Whether `a` and `b` hold the same records, field by field (what an
  // update by an edit and a scan of the whole text must agree on).
  friend bool operator==(const SourceNames &a, const SourceNames &b) {
    return a.directives == b.directives && a.declarations == b.declarations &&
           a.parameters == b.parameters && a.uses == b.uses &&
           a.declarationsByName == b.declarationsByName;
  }
};

// Whether `byte` may stand in an identifier (after its first byte): an ASCII
// letter or digit, '_', or a byte of a UTF-8 sequence.
bool continuesIdentifier(char byte);

// Whether the names of a text are read, or its directives only.
enum class NameScan { directivesOnly, directivesAndNames };

// Reads `text` in one pass, line by line: its directives always, its
// declarations and uses when `scan` asks for them. Nothing of `text` is
// kept. Linear in the text's size.
SourceNames scanSourceNames(trelk::StringRef text, NameScan scan);

// Makes `names`, which scanSourceNames(before, scan) gave for a text
// `before`, what scanSourceNames(text, scan) gives for `text`, the text
// after the edit that replaced the `removed` bytes of `before` from `start`
// by the `inserted` bytes of `text` from `start`. Only the lines the edit
// touched are read (the names rules hold within a line); the records after
// them are moved. An edit that does not fit `text` (or a text past 32-bit
// offsets) is read whole. Linear in the touched lines' bytes, in the
// directives, declarations and parameters after the edit, and in the
// blocks of uses (by far the most records: see NameUses), with no
// comparison of names but the new declarations'. Nothing of `text` is
// kept; nothing throws but std::bad_alloc (which leaves `names` in a
// valid but unspecified state).
void updateSourceNames(SourceNames &names, trelk::StringRef text, std::size_t start,
                       std::size_t removed, std::size_t inserted, NameScan scan);

// The file name of `path` without its extension (from the last '.' on,
// when the name has a '.' after its first byte): "shapes" for
// "/p/shapes.inc", ".hidden" for "/p/.hidden"; the stem that qualifies the
// names of that file.
trelk::StringRef fileStem(trelk::StringRef path);

// How well `name` matches the fuzzy `query`, as editors match: absent when
// the bytes of `query` are not a subsequence of `name`'s (ASCII letters
// compared without case), else a score, higher for a better match (bytes
// matched one after another, at the start of the name or of a word in it,
// in the same case, and a shorter name). The empty query matches every
// name. Linear in the name's length.
std::optional<int> fuzzyMatchScore(trelk::StringRef name,
                                   trelk::StringRef query);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_SOURCENAMES_H
