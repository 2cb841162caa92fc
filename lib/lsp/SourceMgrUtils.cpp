#include "lsp/SourceMgrUtils.h"

#include "trelk/Path.h"

#include <algorithm>
#include <cctype>
#include <ctype.h>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <utility>

namespace ozmet::lsp {
namespace {

using trelk::SMLoc;
using trelk::SMRange;
using trelk::StringRef;

// A set of bytes, for membership tests in one step.
class ByteSet {
public:
  explicit ByteSet(StringRef bytes) noexcept {
    for (char byte : bytes)
      add(static_cast<unsigned char>(byte));
  }
  bool contains(unsigned char byte) const noexcept {
    return (words_[byte >> 6] >> (byte & 63)) & 1;
  }

private:
  void add(unsigned char byte) noexcept {
    words_[byte >> 6] |= std::uint64_t(1) << (byte & 63);
  }
  std::uint64_t words_[4] = {};
};

bool isHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

SMRange rangeFrom(const char *start, const char *end) noexcept {
  return SMRange(SMLoc::fromPointer(start), SMLoc::fromPointer(end));
}

// The literal opens at `start`; returns one past its last byte.
const char *scanStringLiteral(const char *start) noexcept {
  const char *p = start + 1;
  for (;;) {
    switch (*p) {
    case '\0':
      return p;
    case '"':
    case '\n':
    case '\v':
    case '\f':
      return p + 1;
    case '\\':
      if (p[1] == '\\' || p[1] == 'n' || p[1] == 't' || p[1] == '"') {
        p += 2;
      } else if (isHexDigit(p[1]) && isHexDigit(p[2])) {
        p += 3;
      } else {
        return p + 1;
      }
      break;
    default:
      ++p;
    }
  }
}

// isalnum in the current C locale. With glibc the locale's classification
// table, the one isalnum itself reads, is looked up once, when the
// classifier is made, so that a scan pays a load per byte instead of a
// call; a classifier must not outlive a change of the thread's locale.
class Alphanumerics {
public:
#ifdef __GLIBC__
  bool contains(unsigned char byte) const noexcept {
    return (table_[byte] & _ISalnum) != 0;
  }

private:
  const unsigned short *table_ = *__ctype_b_loc();
#else
  bool contains(unsigned char byte) const noexcept {
    return std::isalnum(byte) != 0;
  }
#endif
};

// The bytes that continue an identifier-like token: alphanumeric (in the
// current C locale), '_' and the caller's extra bytes, never NUL; the one
// rule that both the forward and the backward scans follow. Made once per
// call.
class TokenBytes {
public:
  explicit TokenBytes(StringRef extraTokenChars) noexcept
      : extra_(extraTokenChars) {}

  bool continues(char c) const noexcept {
    const auto byte = static_cast<unsigned char>(c);
    // Letters and digits, the usual bytes, take one test; NUL is neither.
    if (alphanumerics_.contains(byte))
      return true;
    return byte != '\0' && (byte == '_' || extra_.contains(byte));
  }

private:
  Alphanumerics alphanumerics_;
  ByteSet extra_;
};

// The token's first byte is at `start`; returns one past its last byte.
const char *scanIdentifierLike(const char *start,
                               const TokenBytes &tokenBytes) noexcept {
  const char *p = start + 1;
  while (tokenBytes.continues(*p))
    ++p;
  return p;
}

// Finds the last '"' at or before an offset of the main file's text. A
// well-formed directive has its opening quote a name's length back, but
// include locations that follow no quoted name would each send the search
// back to the start of the text; remembering the last answer keeps one call
// of gatherIncludeFiles linear in the text for locations in increasing order.
class QuoteFinder {
public:
  explicit QuoteFinder(StringRef text) noexcept
      : text_(text), quote_(text.starts_with("\"") ? 0 : StringRef::npos) {}

