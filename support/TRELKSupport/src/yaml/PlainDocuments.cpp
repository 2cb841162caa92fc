#include "trelk/yaml/PlainDocuments.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace trelk::yaml {
namespace {

// Every rule below is narrower than YAML where YAML's own rule is subtle:
// the plain form only has to be read exactly as Input reads it, and what it
// refuses costs nothing but the general reader's time.

// Whether the valid UTF-8 sequence of 2 to 4 bytes at `at` is one the plain
// form takes, and if so its width; 0 otherwise. Taken: U+00A0 to U+D7FF,
// U+E000 to U+FFFD and U+10000 to U+10FFFF (the characters libyaml's reader
// accepts beyond ASCII), except the line and paragraph separators
// U+2028/U+2029 and the byte order mark U+FEFF, which mean something to
// the scanner.
std::size_t wideCharacterWidth(const unsigned char *at,
                               const unsigned char *end) {
  const unsigned char lead = at[0];
  const auto continuation = [&](std::size_t i) {
    return at + i < end && (at[i] & 0xC0) == 0x80;
  };
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (!continuation(1))
      return 0;
    // U+0080 to U+009F are the C1 controls, NEL among them.
    return lead == 0xC2 && at[1] < 0xA0 ? 0 : 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2))
      return 0;
    if (lead == 0xE0 && at[1] < 0xA0) // overlong
      return 0;
    if (lead == 0xED && at[1] >= 0xA0) // surrogates
      return 0;
    if (lead == 0xE2 && at[1] == 0x80 && (at[2] == 0xA8 || at[2] == 0xA9))
      return 0;
    if (lead == 0xEF && at[1] == 0xBB && at[2] == 0xBF)
      return 0;
    if (lead == 0xEF && at[1] == 0xBF && at[2] >= 0xBE) // U+FFFE, U+FFFF
      return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3))
      return 0;
    if (lead == 0xF0 && at[1] < 0x90) // overlong
      return 0;
    if (lead == 0xF4 && at[1] >= 0x90) // past U+10FFFF
      return 0;
    return 4;
  }
  return 0;
}

// One line of the text: its bytes without the line break, and where the
// next line starts.
struct Line {
  StringRef content;
  const char *next;
};

// Whether any of the eight bytes of `word` is below 0x20, DEL or above
// 0x7F, bytes that the word-at-a-time loop leaves to the byte loop. Each
// test is exact about whether some byte qualifies, which is all it needs.
bool holdsNonPrintable(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  const std::uint64_t below = (word - 0x20 * ones) & ~word & highs;
  const std::uint64_t notDel = word ^ (0x7F * ones);
  const std::uint64_t del = (notDel - ones) & ~notDel & highs;
  return ((word & highs) | below | del) != 0;
}

// Checks the bytes of the line starting at `at`, up to and including its
// break (LF or CR LF), or to `end`. False when a byte is outside the plain
// form.
bool checkLine(const char *at, const char *end, Line &line) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(at);
  const auto *stop = reinterpret_cast<const unsigned char *>(end);
  const unsigned char *p = bytes;
  for (;;) {
    for (std::uint64_t word; stop - p >= 8; p += 8) {
      std::memcpy(&word, p, 8);
      if (holdsNonPrintable(word))
        break;
    }
    while (p != stop && *p >= 0x20 && *p < 0x7F)
      ++p;
    if (p == stop) {
      line = {StringRef(at, static_cast<std::size_t>(p - bytes)), end};
      return true;
    }
    if (*p == '\n' || (*p == '\r' && p + 1 != stop && p[1] == '\n')) {
      line = {StringRef(at, static_cast<std::size_t>(p - bytes)),
              at + (p - bytes) + (*p == '\n' ? 1 : 2)};
      return true;
    }
    if (*p < 0x80)
      return false; // a tab, a lone CR, another control character or DEL
    const std::size_t width = wideCharacterWidth(p, stop);
    if (width == 0)
      return false;
    p += width;
  }
}

