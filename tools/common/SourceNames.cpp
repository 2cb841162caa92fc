#include "SourceNames.h"

#include "IncludeParser.h"

#include "trelk/Path.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>

namespace ozmet::tools {
namespace {

using trelk::StringRef;

enum ByteClass : unsigned char {
  kOther = 0,
  kIdentifierStart = 1, // and continuation
  kDigit = 2,           // continuation only
  kBlank = 3,
};

constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int byte = 'a'; byte <= 'z'; ++byte)
    classes[byte] = kIdentifierStart;
  for (int byte = 'A'; byte <= 'Z'; ++byte)
    classes[byte] = kIdentifierStart;
  classes['_'] = kIdentifierStart;
  for (int byte = 0x80; byte <= 0xff; ++byte)
    classes[byte] = kIdentifierStart;
  for (int byte = '0'; byte <= '9'; ++byte)
    classes[byte] = kDigit;
  classes[' '] = kBlank;
  classes['\t'] = kBlank;
  return classes;
}();

unsigned char classOf(char byte) {
  return kClasses[static_cast<unsigned char>(byte)];
}

bool isHexDigit(char byte) {
  return std::isxdigit(static_cast<unsigned char>(byte)) != 0;
}

constexpr std::size_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

TextSpan spanOf(std::size_t start, std::size_t end) {
  start = std::min(start, kMaxOffset);
  end = std::min(end, kMaxOffset);
  return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)};
}

// Reads the names of one line, [begin, end) of `text` (without its line
// feed), into `names`.
class LineScanner {
public:
  LineScanner(StringRef text, std::size_t begin, std::size_t end, SourceNames &names)
      : text_(text), begin_(begin), end_(end), names_(names) {}

  void scan() {
    std::size_t at = skipBlanks(begin_);
    std::size_t nameEnd = 0;
    if (at < end_ && classOf(text_[at]) == kIdentifierStart) {
      nameEnd = identifierEnd(at);
      if (declare(at, nameEnd))
        return;
    }
    scanUses(at);
  }

private:
  std::size_t skipBlanks(std::size_t at) const {
    while (at < end_ && classOf(text_[at]) == kBlank)
      ++at;
    return at;
  }

  std::size_t identifierEnd(std::size_t at) const {
    while (at < end_ && continuesIdentifier(text_[at]))
      ++at;
    return at;
  }

  bool isCommentAt(std::size_t at) const {
    return at + 1 < end_ && text_[at] == '/' && text_[at + 1] == '/';
  }

  bool atLineEnd(std::size_t at) const { return at >= end_ || isCommentAt(at); }

  // Records the declaration of the identifier [start, nameEnd) that starts
  // the line, when the rest of the line makes it one, and then the uses
  // after its '='.
  bool declare(std::size_t start, std::size_t nameEnd) {
    std::size_t at = skipBlanks(nameEnd);
    NameDeclaration declaration;
    declaration.name = spanOf(start, nameEnd);
    declaration.line = spanOf(begin_, end_);
    declaration.firstParameter = static_cast<std::uint32_t>(names_.parameters.size());
    if (at < end_ && text_[at] == '(') {
      declaration.hasParameterList = true;
      at = skipBlanks(at + 1);
      bool expectName = true;
      bool closed = false;
      while (at < end_ && !closed) {
        if (expectName && classOf(text_[at]) == kIdentifierStart) {
          const std::size_t parameterEnd = identifierEnd(at);
          names_.parameters.push_back(spanOf(at, parameterEnd));
          at = skipBlanks(parameterEnd);
          expectName = false;
        } else if (!expectName && text_[at] == ',') {
          at = skipBlanks(at + 1);
          expectName = true;
        } else if (text_[at] == ')' &&
                   (!expectName || names_.parameters.size() == declaration.firstParameter)) {
          at = skipBlanks(at + 1);
          closed = true;
        } else {
          break;
        }
      }
      const bool declares = closed && (atLineEnd(at) || text_[at] == '=');
      if (!declares) {
        names_.parameters.resize(declaration.firstParameter);
        return false;
      }
      declaration.parameterCount =
          static_cast<std::uint32_t>(names_.parameters.size()) - declaration.firstParameter;
    } else if (at >= end_ || text_[at] != '=') {
      return false;
    }
    if (start <= kMaxOffset)
      names_.declarations.push_back(declaration);
    else
      names_.parameters.resize(declaration.firstParameter);
    scanUses(at);
    return true;
  }

