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
  LineScanner(StringRef text, std::size_t begin, std::size_t end, SourceNames &names,
              std::vector<NameUse> &uses)
      : text_(text), begin_(begin), end_(end), names_(names), uses_(uses) {}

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
          uses_.pop_back();
        }
        uses_.push_back(use);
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
  std::vector<NameUse> &uses_;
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

// Where spliceSpans put the records it made: from index `first`,
// `madeCount` of them in place of `removedCount`.
struct Spliced {
  std::uint32_t first = 0;
  std::uint32_t removedCount = 0;
  std::uint32_t madeCount = 0;
};

// Replaces the records of `records` (in text order) that start in
// [begin, stopBefore] by `made`, moving those after them by `move`.
template <typename Record, typename StartOf, typename Move>
Spliced spliceSpans(std::vector<Record> &records, std::vector<Record> &made, std::size_t begin,
                    std::size_t stopBefore, StartOf startOf, Move move) {
  const auto first = std::lower_bound(
      records.begin(), records.end(), begin,
      [&](const Record &record, std::size_t at) { return startOf(record) < at; });
  const auto last = std::upper_bound(
      first, records.end(), stopBefore,
      [&](std::size_t at, const Record &record) { return at < startOf(record); });
  for (auto record = last; record != records.end(); ++record)
    move(*record);
  const Spliced spliced{static_cast<std::uint32_t>(first - records.begin()),
                        static_cast<std::uint32_t>(last - first),
                        static_cast<std::uint32_t>(made.size())};
  const auto at = records.erase(first, last);
  records.insert(at, made.begin(), made.end());
  return spliced;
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
  updateSourceNames(names, text, 0, 0, text.size(), scan);
  return names;
}