// The line starting at `at` in a text that checkLine has taken whole.
Line findLine(const char *at, const char *end) noexcept {
  const auto *lineFeed = static_cast<const char *>(
      std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
  if (lineFeed == nullptr)
    return {StringRef(at, static_cast<std::size_t>(end - at)), end};
  const char *contentEnd =
      lineFeed != at && lineFeed[-1] == '\r' ? lineFeed - 1 : lineFeed;
  return {StringRef(at, static_cast<std::size_t>(contentEnd - at)),
          lineFeed + 1};
}

// Whether `c` may not start a plain scalar here: YAML's indicators, and
// '-', '?' and ':', which may start one only in ways the plain form skips.
bool isIndicator(char c) {
  return StringRef("-?:,[]{}#&*!|>'\"%@`").find(c) != StringRef::npos;
}

// Whether the plain scalar at the start of `text` starts with a '-' that
// the general reader takes as its first character, as in a flag "-O2": a
// '-' before a blank is an indicator, and before a flow indicator or a
// quote the plain form leaves it to the general reader.
bool startsWithDashedPlain(StringRef text) {
  return text.size() > 1 && text.front() == '-' &&
         StringRef(" ,[]{}:#'\"").find(text[1]) == StringRef::npos;
}

// What the escape `\letter` of a double-quoted scalar stands for, as the
// general reader decodes it: its bytes, or the number of hex digits of the
// character it names; `known` is false for the letters it refuses (among
// them '\'', which JSON writers never write).
struct Escape {
  const char *bytes = nullptr;
  unsigned char size = 0;
  unsigned char hexDigits = 0;
  bool known = false;
};

struct EscapeTable {
  Escape byLetter[256];
};

constexpr EscapeTable makeEscapeTable() {
  EscapeTable table{};
  const auto set = [&table](char letter, const char *bytes,
                            unsigned char size) {
    table.byLetter[static_cast<unsigned char>(letter)] = {bytes, size, 0, true};
  };
  set('0', "\0", 1);
  set('a', "\a", 1);
  set('b', "\b", 1);
  set('t', "\t", 1);
  set('n', "\n", 1);
  set('v', "\v", 1);
  set('f', "\f", 1);
  set('r', "\r", 1);
  set('e', "\x1B", 1);
  set(' ', " ", 1);
  set('"', "\"", 1);
  set('/', "/", 1);
  set('\\', "\\", 1);
  set('N', "\xC2\x85", 2);
  set('_', "\xC2\xA0", 2);
  set('L', "\xE2\x80\xA8", 3);
  set('P', "\xE2\x80\xA9", 3);
  table.byLetter[static_cast<unsigned char>('x')] = {nullptr, 0, 2, true};
  table.byLetter[static_cast<unsigned char>('u')] = {nullptr, 0, 4, true};
  table.byLetter[static_cast<unsigned char>('U')] = {nullptr, 0, 8, true};
  return table;
}

constexpr EscapeTable kEscapes = makeEscapeTable();

const Escape &escapeOf(char letter) noexcept {
  return kEscapes.byLetter[static_cast<unsigned char>(letter)];
}

// The character that the hex escape at the start of `text` names with
// `digits` digits; false when the general reader would refuse it: too few
// hex digits, a surrogate or a character past U+10FFFF.
bool hexEscapeCode(StringRef text, unsigned digits,
                   std::uint32_t &code) noexcept {
  if (text.size() < 2 + digits)
    return false;
  code = 0;
  for (const char c : text.substr(2, digits)) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    code = code << 4 | digit;
  }
  return (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
}

// Reads a quoted scalar at the start of `text`: its contents as written
// into `value`, the bytes it stands on, its quotes included, into
// `written`, and the rest after the closing quote into `rest`;
// `escaped` tells whether a double-quoted one holds a backslash, whose
// escapes checkEscapes checks and DecodedValues decodes. False when it does
// not close on the line, and for '' in a single-quoted one.
bool takeQuoted(StringRef text, StringRef &value, StringRef &written,
                StringRef &rest, bool &escaped) {
  const char quote = text.front();
  std::size_t close = text.find(quote, 1);
  escaped = false;
  if (quote == '"' && text.find('\\', 1) < close) {
    escaped = true;
    // Each escape is a backslash and what follows it, which is a
    // backslash only in the escape of one: a quote after an odd run of
    // backslashes is an escape's own.
    for (;;) {
      if (close == StringRef::npos)
        return false;
      std::size_t run = 0;
      while (text[close - 1 - run] == '\\')
        ++run;
      if (run % 2 == 0)
        break;
      close = text.find(quote, close + 1);
    }
  }
  if (close == StringRef::npos)
    return false;
  value = text.substr(1, close - 1);
  written = text.take_front(close + 1);
  rest = text.drop_front(close + 1);
  return quote == '"' || !rest.starts_with("'");
}

// Whether every escape in `written`, the contents of a double-quoted
// scalar, is one the general reader decodes, within the contents: not an
// unknown letter, too few hex digits, a surrogate or a character past
// U+10FFFF.
bool checkEscapes(StringRef written) noexcept {
  for (std::size_t at = written.find('\\'); at != StringRef::npos;
       at = written.find('\\', at)) {
    // The closing quote follows a backslash only as an escape's letter.
    if (at + 1 == written.size())
      return false;
    const Escape &escape = escapeOf(written[at + 1]);
    std::uint32_t code = 0;
    if (!escape.known ||
        (escape.hexDigits != 0 &&
         !hexEscapeCode(written.drop_front(at), escape.hexDigits, code)))
      return false;
    at += 2u + escape.hexDigits;
  }
  return true;
}

// The values of double-quoted scalars with escapes, decoded as the
// general reader decodes them, kept in blocks that never move until
// clear(), so that a view of one stays valid until then.
class DecodedValues {
public:
  // Decodes `written`, the contents of a double-quoted scalar that
  // checkEscapes took. Throws std::bad_alloc, keeping nothing,
  // when no block can be had.
  StringRef decode(StringRef written) {
    // No escape is shorter than two thirds of what it stands for ("\L"
    // for a line separator's three bytes).
    const std::size_t most = written.size() / 2 * 3 + 2;
    if (blocks.empty() || blockSize - used < most) {
      const std::size_t size = std::max(most, kBlockBytes);
      std::unique_ptr<char[]> block(new char[size]);
      blocks.push_back(std::move(block));
      blockSize = size;
      used = 0;
    }
    char *const start = blocks.back().get() + used;
    char *out = start;
    for (std::size_t at = 0; at < written.size();) {
      if (written[at] != '\\') {
        *out++ = written[at++];
        continue;
      }
      // checkEscapes took every escape.
      const Escape &escape = escapeOf(written[at + 1]);
      if (escape.hexDigits == 0) {
        std::memcpy(out, escape.bytes, escape.size);
        out += escape.size;
      } else {
        std::uint32_t code = 0;
        hexEscapeCode(written.drop_front(at), escape.hexDigits, code);
        out = appendUtf8(code, out);
      }
      at += 2u + escape.hexDigits;
    }
    used += static_cast<std::size_t>(out - start);
    return StringRef(start, static_cast<std::size_t>(out - start));
  }

  void clear() noexcept {
    blocks.clear();
    used = 0;
  }

private:
  static constexpr std::size_t kBlockBytes = std::size_t(64) << 10;

  static char *appendUtf8(std::uint32_t code, char *out) noexcept {
    const auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
    if (code < 0x80) {
      *out++ = byte(code);
    } else if (code < 0x800) {
      *out++ = byte(0xC0 | code >> 6);
      *out++ = byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out++ = byte(0xE0 | code >> 12);
      *out++ = byte(0x80 | (code >> 6 & 0x3F));
      *out++ = byte(0x80 | (code & 0x3F));
    } else {
      *out++ = byte(0xF0 | code >> 18);
      *out++ = byte(0x80 | (code >> 12 & 0x3F));
      *out++ = byte(0x80 | (code >> 6 & 0x3F));
      *out++ = byte(0x80 | (code & 0x3F));
    }
    return out;
  }

  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t blockSize = 0;
  std::size_t used = 0; // bytes of the last block
};

bool isQuote(char c) { return c == '\'' || c == '"'; }

// Reads the key of a pair line, which must be followed by ':' and then a
// space or the line's end; `rest` is what follows the ':'. Inlined into
// both of its callers, of which the pair's is the plain reader's hottest
// path, where a call would cost some 1 % of a load.
[[gnu::always_inline]] inline bool takeKey(StringRef line, StringRef &key,
                                          StringRef &rest) {
  if (isQuote(line.front())) {
    StringRef written;
    bool escaped = false;
    if (!takeQuoted(line, key, written, rest, escaped) || escaped ||
        !rest.starts_with(":"))
      return false;
    rest = rest.drop_front(1);
    return (rest.empty() || rest.front() == ' ') &&
           written.size() + 1 <= kMaxPlainKeyBytes;
  }
  if (isIndicator(line.front()) || line.starts_with("..."))
    return false;
  // The key ends at the first ':' that a space or the line's end follows.
  std::size_t colon = line.find(':', 1);
  while (colon != StringRef::npos && colon + 1 != line.size() &&
         line[colon + 1] != ' ')
    colon = line.find(':', colon + 1);
  if (colon == StringRef::npos || colon > kMaxPlainKeyBytes)
    return false;
  // Blanks before the ':' and a comment in the key are YAML's finer
  // points, left to the general reader.
  for (std::size_t space = line.find(' '); space < colon;
       space = line.find(' ', space + 1))
    if (line[space + 1] == ' ' || line[space + 1] == '#' ||
        line[space + 1] == ':')
      return false;
  key = line.take_front(colon);
  rest = line.drop_front(colon + 1);
  return true;
}

// Whether `text` holds nothing but spaces and, after at least one space, a
// comment.
bool isBlankOrComment(StringRef text) {
  const std::size_t token = text.find_first_not_of(" ");
  return token == StringRef::npos || (token > 0 && text[token] == '#');
}

// Reads the value of a pair line from what follows the key's ':', and the
// bytes it stands on, its quotes included; an empty value stands just after
// the ':', as the general reader places it. `escaped` as for takeQuoted.
// With `kDashed`, for an item of a block collection under a key not asked
// for, a plain value may also start with a '-' (see startsWithDashedPlain).
// A template, so that each of its two callers has it inlined on the plain
// reader's hottest path, as a function called twice would not be.
template <bool kDashed>
bool takeValue(StringRef text, StringRef &value, StringRef &written,
               bool &escaped) {
  escaped = false;
  const std::size_t start = text.find_first_not_of(" ");
  if (start == StringRef::npos || text[start] == '#') {
    // Nothing, or only a comment, which follows a space since the key's
    // ':' does.
    value = StringRef();
    written = text.take_front(0);
    return true;
  }
  text = text.drop_front(start);
  if (isQuote(text.front())) {
    StringRef rest;
    return takeQuoted(text, value, written, rest, escaped) &&
           isBlankOrComment(rest);
  }
  if (isIndicator(text.front()) && !(kDashed && startsWithDashedPlain(text)))
    return false;
  // A space and a '#' start a comment; the blanks before it or before the
  // line's end are not part of the value.
  for (std::size_t space = text.find(' '); space != StringRef::npos;
       space = text.find(' ', space + 1))
    if (space + 1 < text.size() && text[space + 1] == '#') {
      text = text.take_front(space);
      break;
    }
  text = text.take_front(text.find_last_not_of(" ") + 1);
  for (std::size_t colon = text.find(':'); colon != StringRef::npos;
       colon = text.find(':', colon + 1))
    if (colon + 1 == text.size() || text[colon + 1] == ' ')
      return false;
  value = text;
  written = text;
  return true;
}

// Whether `line` is the document marker `marker` ("---" or "...") with at
// most blanks and a comment after it.
bool isMarker(StringRef line, StringRef marker) {
  return line.starts_with(marker) &&
         (line.size() == 3 ||
          (line[3] == ' ' && isBlankOrComment(line.drop_front(3))));
}

// The current document's keys and the values of the requested ones.
class Document {
public:
  explicit Document(ArrayRef<StringRef> requested) : requested_(requested) {}

  bool empty() const noexcept { return keyCount_ == 0; }

  // False for a repeated key and for a key past the limit.
  bool add(StringRef key, StringRef value, const PlaceRange &place) {
    if (keyCount_ == kMaxPlainDocumentKeys)
      return false;
    for (std::size_t i = 0; i < keyCount_; ++i)
      if (keys_[i] == key)
        return false;
    keys_[keyCount_++] = key;
    for (std::size_t i = 0; i < requested_.size(); ++i)
      if (requested_[i] == key) {
        values_[i] = value;
        places_[i] = place;
        found_ |= 1u << i;
      }
    return true;
  }

  // Whether the caller asked for `key`'s value.
  bool requests(StringRef key) const noexcept {
    for (const StringRef requested : requested_)
      if (requested == key)
        return true;
    return false;
  }

  bool hasEveryRequestedKey() const noexcept {
    return found_ == (1u << requested_.size()) - 1;
  }
  ArrayRef<StringRef> values() const noexcept {
    return ArrayRef<StringRef>(values_.data(), requested_.size());
  }
  ArrayRef<PlaceRange> places() const noexcept {
    return ArrayRef<PlaceRange>(places_.data(), requested_.size());
  }

  void clear() noexcept {
    keyCount_ = 0;
    found_ = 0;
  }

private:
  ArrayRef<StringRef> requested_;
  std::array<StringRef, kMaxPlainDocumentKeys> keys_;
  std::array<StringRef, kMaxPlainRequestedKeys> values_;
  std::array<PlaceRange, kMaxPlainRequestedKeys> places_;
  std::size_t keyCount_ = 0;
  unsigned found_ = 0;
};

unsigned saturate(std::size_t count) noexcept {
  return count > std::numeric_limits<unsigned>::max()
             ? std::numeric_limits<unsigned>::max()
             : static_cast<unsigned>(count);
}

// What an open flow collection takes next.
enum class FlowTakes : unsigned char {
  itemOrClose,  // in a sequence, just past the '['
  item,         // in a sequence, just past a ','
  keyOrClose,   // in a mapping, just past the '{'
  key,          // in a mapping, just past a ','
  value,        // in a mapping, just past a key's ':'
  commaOrClose, // just past an item, a pair or a nested collection
};

// The flow collections open in the value of a key not asked for, the
// outermost first: each one's closing bracket and what it takes next.
class OpenCollections {
public:
  bool empty() const noexcept { return depth_ == 0; }
  bool full() const noexcept { return depth_ == kMaxPlainValueNesting; }

  // Opens the collection that `bracket`, a '[' or a '{', starts.
  void open(char bracket) noexcept {
    const bool sequence = bracket == '[';
    close_[depth_] = sequence ? ']' : '}';
    takes_[depth_] = sequence ? FlowTakes::itemOrClose : FlowTakes::keyOrClose;
    ++depth_;
  }
  // Closes the innermost one, after which the one around it, if any, takes
  // a ',' or its own closing bracket.
  void closeInnermost() noexcept {
    if (--depth_ != 0)
      takes_[depth_ - 1] = FlowTakes::commaOrClose;
  }

  char innermostClose() const noexcept { return close_[depth_ - 1]; }
  FlowTakes &innermostTakes() noexcept { return takes_[depth_ - 1]; }

private:
  std::array<char, kMaxPlainValueNesting> close_{};
  std::array<FlowTakes, kMaxPlainValueNesting> takes_{};
  unsigned char depth_ = 0;
};

// Where a scan stands between two windows of the text: at the start of a
// line at which no document holds a key yet, so that the next window can
// start there with nothing of the window before in view.
struct ScanState {
  // The lines before, counted from 1; the plain form breaks lines only at
  // LF and CR LF, so the count is the general reader's.
  std::size_t lineNumber = 0;
  // Whether a document is open (after "---" or a first pair), and whether
  // the last marker was "...", after which only "---" may follow.
  bool inDocument = false;
  bool afterEnd = false;
  // Whether the document is a flow mapping still open, what it takes next
  // there, and whether it has closed, after which only markers may follow.
  bool inFlow = false;
  bool flowTakesKey = false; // a key, or else a ',' or the closing '}'
  bool flowClosed = false;
  // Inside the mapping, the flow collections open in a value, if any.
  OpenCollections value;
  // The documents finished so far.
  std::size_t documents = 0;
  // Where the general reader would go on if the text were refused now:
  // the start of the line of the "---" that opened the document being read
  // (the text's start before the first), and the documents before it.
  PlainPrefix prefix{0, {0, 1, 1}};
};

// Reads the plain scalar of a flow collection at the start of `text`, up
// to the first of : , [ ] { } # ' " and without the blanks before it;
// `written` and `rest` as for takeFlowScalar.
void takeFlowPlain(StringRef text, StringRef &value, StringRef &written,
                   StringRef &rest) {
  value = text.take_front(text.find_first_of(":,[]{}#'\""));
  value = value.take_front(value.find_last_not_of(" ") + 1);
  written = value;
  rest = text.drop_front(value.size());
}

// Whether the '#' at `at` in `content` starts a comment: only after a
// space does it.
bool startsComment(StringRef content, std::size_t at) {
  return at > 0 && content[at - 1] == ' ';
}

// Whether `rest`, what follows a plain scalar of a flow collection, holds
// on its line, after any spaces, a ',' or the collection's `close`: a
// plain scalar that the line's end follows would go on on the next line.
bool plainEndsOnItsLine(StringRef rest, char close) {
  const std::size_t next = rest.find_first_not_of(" ");
  return next != StringRef::npos && (rest[next] == ',' || rest[next] == close);
}

// Whether `rest`, what follows the key of a flow mapping written as
// `writtenKey`, starts with the key's ':', followed by a space after a plain
// key (after a quoted one, as after a JSON key, anything may follow);
// `rest` then holds what follows the ':'. Inlined into both of its
// callers, the pair loop of a JSON object among them, where a call costs
// some 1 % of a load.
[[gnu::always_inline]] inline bool passFlowKeyColon(StringRef writtenKey,
                                                    StringRef &rest) {
  if (!rest.starts_with(":"))
    return false;
  rest = rest.drop_front(1);
  return isQuote(writtenKey.front()) || rest.starts_with(" ");
}

// Reads a scalar of a flow mapping at the start of `text`: quoted as in a
// block pair, or plain, and then it holds none of : , [ ] { } # ' " and
// starts with no indicator. `written` is the bytes it stands on, its quotes
// included and the blanks after a plain one not; `rest` what follows them;
// `escaped` as for takeQuoted.
bool takeFlowScalar(StringRef text, StringRef &value, StringRef &written,
                    StringRef &rest, bool &escaped) {
  escaped = false;
  if (isQuote(text.front()))
    return takeQuoted(text, value, written, rest, escaped);
  if (isIndicator(text.front()))
    return false;
  takeFlowPlain(text, value, written, rest);
  return true;
}

bool opensFlowCollection(char c) { return c == '[' || c == '{'; }

// Reads on from `at` in `content` through the flow collections `open`
// holds, the value of a key the caller did not ask for, as writers give a
// file's flags (["-O2", "-g"]) or its options ({"o": 2}): sequences of
// items, mappings of pairs of a key directly followed by ':' (then a
// space, after a plain key) and a value on the key's line, ',' between
// items and pairs, and between any of these spaces, comments after a space
// and line breaks; any item or value a scalar as takeFlowScalar reads it
// or a collection nested up to kMaxPlainValueNesting deep, a plain item or
// value also one that starts with a '-' (see startsWithDashedPlain),
// and a plain scalar followed on its line by a ',' or the closing bracket
// (since it would go on on the next). The general reader reads such a
// value and drops it, so nothing of it is kept, but its escapes are checked
// as the general reader would check them. Gives the offset just past the
// outermost collection's closing bracket once it closes (`open` is then
// empty), content.size() when the line ends inside it, or StringRef::npos
// when it goes outside that form: an empty item, key or value, a ','
// before a closing bracket, a collection as a key, a refused escape.
std::size_t scanFlowValue(StringRef content, std::size_t at,
                          OpenCollections &open) {
  for (;;) {
    FlowTakes &takes = open.innermostTakes();
    const char close = open.innermostClose();
    at = std::min(content.find_first_not_of(" ", at), content.size());
    if (at == content.size())
      return takes == FlowTakes::value ? StringRef::npos : at;
    const char next = content[at];
    if (next == '#')
      return startsComment(content, at) && takes != FlowTakes::value
                 ? content.size()
                 : StringRef::npos;
    if (takes == FlowTakes::commaOrClose && next == ',') {
      takes = close == '}' ? FlowTakes::key : FlowTakes::item;
      ++at;
      continue;
    }
    if (takes == FlowTakes::commaOrClose ||
        ((takes == FlowTakes::itemOrClose || takes == FlowTakes::keyOrClose) &&
         next == close)) {
      if (next != close)
        return StringRef::npos;
      ++at;
      open.closeInnermost();
      if (open.empty())
        return at;
      continue;
    }
    const bool takesKey =
        takes == FlowTakes::keyOrClose || takes == FlowTakes::key;
    if (!takesKey && opensFlowCollection(next)) {
      if (open.full())
        return StringRef::npos;
      open.open(next);
      ++at;
      continue;
    }
    StringRef value;
    StringRef written;
    StringRef rest;
    bool escaped = false;
    const StringRef token = content.drop_front(at);
    if (!takesKey && startsWithDashedPlain(token))
      takeFlowPlain(token, value, written, rest);
    else if (!takeFlowScalar(token, value, written, rest, escaped) ||
             written.empty() || (escaped && !checkEscapes(value)))
      return StringRef::npos;
    if (takesKey) {
      if (!passFlowKeyColon(written, rest))
        return StringRef::npos;
      takes = FlowTakes::value;
    } else {
      if (!isQuote(written.front()) && !plainEndsOnItsLine(rest, close))
        return StringRef::npos;
      takes = FlowTakes::commaOrClose;
    }
    at = static_cast<std::size_t>(rest.begin() - content.begin());
  }
}

// Reads on through `open` to the end of `line`, from `at`, as
// scanFlowValue does, outside a flow mapping: false when the line goes
// outside that form, or when the outermost collection closes before
// anything but blanks and a comment.
bool scanFlowValueLine(StringRef line, std::size_t at, OpenCollections &open) {
  const std::size_t past = scanFlowValue(line, at, open);
  return past != StringRef::npos &&
         (!open.empty() || isBlankOrComment(line.drop_front(past)));
}

// Whether the flow collection that a '[' or a '{' at `at` in `text` opens,
// the value of a key not asked for (see scanFlowValue), closes on its line,
// followed by nothing but blanks and a comment, as an item of a block
// collection must: one that goes on is left to the general reader.
bool isFlowValueOnItsLine(StringRef text, std::size_t at) {
  OpenCollections open;
  open.open(text[at]);
  return scanFlowValueLine(text, at + 1, open) && open.empty();
}

// Whether `text`, what follows the "- " of an entry or the ':' of a pair in
// a block collection that is the value of a key not asked for, is an item
// such a collection holds: a scalar on its line as a pair's value is
// written, or a plain one that starts with a '-' (see
// startsWithDashedPlain), not empty; or a flow collection on its line.
bool isBlockItem(StringRef text) {
  StringRef value;
  StringRef written;
  bool escaped = false;
  if (takeValue<true>(text, value, written, escaped))
    return !written.empty() && (!escaped || checkEscapes(value));
  // takeValue takes a text of blanks alone, so a byte follows.
  const std::size_t start = text.find_first_not_of(" ");
  return opensFlowCollection(text[start]) && isFlowValueOnItsLine(text, start);
}

// Takes `key`, whose value is a flow collection, into `document`: false
// for a key the caller asked for, whose value the general reader refuses
// as not a scalar, and as Document::add says.
bool addCollectionKey(Document &document, StringRef key) {
  return !document.requests(key) && document.add(key, StringRef(), {});
}

// The flow mapping of a document written the way JSON writers write an
// object, or YAML writers a mapping in flow style: "{", pairs of a key
// (see takeFlowScalar) directly followed by ':', then after a space (any
// spaces after a quoted key) a value on the same line, ',' between pairs,
// then "}"; the value of a key the caller did not ask for may also be a
// flow collection (see scanFlowValue), as writers give a file's flags or
// options. Spaces may stand between any two of these, and a line may
// break before a key, a ',' or the '}' (a plain value, which would go on
// on the next line, is followed by one of these on its own), or end in a
// comment after a space. Reads `content` from `at` (just past the '{' on
// the mapping's first line, 0 on the lines after it) and adds each pair to
// `document`, its value as `valueOf(written, escaped, value)` gives it
// (false when its escapes are refused) and placed by `placeOf`. False when
// the line goes outside that form: an escape in a key, a collection as the
// value of a key asked for, an empty mapping or value, a ',' before the
// '}' or text after it.
template <typename ValueOf, typename PlaceOf>
bool scanFlowLine(StringRef content, std::size_t at, ScanState &state,
                  Document &document, ValueOf valueOf, PlaceOf placeOf) {
  for (;;) {
    if (!state.value.empty()) {
      at = scanFlowValue(content, at, state.value);
      if (at == StringRef::npos)
        return false;
      if (!state.value.empty())
        return true;
    }
    at = std::min(content.find_first_not_of(" ", at), content.size());
    if (at == content.size())
      return true;
    if (content[at] == '#')
      return startsComment(content, at);
    const StringRef rest = content.drop_front(at);
    if (!state.flowTakesKey) {
      if (rest.front() == ',') {
        state.flowTakesKey = true;
        at += 1;
        continue;
      }
      if (rest.front() != '}')
        return false;
      state.inFlow = false;
      state.flowClosed = true;
      return isBlankOrComment(rest.drop_front(1));
    }
    StringRef key;
    StringRef writtenKey;
    StringRef afterKey;
    bool escaped = false;
    if (!takeFlowScalar(rest, key, writtenKey, afterKey, escaped) ||
        escaped || key.empty() || writtenKey.size() > kMaxPlainKeyBytes ||
        !passFlowKeyColon(writtenKey, afterKey))
      return false;
    StringRef text = afterKey.drop_front(
        std::min(afterKey.find_first_not_of(" "), afterKey.size()));
    if (!text.empty() && opensFlowCollection(text.front())) {
      if (!addCollectionKey(document, key))
        return false;
      state.value.open(text.front());
      state.flowTakesKey = false;
      at = static_cast<std::size_t>(text.begin() - content.begin()) + 1;
      continue;
    }
    StringRef value;
    StringRef written;
    StringRef afterValue;
    if (text.empty() ||
        !takeFlowScalar(text, value, written, afterValue, escaped) ||
        written.empty())
      return false;
    if (!isQuote(written.front()) && !plainEndsOnItsLine(afterValue, '}'))
      return false;
    if (!valueOf(value, escaped, value) ||
        !document.add(key, value,
                      {placeOf(written.begin()), placeOf(written.end())}))
      return false;
    state.flowTakesKey = false;
    at = static_cast<std::size_t>(afterValue.begin() - content.begin());
  }
}

// Where a line opens a document's flow mapping, the offset of its '{' in
// `content`: at the start of a line, or after a "---" and a space.
std::size_t flowMappingStart(StringRef content) {
  if (content.front() == '{')
    return 0;
  if (content.front() != '-' || !content.starts_with("--- "))
    return StringRef::npos;
  const std::size_t brace = content.find_first_not_of(" ", 4);
  return brace != StringRef::npos && content[brace] == '{' ? brace
                                                           : StringRef::npos;
}

// One pass over `window`, the text's bytes from offset `base` on, whole
// lines only unless `final` (then it runs to the text's end); `visit` is
// null for the pass that only decides, which counts the documents it would
// visit. From `state`, where the window starts; on return from a window
// that is not final, `state` and `resume` (an offset in the window) say
// where the next one must start: the start of the last line before which
// the document being read held no key, so that every document visited lies
// before it. False when a byte or a line is outside the plain form, with
// `state` where the scan stopped. The visiting pass keeps the values it
// decodes in `decoded`.
bool scanWindow(StringRef window, std::size_t base, bool final,
                ArrayRef<StringRef> keys, PlainDocumentVisitor visit,
                void *context, DecodedValues *decoded, ScanState &state,
                std::size_t &resume) {
  const char *const origin = window.begin();
  if (base == 0 && window.starts_with("\xEF\xBB\xBF"))
    window = window.drop_front(3);
  ScanState &current = state;
  Document document(keys);
  const auto finishDocument = [&] {
    if (document.empty())
      return true;
    if (!document.hasEveryRequestedKey())
      return false;
    if (visit != nullptr)
      visit(document.values(), document.places(), context);
    ++current.documents;
    document.clear();
    return true;
  };

  // In a block mapping, the column of the entries of the block collection
  // that is the last pair's value, once its first is read, and whether
  // they are pairs or "- " entries; before that kAnyColumn when the value
  // may be one (its key was not asked for and nothing followed its ':'),
  // and kNoBlockValue when it may not. Only a document holds one, so a
  // window, which starts where no document does, starts with none.
  constexpr std::size_t kNoBlockValue = StringRef::npos;
  constexpr std::size_t kAnyColumn = StringRef::npos - 1;
  std::size_t blockValueColumn = kNoBlockValue;
  bool blockValueHoldsPairs = false;
  // The flow collection that a pair's line opened as its value and did not
  // close, which goes on on the indented lines after it.
  OpenCollections pairValue;

  const char *at = window.begin();
  const char *const end = window.end();
  const char *resumeAt = at;
  ScanState resumeState = current;
  while (at != end) {
    if (document.empty() && !current.inFlow) {
      resumeAt = at;
      resumeState = current;
    }
    // The deciding pass checks every byte; the visiting one only finds the
    // line breaks of what it has checked.
    Line line;
    if (visit != nullptr)
      line = findLine(at, end);
    else if (!checkLine(at, end, line))
      return false;
    const char *const lineStart = at;
    at = line.next;
    ++current.lineNumber;
    const StringRef content = line.content;
    if (content.empty() || content.front() == '#' ||
        content.find_first_not_of(" ") == StringRef::npos)
      continue;
    // The deciding pass checks escapes; only the visiting pass decodes
    // them and reports places.
    const auto valueOf = [decoded](StringRef written, bool escaped,
                                   StringRef &value) {
      if (!escaped) {
        value = written;
        return true;
      }
      if (decoded == nullptr) {
        value = written;
        return checkEscapes(written);
      }
      value = decoded->decode(written);
      return true;
    };
    const std::size_t lineNumber = current.lineNumber;
    const auto placeAt = [&](const char *byte) {
      if (visit == nullptr)
        return Place();
      return Place{base + static_cast<std::size_t>(byte - origin),
                   saturate(lineNumber),
                   saturate(static_cast<std::size_t>(byte - content.begin()) +
                            1)};
    };
    if (current.inFlow) {
      // "..." at a line's start ends the document, even inside a mapping,
      // and "---" starts the next one.
      if (content.starts_with("...") || content.starts_with("---") ||
          !scanFlowLine(content, 0, current, document, valueOf, placeAt))
        return false;
      continue;
    }
    // A pair's flow collection goes on only on a line that starts with a
    // space, and closes before nothing but blanks and a comment.
    if (!pairValue.empty()) {
      if (content.front() != ' ' || !scanFlowValueLine(content, 0, pairValue))
        return false;
      continue;
    }
    const std::size_t brace = flowMappingStart(content);
    if (isMarker(content, "---") ||
        (brace != StringRef::npos && content.front() == '-')) {
      if (!finishDocument())
        return false;
      // No document holds a key at this line's start any more, so the next
      // window may start here, before the mapping this line may open.
      resumeAt = lineStart;
      resumeState = current;
      --resumeState.lineNumber;
      current.prefix = {current.documents,
                        {base + static_cast<std::size_t>(lineStart - origin),
                         saturate(current.lineNumber), 1}};
      current.inDocument = true;
      current.afterEnd = false;
      current.flowClosed = false;
      blockValueColumn = kNoBlockValue;
      if (brace == StringRef::npos)
        continue;
    }
    if (current.afterEnd)
      return false;
    if (brace == StringRef::npos && isMarker(content, "...")) {
      // A "..." with no document open would open an empty one of its own.
      if (!current.inDocument || !finishDocument())
        return false;
      current.inDocument = false;
      current.afterEnd = true;
      current.flowClosed = false;
      blockValueColumn = kNoBlockValue;
      continue;
    }
    if (current.flowClosed)
      return false;
    if (brace != StringRef::npos) {
      // A mapping is the whole of its document.
      if (!document.empty())
        return false;
      current.inDocument = true;
      current.inFlow = true;
      current.flowTakesKey = true;
      if (!scanFlowLine(content, brace + 1, current, document, valueOf,
                        placeAt))
        return false;
      continue;
    }
    StringRef key;
    StringRef rest;
    StringRef value;
    StringRef written;
    bool escaped = false;
    // A line that starts with a blank or a '-' holds no pair of the
    // document. It may only be an entry of a block collection, the value of
    // the pair before it, at the column of the entries before it: "- " and
    // an item in a sequence (at column 0 too), a key, its ':' and a value in
    // a mapping, each item or value one that isBlockItem takes, checked and
    // dropped as a flow collection's contents are. Deeper block
    // collections, empty items and values, and a scalar that goes on on
    // the next line (which is indented, and no entry) are left to the
    // general reader.
    if (content.front() == ' ' || content.front() == '-') {
      const std::size_t indent = content.find_first_not_of(" ");
      const StringRef entry = content.drop_front(indent);
      const bool isPair = !entry.starts_with("- ");
      StringRef nestedKey;
      StringRef item = entry.drop_front(2);
      if (blockValueColumn == kNoBlockValue ||
          (blockValueColumn != kAnyColumn &&
           (blockValueColumn != indent || blockValueHoldsPairs != isPair)) ||
          (isPair && (indent == 0 || !takeKey(entry, nestedKey, item))) ||
          !isBlockItem(item))
        return false;
      blockValueColumn = indent;
      blockValueHoldsPairs = isPair;
      continue;
    }
    if (!takeKey(content, key, rest))
      return false;
    if (!takeValue<false>(rest, value, written, escaped)) {
      // A flow collection as a pair's value, which may go on on the lines
      // after, each indented.
      const std::size_t valueStart = rest.find_first_not_of(" ");
      if (valueStart == StringRef::npos ||
          !opensFlowCollection(rest[valueStart]) ||
          !addCollectionKey(document, key))
        return false;
      pairValue.open(rest[valueStart]);
      if (!scanFlowValueLine(rest, valueStart + 1, pairValue))
        return false;
      blockValueColumn = kNoBlockValue;
      current.inDocument = true;
      continue;
    }
    blockValueColumn = written.empty() && !document.requests(key)
                           ? kAnyColumn
                           : kNoBlockValue;
    if (!valueOf(value, escaped, value) ||
        !document.add(key, value,
                      {placeAt(written.begin()), placeAt(written.end())}))
      return false;
    current.inDocument = true;
  }
  if (final) {
    if (current.inFlow || !pairValue.empty() || !finishDocument())
      return false;
    resume = window.size();
    return true;
  }
  if (document.empty() && !current.inFlow) {
    resumeAt = at;
    resumeState = current;
  }
  state = resumeState;
  resume = static_cast<std::size_t>(resumeAt - origin);
  return true;
}

// A checksum of the bytes of one read of the source, so that the visiting
// pass can tell that it is handed what the deciding pass decided on. Four
// Fletcher sums over 64-bit words, which a change of any word or of the
// count moves; it guards against a file rewritten between the passes, not
// against a writer who wants a collision (who could write any bytes
// anyway).
std::uint64_t checksum(const char *bytes, std::size_t size) noexcept {
  std::uint64_t sums[4] = {0, 0, 0, 0};
  std::uint64_t weighted[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; size - i >= 32; i += 32)
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i + 8 * lane, 8);
      sums[lane] += word;
      weighted[lane] += sums[lane];
    }
  for (std::size_t lane = 0; i < size; i += 8, ++lane) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + i, std::min<std::size_t>(8, size - i));
    sums[lane] += word;
    weighted[lane] += sums[lane];
  }
  std::uint64_t result = size;
  for (std::size_t lane = 0; lane < 4; ++lane)
    result = (result ^ sums[lane]) * 0x9E3779B97F4A7C15ull ^
             (weighted[lane] + (result >> 29));
  return result;
}