  // Requires limit < text.size(). StringRef::npos when there is none.
  std::size_t lastQuoteAtOrBefore(std::size_t limit) noexcept {
    if (quote_ != StringRef::npos && limit <= quote_) {
      quote_ = text_.take_front(limit + 1).rfind('"');
    } else if (limit > searchedUpTo_) {
      const std::size_t found = text_.take_front(limit + 1)
                                    .drop_front(searchedUpTo_ + 1)
                                    .rfind('"');
      if (found != StringRef::npos)
        quote_ = searchedUpTo_ + 1 + found;
    } // else no quote lies between the last answer and limit
    searchedUpTo_ = limit;
    return quote_;
  }

private:
  StringRef text_;
  // The last '"' at or before searchedUpTo_, or npos for none.
  std::size_t searchedUpTo_ = 0;
  std::size_t quote_;
};

// Appends `text` as a markdown code span that renders as the text itself.
// The fence is one backtick longer than the longest run of backticks in
// the text, so no run inside can close it. A line ending, which a code span
// shows as a blank but which could end the paragraph first, is written as
// a blank. A text that starts or ends with a backtick, or starts and ends
// with a blank, is padded with one blank on each side, which the renderer
// strips again.
void appendCodeSpan(std::string &out, StringRef text) {
  std::size_t longestRun = 0;
  for (std::size_t run = 0, i = 0; i < text.size(); ++i) {
    run = text[i] == '`' ? run + 1 : 0;
    longestRun = std::max(longestRun, run);
  }
  const std::string fence(longestRun + 1, '`');
  const std::size_t shownStart = out.size() + fence.size();
  out += fence;
  for (char c : text)
    out += c == '\n' || c == '\r' ? ' ' : c;
  const StringRef shown(out.data() + shownStart, out.size() - shownStart);
  const bool pad =
      !shown.empty() &&
      (shown.front() == '`' || shown.back() == '`' ||
       (shown.front() == ' ' && shown.back() == ' ' &&
        shown.find_first_not_of(" ") != StringRef::npos));
  if (pad) {
    out.insert(shownStart, 1, ' ');
    out += ' ';
  }
  out += fence;
}

// Appends `text` as markdown in which no emphasis, link, HTML, entity or
// code span can form: every ASCII punctuation byte but '/', '.' and '-'
// gets a backslash, and a line ending, which could start a new block, is a
// numeric character reference. Letters, digits, '/', '.', '-', blanks and
// all other bytes stay as they are.
void appendPlainText(std::string &out, StringRef text) {
  const StringRef escaped = "!\"#$%&'()*+,:;<=>?@[\\]^_`{|}~";
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += c == '\n' ? "&#10;" : "&#13;";
      continue;
    }
    if (escaped.find(c) != StringRef::npos)
      out += '\\';
    out += c;
  }
}

} // namespace

SMRange convertTokenLocToRange(SMLoc loc, StringRef extraTokenChars) noexcept {
  const char *start = loc.pointer();
  if (start == nullptr)
    return SMRange();
  if (*start == '\0')
    return rangeFrom(start, start);
  if (*start == '"')
    return rangeFrom(start, scanStringLiteral(start));
  return rangeFrom(start,
                   scanIdentifierLike(start, TokenBytes(extraTokenChars)));
}

SMRange findTokenRangeAt(const trelk::SourceMgr &sourceMgr, SMLoc loc,
                         StringRef extraTokenChars) noexcept {
  // Only a location in a buffer may be read.
  const unsigned bufferId = sourceMgr.FindBufferContainingLoc(loc);
  const TokenBytes tokenBytes(extraTokenChars);
  if (bufferId == 0 || !tokenBytes.continues(*loc.pointer()))
    return SMRange();
  const char *textStart = sourceMgr.buffer(bufferId).text().data();
  const char *start = loc.pointer();
  while (start != textStart && tokenBytes.continues(start[-1]))
    --start;
  return rangeFrom(start, scanIdentifierLike(start, tokenBytes));
}

bool contains(SMRange range, SMLoc loc) noexcept {
  const std::less<const char *> before;
  return !before(loc.pointer(), range.start.pointer()) &&
         before(loc.pointer(), range.end.pointer());
}

std::optional<std::string>
extractSourceDocComment(const trelk::SourceMgr &sourceMgr, SMLoc loc) noexcept try {
  if (!loc.isValid())
    return std::nullopt;
  const unsigned bufferId = sourceMgr.FindBufferContainingLoc(loc);
  if (bufferId == 0)
    return std::nullopt;
  const char *textStart = sourceMgr.buffer(bufferId).text().data();
  StringRef above(textStart,
                  static_cast<std::size_t>(loc.pointer() - textStart));
  // Drop the location's own line; on the first line there is nothing above.
  std::size_t lineFeed = above.rfind('\n');
  if (lineFeed == StringRef::npos)
    return std::nullopt;
  above = above.take_front(lineFeed);

  trelk::SmallVector<StringRef, 3> texts; // bottom to top
  std::size_t resultSize = 0;
  // A line with no line feed before it is the buffer's first line, which
  // is never examined.
  while ((lineFeed = above.rfind('\n')) != StringRef::npos) {
    StringRef line = above.drop_front(lineFeed + 1).trim();
    if (!line.starts_with("//"))
      break;
    StringRef text = line.drop_front(line.find_first_not_of("/"));
    texts.push_back(text);
    resultSize += text.size();
    above = above.take_front(lineFeed);
  }
  if (texts.empty())
    return std::nullopt;

  std::string result;
  result.reserve(resultSize + texts.size() - 1);
  for (std::size_t i = texts.size(); i-- > 0;) {
    result.append(texts[i].data(), texts[i].size());
    if (i != 0)
      result += '\n';
  }
  return result;
} catch (const std::bad_alloc &) {
  return std::nullopt;
}