void updateSourceNames(SourceNames &names, StringRef text, std::size_t start,
                       std::size_t removed, std::size_t inserted, NameScan scan) {
  const bool fits = start <= text.size() && inserted <= text.size() - start &&
                    text.size() - inserted <= kMaxOffset - std::min(removed, kMaxOffset) &&
                    text.size() <= kMaxOffset;
  if (!fits) {
    // Past 32-bit offsets, or an edit that is not of this text: the whole
    // text is read again.
    names = SourceNames();
    start = 0;
    removed = 0;
    inserted = text.size();
  }
  // The lines the edit touched: from the start of the line that holds its
  // first byte (a line feed before it ends a line in both texts; a carriage
  // return before it may not, since the edit may put a line feed after it)
  // through the next line feed after the inserted bytes, which ends a line
  // in both texts too. No state of the scan crosses a line end.
  std::size_t begin = start;
  while (begin > 0 && text[begin - 1] != '\n')
    --begin;
  std::size_t stop = text.find('\n', start + inserted);
  if (stop == StringRef::npos)
    stop = text.size();
  const std::size_t stopBefore = stop - inserted + removed;
  const std::uint32_t delta = static_cast<std::uint32_t>(inserted - removed);

  SourceNames made;
  std::vector<NameUse> madeUses;
  for (std::size_t lineStart = begin; lineStart <= text.size();) {
    const std::size_t lineEnd = lineEndFrom(text, lineStart);
    const StringRef line = text.substr(lineStart, lineEnd - lineStart);
    if (const std::optional<StringRef> name = includedName(line)) {
      const std::size_t nameStart = static_cast<std::size_t>(name->data() - text.data());
      if (nameStart <= kMaxOffset)
        made.directives.push_back(spanOf(nameStart, nameStart + name->size()));
    } else if (scan == NameScan::directivesAndNames && lineStart <= kMaxOffset) {
      LineScanner(text, lineStart, lineEnd, made, madeUses).scan();
    }
    const std::size_t next = lineEnd + (text.substr(lineEnd, 2) == "\r\n" ? 2 : 1);
    if (next > stop)
      break;
    lineStart = next;
  }

  const auto move = [delta](TextSpan &span) { span.start += delta; };
  spliceSpans(names.directives, made.directives, begin, stopBefore,
              [](const TextSpan &span) { return span.start; }, move);
  const Spliced parameters =
      spliceSpans(names.parameters, made.parameters, begin, stopBefore,
                  [](const TextSpan &span) { return span.start; }, move);
  const std::uint32_t parameterDelta = parameters.madeCount - parameters.removedCount;
  for (NameDeclaration &declaration : made.declarations)
    declaration.firstParameter += parameters.first;
  const Spliced declarations = spliceSpans(
      names.declarations, made.declarations, begin, stopBefore,
      [](const NameDeclaration &declaration) { return declaration.name.start; },
      [&](NameDeclaration &declaration) {
        move(declaration.name);
        move(declaration.line);
        declaration.firstParameter += parameterDelta;
      });
  names.uses.splice(begin, stopBefore, delta, std::move(madeUses));

  // The order by name: the kept declarations renumbered, the new ones
  // sorted and put in their places, each found by a binary search (so an
  // edit costs no comparison of the names it leaves).
  const auto byName = [&](std::uint32_t a, std::uint32_t b) {
    const StringRef nameA = names.declarations[a].name.in(text);
    const StringRef nameB = names.declarations[b].name.in(text);
    return nameA < nameB || (nameA == nameB && a < b);
  };
  const std::uint32_t declarationDelta = declarations.madeCount - declarations.removedCount;
  std::vector<std::uint32_t> kept;
  kept.reserve(names.declarations.size());
  for (const std::uint32_t index : names.declarationsByName) {
    if (index < declarations.first)
      kept.push_back(index);
    else if (index - declarations.first >= declarations.removedCount)
      kept.push_back(index + declarationDelta);
  }
  std::vector<std::uint32_t> added(declarations.madeCount);
  for (std::uint32_t i = 0; i < added.size(); ++i)
    added[i] = declarations.first + i;
  std::sort(added.begin(), added.end(), byName);
  names.declarationsByName.clear();
  names.declarationsByName.reserve(names.declarations.size());
  auto from = kept.begin();
  for (const std::uint32_t index : added) {
    const auto place = std::upper_bound(from, kept.end(), index, byName);
    names.declarationsByName.insert(names.declarationsByName.end(), from, place);
    names.declarationsByName.push_back(index);
    from = place;
  }
  names.declarationsByName.insert(names.declarationsByName.end(), from, kept.end());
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

namespace {

// A use's whole "stem.name", what a cursor may touch.
TextSpan wholeUse(const NameUse &use) {
  return use.isQualified() ? TextSpan{use.qualifier.start, use.name.end() - use.qualifier.start}
                           : use.name;
}

// The uses of a splice and of a fresh scan go in blocks of about this many.
constexpr std::size_t kUsesPerBlock = 1024;

} // namespace

NameUse NameUses::moved(NameUse use, std::uint32_t delta) {
  use.name.start += delta;
  if (use.isQualified())
    use.qualifier.start += delta;
  return use;
}

NameUse NameUses::const_iterator::operator*() const {
  const Block &block = uses_->blocks_[block_];
  return moved(block.uses[index_], block.shift);
}

NameUses::const_iterator &NameUses::const_iterator::operator++() {
  if (++index_ == uses_->blocks_[block_].uses.size()) {
    ++block_;
    index_ = 0;
  }
  return *this;
}

NameUses::const_iterator &NameUses::const_iterator::operator--() {
  if (index_ == 0) {
    --block_;
    index_ = uses_->blocks_[block_].uses.size();
  }
  --index_;
  return *this;
}

void NameUses::noteEnds(Block &block) {
  block.firstStart = wholeUse(block.uses.front()).start;
  block.lastNameStart = block.uses.back().name.start;
}

NameUses::const_iterator NameUses::firstStartingAfter(std::size_t offset) const {
  // The first block that starts past `offset`; the use sought is in the
  // block before it, or is that block's first.
  std::size_t low = 0;
  std::size_t high = blocks_.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (static_cast<std::uint32_t>(blocks_[middle].firstStart + blocks_[middle].shift) <= offset)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == 0)
    return begin();
  const Block &block = blocks_[low - 1];
  const auto after = std::upper_bound(block.uses.begin(), block.uses.end(), offset,
                                      [&](std::size_t at, const NameUse &use) {
                                        return at < wholeUse(moved(use, block.shift)).start;
                                      });
  if (after == block.uses.end())
    return {this, low, 0};
  return {this, low - 1, static_cast<std::size_t>(after - block.uses.begin())};
}