// The text of a source, a window of whole lines at a time, in a buffer
// reused from one window to the next.
class Pieces {
public:
  Pieces(const PlainTextSource &source, std::size_t pieceBytes)
      : source(source), capacity(std::max<std::size_t>(pieceBytes, 1)),
        buffer(new char[capacity]) {}

  enum class Step { window, end, failed, changed };

  // Makes the next window: the bytes kept from the last one (from its
  // `resume` on) followed by fresh ones, cut after the last line break
  // unless the text ends in it. Each read's checksum goes to `sums` when
  // `check` is false, and is compared with the next of `sums` otherwise.
  Step next(std::vector<std::uint64_t> &sums, bool check) {
    for (;;) {
      if (filled == capacity)
        grow();
      const std::size_t fresh = filled;
      while (!ended && filled < capacity) {
        const std::size_t got =
            source.read(buffer.get() + filled, capacity - filled, source.context);
        if (got == kPlainReadFailed)
          return Step::failed;
        if (got == 0)
          ended = true;
        filled += std::min(got, capacity - filled);
      }
      if (filled != fresh || ended) {
        const std::uint64_t sum = checksum(buffer.get() + fresh, filled - fresh);
        if (!check)
          sums.push_back(sum);
        else if (checked == sums.size() || sums[checked++] != sum)
          return Step::changed;
      }
      if (ended) {
        if (check && checked != sums.size())
          return Step::changed;
        windowSize = filled;
        return Step::end;
      }
      const void *lastBreak = memrchr(buffer.get(), '\n', filled);
      if (lastBreak != nullptr) {
        windowSize =
            static_cast<std::size_t>(static_cast<const char *>(lastBreak) -
                                     buffer.get()) +
            1;
        return Step::window;
      }
    }
  }