  // The end of the string literal that opens at `at`.
  std::size_t literalEnd(std::size_t at) const {
    ++at;
    while (at < end_) {
      const char byte = text_[at];
      if (byte == '"')
        return at + 1;
      if (byte == '\v' || byte == '\f')
        return at + 1;
      if (byte == '\0')
        return at;
      if (byte != '\\') {
        ++at;
        continue;
      }
      const char next = at + 1 < end_ ? text_[at + 1] : '\0';
      if (next == '\\' || next == 'n' || next == 't' || next == '"')
        at += 2;
      else if (at + 2 < end_ && isHexDigit(next) && isHexDigit(text_[at + 2]))
        at += 3;
      else
        return at + 1;
    }
    return end_;
  }

  void scanUses(std::size_t at) {
    // The last identifier read: where it ended, and whether it was
    // recorded as an unqualified use (which a following "." and identifier
    // turn into a qualifier).
    std::size_t lastEnd = StringRef::npos;
    std::size_t lastStart = 0;
    bool lastIsUnqualifiedUse = false;
    while (at < end_ && at <= kMaxOffset) {
      const char byte = text_[at];
      const unsigned char kind = classOf(byte);
      if (kind == kIdentifierStart) {
        const std::size_t wordEnd = identifierEnd(at);
        NameUse use;
        use.name = spanOf(at, wordEnd);
        const bool qualified =
            lastIsUnqualifiedUse && at >= 2 && text_[at - 1] == '.' && lastEnd == at - 1;
        if (qualified) {
          use.qualifier = spanOf(lastStart, lastEnd);
          names_.uses.pop_back();
        }
        names_.uses.push_back(use);
        lastIsUnqualifiedUse = !qualified;
        lastStart = at;
        lastEnd = wordEnd;
        at = wordEnd;
      } else if (kind == kDigit) {
        at = identifierEnd(at);
        lastEnd = StringRef::npos;
      } else if (byte == '"') {
        at = literalEnd(at);
      } else if (isCommentAt(at)) {
        return;
      } else {
        ++at;
      }
    }
  }

  StringRef text_;
  std::size_t begin_;
  std::size_t end_;
  SourceNames &names_;
};

// Where the line that starts at `lineStart` ends: at its "\n", "\r\n" or
// lone "\r", as the client's lines do, or at the text's end.
std::size_t lineEndFrom(StringRef text, std::size_t lineStart) {
  const char *const begin = text.data() + lineStart;
  const char *const end = text.data() + text.size();
  const char *feed = static_cast<const char *>(std::memchr(begin, '\n', end - begin));
  if (!feed)
    feed = end;
  const char *carriage = static_cast<const char *>(std::memchr(begin, '\r', feed - begin));
  return static_cast<std::size_t>((carriage ? carriage : feed) - text.data());
}

template <typename Record, typename SpanOf>
const Record *recordTouching(const std::vector<Record> &records, std::size_t offset,
                             SpanOf spanOf) {
  // The records lie in text order and apart, so only the last one that
  // starts at or before `offset`, and the one before it (whose end a cursor
  // may touch where the next one starts), can touch it.
  auto after = std::upper_bound(records.begin(), records.end(), offset,
                                [&](std::size_t at, const Record &record) {
                                  return at < spanOf(record).start;
                                });
  for (int steps = 0; steps < 2 && after != records.begin(); ++steps) {
    --after;
    if (spanOf(*after).touches(offset))
      return &*after;
  }
  return nullptr;
}

} // namespace

bool continuesIdentifier(char byte) {
  const unsigned char kind = classOf(byte);
  return kind == kIdentifierStart || kind == kDigit;
}