void NameUses::splice(std::size_t begin, std::size_t stopBefore, std::uint32_t delta,
                      std::vector<NameUse> made) {
  // The blocks that hold the uses to replace, [first, last), are made again
  // with the uses they keep around `made`; a small result takes in the
  // block before it too, so that edits do not leave a trail of tiny blocks.
  const auto startOf = [](const Block &block, const NameUse &use) -> std::size_t {
    return moved(use, block.shift).name.start;
  };
  std::size_t first = 0;
  {
    std::size_t low = 0;
    std::size_t high = blocks_.size();
    // The first block whose last use starts at or past `begin`.
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (static_cast<std::uint32_t>(blocks_[middle].lastNameStart + blocks_[middle].shift) < begin)
        low = middle + 1;
      else
        high = middle;
    }
    first = low;
  }
  std::size_t last = first;
  while (last < blocks_.size() && startOf(blocks_[last], blocks_[last].uses.front()) <= stopBefore)
    ++last;
  if (first == last) {
    // No use to replace: the new ones, if any, go before block `first`'s
    // first, which is made again with them.
    if (made.empty()) {
      for (std::size_t block = last; block < blocks_.size(); ++block)
        blocks_[block].shift += delta;
      return;
    }
    if (last < blocks_.size())
      ++last;
  }
  if (last == first + 1 &&
      blocks_[first].uses.size() + made.size() <= 2 * kUsesPerBlock) {
    // Within one block, which stays: its uses are replaced in place.
    Block &block = blocks_[first];
    const auto low = std::lower_bound(block.uses.begin(), block.uses.end(), begin,
                                      [&](const NameUse &use, std::size_t at) {
                                        return startOf(block, use) < at;
                                      });
    const auto high = std::upper_bound(low, block.uses.end(), stopBefore,
                                       [&](std::size_t at, const NameUse &use) {
                                         return at < startOf(block, use);
                                       });
    for (auto after = high; after != block.uses.end(); ++after)
      *after = moved(*after, delta);
    for (NameUse &use : made)
      use = moved(use, 0u - block.shift);
    size_ = size_ - static_cast<std::size_t>(high - low) + made.size();
    const auto at = block.uses.erase(low, high);
    block.uses.insert(at, made.begin(), made.end());
    if (!block.uses.empty())
      noteEnds(block);
    for (std::size_t after = last; after < blocks_.size(); ++after)
      blocks_[after].shift += delta;
    if (block.uses.empty())
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first));
    return;
  }
  std::size_t keptCount = 0;
  for (std::size_t block = first; block < last; ++block)
    keptCount += blocks_[block].uses.size();
  if (first > 0 && keptCount + made.size() < kUsesPerBlock / 2) {
    --first;
    keptCount += blocks_[first].uses.size();
  }
  std::vector<NameUse> kept;
  kept.reserve(keptCount + made.size());
  for (std::size_t block = first; block < last; ++block)
    for (const NameUse &use : blocks_[block].uses) {
      const NameUse at = moved(use, blocks_[block].shift);
      if (at.name.start < begin)
        kept.push_back(at);
    }
  for (const NameUse &use : made)
    kept.push_back(use);
  std::size_t removed = 0;
  for (std::size_t block = first; block < last; ++block)
    for (const NameUse &use : blocks_[block].uses) {
      const NameUse at = moved(use, blocks_[block].shift);
      if (at.name.start > stopBefore)
        kept.push_back(moved(at, delta));
      else if (at.name.start >= begin)
        ++removed;
    }
  for (std::size_t block = last; block < blocks_.size(); ++block)
    blocks_[block].shift += delta;
  size_ = size_ - removed + made.size();

  const std::size_t count = (kept.size() + kUsesPerBlock - 1) / kUsesPerBlock;
  std::vector<Block> remade(count);
  for (std::size_t i = 0; i < count; ++i) {
    remade[i].uses.assign(kept.begin() + static_cast<std::ptrdiff_t>(kept.size() * i / count),
                          kept.begin() + static_cast<std::ptrdiff_t>(kept.size() * (i + 1) / count));
    noteEnds(remade[i]);
  }
  const auto at = blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first),
                                blocks_.begin() + static_cast<std::ptrdiff_t>(last));
  blocks_.insert(at, std::make_move_iterator(remade.begin()), std::make_move_iterator(remade.end()));
}

bool operator==(const NameUses &a, const NameUses &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::optional<NameUse> SourceNames::useAt(std::size_t offset) const {
  // The uses lie in text order and apart, so only the last one that starts
  // at or before `offset`, and the one before it (whose end a cursor may
  // touch where the next one starts), can touch it.
  auto after = uses.firstStartingAfter(offset);
  for (int steps = 0; steps < 2 && after != uses.begin(); ++steps) {
    --after;
    if (!wholeUse(*after).touches(offset))
      continue;
    // A cursor on the byte just past a use that another one starts at
    // belongs to the one it starts.
    auto next = after;
    if (++next != uses.end() && wholeUse(*next).start == offset)
      return *next;
    return *after;
  }
  return std::nullopt;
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