  StringRef window() const noexcept {
    return StringRef(buffer.get(), windowSize);
  }
  // The text's offset of the window's first byte.
  std::size_t base() const noexcept { return base_; }

  // Drops the window's bytes before `resume`.
  void keepFrom(std::size_t resume) noexcept {
    std::memmove(buffer.get(), buffer.get() + resume, filled - resume);
    filled -= resume;
    base_ += resume;
  }

private:
  // Doubles the buffer, for a line or a document that does not fit.
  void grow() {
    const std::size_t larger = capacity * 2;
    std::unique_ptr<char[]> grown(new char[larger]);
    std::memcpy(grown.get(), buffer.get(), filled);
    buffer = std::move(grown);
    capacity = larger;
  }

  const PlainTextSource &source;
  std::size_t capacity;
  std::unique_ptr<char[]> buffer;
  std::size_t filled = 0;
  std::size_t windowSize = 0;
  std::size_t base_ = 0;
  bool ended = false;
  std::size_t checked = 0; // the sums compared so far
};

// One pass over the source's text, as scanWindow makes it of a window.
PlainReading scanPieces(const PlainTextSource &source, std::size_t pieceBytes,
                        ArrayRef<StringRef> keys, PlainDocumentVisitor visit,
                        PlainReleaseVisitor release, void *context,
                        std::vector<std::uint64_t> &sums,
                        std::size_t &documents) {
  Pieces pieces(source, pieceBytes);
  DecodedValues decoded;
  ScanState state;
  const bool visiting = visit != nullptr;
  for (;;) {
    const Pieces::Step step = pieces.next(sums, visiting);
    if (step == Pieces::Step::failed)
      return PlainReading::failed;
    if (step == Pieces::Step::changed)
      return PlainReading::changed;
    const bool final = step == Pieces::Step::end;
    std::size_t resume = 0;
    const bool taken =
        scanWindow(pieces.window(), pieces.base(), final, keys, visit, context,
                   visiting ? &decoded : nullptr, state, resume);
    // The views of the documents visited point into this window, or into
    // what was decoded of it.
    if (visiting) {
      release(context);
      decoded.clear();
    }
    if (!taken)
      return visiting ? PlainReading::changed : PlainReading::refused;
    if (final) {
      documents = state.documents;
      return PlainReading::read;
    }
    pieces.keepFrom(resume);
  }
}

} // namespace