SourceNames scanSourceNames(StringRef text, NameScan scan) {
  SourceNames names;
  for (std::size_t lineStart = 0; lineStart <= text.size();) {
    const std::size_t lineEnd = lineEndFrom(text, lineStart);
    const StringRef line = text.substr(lineStart, lineEnd - lineStart);
    if (const std::optional<StringRef> name = includedName(line)) {
      const std::size_t start = static_cast<std::size_t>(name->data() - text.data());
      if (start <= kMaxOffset)
        names.directives.push_back(spanOf(start, start + name->size()));
    } else if (scan == NameScan::directivesAndNames && lineStart <= kMaxOffset) {
      LineScanner(text, lineStart, lineEnd, names).scan();
    }
    lineStart = lineEnd + (text.substr(lineEnd, 2) == "\r\n" ? 2 : 1);
  }
  names.declarationsByName.resize(names.declarations.size());
  for (std::uint32_t i = 0; i < names.declarationsByName.size(); ++i)
    names.declarationsByName[i] = i;
  std::stable_sort(names.declarationsByName.begin(), names.declarationsByName.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return names.declarations[a].name.in(text) <
                            names.declarations[b].name.in(text);
                   });
  return names;
}

std::pair<const std::uint32_t *, const std::uint32_t *>
SourceNames::declarationsNamed(StringRef text, StringRef name) const {
  const auto range = std::equal_range(
      declarationsByName.begin(), declarationsByName.end(), name,
      [&](const auto &a, const auto &b) {
        const auto nameOf = [&](const auto &side) -> StringRef {
          if constexpr (std::is_same_v<std::decay_t<decltype(side)>, std::uint32_t>)
            return declarations[side].name.in(text);
          else
            return side;
        };
        return nameOf(a) < nameOf(b);
      });
  const std::uint32_t *base = declarationsByName.data();
  return {base + (range.first - declarationsByName.begin()),
          base + (range.second - declarationsByName.begin())};
}

const NameDeclaration *SourceNames::declarationAt(std::size_t offset) const {
  return recordTouching(declarations, offset,
                        [](const NameDeclaration &declaration) { return declaration.name; });
}

const NameDeclaration *SourceNames::declarationOnLineOf(std::size_t offset) const {
  auto after = std::upper_bound(declarations.begin(), declarations.end(), offset,
                                [](std::size_t at, const NameDeclaration &declaration) {
                                  return at < declaration.line.start;
                                });
  if (after == declarations.begin())
    return nullptr;
  --after;
  return after->line.touches(offset) ? &*after : nullptr;
}

const NameUse *SourceNames::useAt(std::size_t offset) const {
  // A use's qualifier comes before its name; the whole "stem.name" is what
  // a cursor may touch.
  const auto whole = [](const NameUse &use) {
    return use.isQualified() ? TextSpan{use.qualifier.start, use.name.end() - use.qualifier.start}
                             : use.name;
  };
  const NameUse *use = recordTouching(uses, offset, whole);
  // A cursor on the byte just past a use that another one starts at
  // belongs to the one it starts.
  if (use && use + 1 != uses.data() + uses.size() && whole(use[1]).start == offset)
    return use + 1;
  return use;
}

const TextSpan *SourceNames::parameterNamed(const NameDeclaration &declaration,
                                            StringRef text, StringRef name) const {
  for (std::uint32_t i = 0; i < declaration.parameterCount; ++i) {
    const TextSpan &parameter = parameters[declaration.firstParameter + i];
    if (parameter.in(text) == name)
      return &parameter;
  }
  return nullptr;
}

StringRef fileStem(StringRef path) {
  const StringRef name = trelk::sys::path::filename(path);
  for (std::size_t i = name.size(); i-- > 1;)
    if (name[i] == '.')
      return name.take_front(i);
  return name;
}

std::optional<int> fuzzyMatchScore(StringRef name, StringRef query) {
  const auto lower = [](char byte) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
  };
  int score = 0;
  std::size_t at = 0;
  std::size_t previousMatch = StringRef::npos;
  for (const char wanted : query) {
    while (at < name.size() && lower(name[at]) != lower(wanted))
      ++at;
    if (at == name.size())
      return std::nullopt;
    score += 1;
    if (name[at] == wanted)
      score += 1;
    if (previousMatch != StringRef::npos && at == previousMatch + 1)
      score += 4;
    const bool wordStart = at == 0 || name[at - 1] == '_' ||
                           (std::isupper(static_cast<unsigned char>(name[at])) &&
                            std::islower(static_cast<unsigned char>(name[at - 1])));
    if (wordStart)
      score += at == 0 ? 8 : 3;
    previousMatch = at;
    ++at;
  }
  // Shorter names first among equal matches; the penalty never outweighs
  // a matched byte more.
  return score * 1024 - static_cast<int>(std::min<std::size_t>(name.size(), 1023));
}

} // namespace ozmet::tools
