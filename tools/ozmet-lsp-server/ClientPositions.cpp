#include "ClientPositions.h"

#include <algorithm>

namespace ozmet::server {
namespace {

using trelk::StringRef;

std::size_t lineStart(StringRef text, std::int32_t line) {
  std::size_t start = 0;
  for (std::int32_t i = 0; i < line; ++i) {
    const std::size_t lineFeed = text.find('\n', start);
    if (lineFeed == StringRef::npos)
      return text.size();
    start = lineFeed + 1;
  }
  return start;
}

// The byte length of the character at `at` and its length in `encoding`.
std::pair<std::size_t, std::size_t> characterAt(StringRef text, std::size_t at,
                                                PositionEncoding encoding) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  for (std::size_t i = 1; i < length; ++i)
    if (at + i >= text.size() || (static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80)
      length = 1;
  if (encoding == PositionEncoding::utf8)
    return {length, length};
  if (encoding == PositionEncoding::utf16)
    return {length, length == 4 ? 2 : 1};
  return {length, 1};
}

} // namespace

const char *positionEncodingName(PositionEncoding encoding) {
  switch (encoding) {
  case PositionEncoding::utf8:
    return "utf-8";
  case PositionEncoding::utf32:
    return "utf-32";
  case PositionEncoding::utf16:
    break;
  }
  return "utf-16";
}

std::size_t offsetFromClient(StringRef text, const trelk::lsp::Position &position,
                             PositionEncoding encoding) {
  std::size_t at = lineStart(text, position.line);
  std::size_t end = std::min(text.find('\n', at), text.size());
  if (end > at && text[end - 1] == '\r')
    --end;
  for (std::size_t units = 0; at < end;) {
    const auto [bytes, count] = characterAt(text, at, encoding);
    if (units + count > static_cast<std::size_t>(position.character))
      break;
    units += count;
    at += bytes;
  }
  return std::min(at, end);
}

trelk::lsp::Range rangeToClient(StringRef text, const trelk::lsp::Range &range,
                                PositionEncoding encoding) {
  auto convert = [&](const trelk::lsp::Position &position) {
    std::size_t at = lineStart(text, position.line);
    const std::size_t target = std::min(at + position.character, text.size());
    std::int32_t units = 0;
    while (at < target) {
      const auto [bytes, count] = characterAt(text, at, encoding);
      at += bytes;
      units += static_cast<std::int32_t>(count);
    }
    return trelk::lsp::Position{position.line, units};
  };
  return {convert(range.start), convert(range.end)};
}

void applyContentChange(std::string &text,
                        const trelk::lsp::TextDocumentContentChangeEvent &change,
                        PositionEncoding encoding) {
  if (!change.range) {
    text = change.text;
    return;
  }
  const std::size_t start = offsetFromClient(text, change.range->start, encoding);
  const std::size_t end =
      std::max(start, offsetFromClient(text, change.range->end, encoding));
  text.replace(start, end - start, change.text);
}

} // namespace ozmet::server