bool readPlainDocuments(StringRef text, ArrayRef<StringRef> keys,
                        PlainDocumentVisitor visit, void *context,
                        PlainDocumentCountVisitor count, PlainPrefix *prefix,
                        Place start, PlainReleaseVisitor release) {
  start.offset = std::min(start.offset, text.size());
  start.line = std::max(start.line, 1u);
  start.column = 1;
  const StringRef rest = text.drop_front(start.offset);
  ScanState startState;
  startState.lineNumber = start.line - 1;
  startState.prefix = {0, start};
  ScanState decided = startState;
  if (keys.size() > kMaxPlainRequestedKeys) {
    if (prefix != nullptr)
      *prefix = decided.prefix;
    return false;
  }
  std::size_t resume = 0;
  if (!scanWindow(rest, start.offset, true, keys, nullptr, nullptr, nullptr,
                  decided, resume)) {
    if (prefix != nullptr)
      *prefix = decided.prefix;
    return false;
  }
  if (count != nullptr)
    count(decided.documents, context);
  ScanState visited = startState;
  DecodedValues decoded;
  const bool taken = scanWindow(rest, start.offset, true, keys, visit, context,
                                &decoded, visited, resume);
  if (release != nullptr)
    release(context);
  return taken;
}

PlainReading readPlainDocuments(const PlainTextSource &source,
                                ArrayRef<StringRef> keys,
                                PlainDocumentVisitor visit,
                                PlainReleaseVisitor release, void *context,
                                PlainDocumentCountVisitor count,
                                std::size_t pieceBytes) {
  if (keys.size() > kMaxPlainRequestedKeys)
    return PlainReading::refused;
  std::vector<std::uint64_t> sums;
  std::size_t documents = 0;
  const PlainReading decided = scanPieces(source, pieceBytes, keys, nullptr,
                                          nullptr, nullptr, sums, documents);
  if (decided != PlainReading::read)
    return decided;
  if (!source.rewind(source.context))
    return PlainReading::failed;
  if (count != nullptr)
    count(documents, context);
  return scanPieces(source, pieceBytes, keys, visit, release, context, sums,
                    documents);
}

} // namespace trelk::yaml