trelk::lsp::Hover SourceMgrInclude::buildHover() const noexcept {
  trelk::lsp::Hover hover;
  hover.contents.kind = trelk::lsp::MarkupKind::markdown;
  hover.range = range;
  const StringRef path = uri.path();
  const StringRef name =
      trelk::sys::path::filename(path, trelk::sys::path::Style::native);
  std::string &value = hover.contents.value;
  try {
    value.reserve(name.size() + path.size() + 8);
    appendCodeSpan(value, name);
    value += "\n***\n";
    appendPlainText(value, path);
  } catch (const std::bad_alloc &) {
    value.clear();
  }
  return hover;
}

namespace {
// The records of gatherIncludeFiles, appended to `includes`.
void appendIncludeFiles(const trelk::SourceMgr &sourceMgr,
                        trelk::SmallVectorImpl<SourceMgrInclude> &includes) {
  const unsigned bufferCount = sourceMgr.bufferCount();
  if (bufferCount < 2)
    return;
  const StringRef mainText = sourceMgr.buffer(1).text();
  const char *mainStart = mainText.data();
  QuoteFinder quotes(mainText);
  for (unsigned id = 2; id <= bufferCount; ++id) {
    const SMLoc includeLoc = sourceMgr.includedFrom(id);
    if (!includeLoc.isValid() || sourceMgr.FindBufferContainingLoc(includeLoc) != 1)
      continue;
    // The opening quote: the last '"' before the closing quote and the
    // name's last byte, never before the start of the main file's text.
    const auto offset = static_cast<std::size_t>(includeLoc.pointer() - mainStart);
    if (offset < 3)
      continue;
    const std::size_t quote = quotes.lastQuoteAtOrBefore(offset - 3);
    if (quote == StringRef::npos)
      continue;

    // A name in normal form, the usual case, goes to fromFile as it is;
    // any other is normalised first, so that a ".." may remove a component
    // that fromFile would refuse.
    StringRef path = sourceMgr.buffer(id).name();
    trelk::SmallVector<char, 256> normal;
    if (!trelk::sys::path::is_normal_absolute(path)) {
      normal.append(path.begin(), path.end());
      trelk::sys::path::remove_dots(normal, true,
                                    trelk::sys::path::Style::native);
      path = StringRef(normal.data(), normal.size());
    }
    auto uri = trelk::lsp::URIForFile::fromFile(path, "file");
    if (!uri) {
      // A name that cannot be a file's is passed over; running out of
      // memory undoes the whole gathering, as any other failed allocation.
      if (uri.error().isOutOfMemory())
        throw std::bad_alloc();
      continue;
    }

    // Both locations are known to be in the main file, so the manager need
    // not search its buffers for them again. The include location's column
    // says where its line starts; an opening quote at or after that start,
    // the usual case, is on the same line, a name's length back, which
    // spares a second search of the line table (in a large file, cache
    // misses). A saturated column says nothing, so the search decides.
    const auto [includeLine, includeColumn] =
        sourceMgr.getLineAndColumn(includeLoc, 1);
    // Line 0 for a location known to be in the main file means that its
    // line table could not be allocated.
    if (includeLine == 0)
      throw std::bad_alloc();
    const std::size_t nameBytes = offset - quote;
    const bool quoteOnIncludeLine =
        includeColumn != std::numeric_limits<std::uint32_t>::max() &&
        nameBytes < includeColumn;
    const auto [quoteLine, quoteColumn] =
        quoteOnIncludeLine
            ? std::pair<std::uint32_t, std::uint32_t>(
                  includeLine,
                  static_cast<std::uint32_t>(includeColumn - nameBytes))
            : sourceMgr.getLineAndColumn(SMLoc::fromPointer(mainStart + quote), 1);
    if (quoteLine == 0)
      throw std::bad_alloc();
    using trelk::lsp::Position;
    const trelk::lsp::Range range{Position::fromOneBased(quoteLine, quoteColumn),
                                  Position::fromOneBased(includeLine, includeColumn)};
    includes.emplace_back(std::move(*uri), range);
  }
}
} // namespace

void gatherIncludeFiles(
    const trelk::SourceMgr &sourceMgr,
    trelk::SmallVectorImpl<SourceMgrInclude> &includes) noexcept {
  const std::size_t sizeBefore = includes.size();
  try {
    appendIncludeFiles(sourceMgr, includes);
  } catch (const std::bad_alloc &) {
    while (includes.size() > sizeBefore)
      includes.pop_back();
  }
}

} // namespace ozmet::lsp
