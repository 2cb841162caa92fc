// gatherIncludeFiles and buildHover. The input is the main file's text and
// up to seven further buffers, separated by 0xFF bytes. Each further
// buffer's piece starts with a byte that says where its include location
// lies (nowhere, in the main file, in the buffer before it, or in no
// buffer) and a 16-bit offset there; the rest of the piece is both its
// name and its text. Checks that the records already in the list stay,
// that every new record comes from a buffer included from the main file,
// in buffer order, with its normal path, and that its range starts in the
// main file at a double quote and ends at least three bytes later, within
// the text; that each hover, read as a markdown renderer reads it, shows
// its record's file name and path and nothing else, and keeps a plain path
// byte for byte; and that a second gathering makes the same records.
#include "FuzzTarget.h"

#include "lsp/SourceMgrUtils.h"
#include "trelk/Path.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using ozmet::fuzz::ExactTextBuffer;
using ozmet::fuzz::placeIn;
using ozmet::lsp::SourceMgrInclude;
using trelk::SMLoc;
using trelk::StringRef;
using trelk::lsp::Range;
using trelk::lsp::URIForFile;

enum class IncludedFrom { nowhere, mainFile, previousBuffer, noBuffer, count };

// The byte offset of a zero-based (line, character) of `text`, or npos when
// the text has no such place; the NUL after the text counts.
std::size_t offsetOf(StringRef text, std::int32_t line, std::int32_t character) {
  if (line < 0 || character < 0)
    return StringRef::npos;
  std::size_t lineStart = 0;
  for (std::int32_t i = 0; i < line; ++i) {
    const std::size_t lineFeed = text.find('\n', lineStart);
    if (lineFeed == StringRef::npos)
      return StringRef::npos;
    lineStart = lineFeed + 1;
  }
  const std::size_t offset = lineStart + static_cast<std::size_t>(character);
  const std::size_t lineEnd = text.find('\n', lineStart);
  if (offset > (lineEnd == StringRef::npos ? text.size() : lineEnd))
    return StringRef::npos;
  return offset;
}

const StringRef kPlainPathBytes =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/.- \t";

// What a markdown renderer shows for a line that should be one code span,
// or nullopt when the line is something else: the fence is the line's
// leading run of backticks and must end the line, every run inside is
// shorter, and one blank comes off each end when both ends are blanks and
// something else is between. An empty name has no code span: its line is
// the two backticks of an empty one.
std::optional<std::string> readCodeSpan(StringRef line) {
  if (line == "``")
    return std::string();
  std::size_t fence = 0;
  while (fence < line.size() && line[fence] == '`')
    ++fence;
  if (fence == 0 || line.size() < 2 * fence + 1)
    return std::nullopt;
  for (std::size_t i = line.size() - fence; i < line.size(); ++i)
    if (line[i] != '`')
      return std::nullopt;
  std::string content = line.drop_front(fence).drop_back(fence).str();
  if (content.front() == '`' || content.back() == '`')
    return std::nullopt;
  std::size_t run = 0;
  for (char c : content) {
    run = c == '`' ? run + 1 : 0;
    if (run >= fence || c == '\n' || c == '\r')
      return std::nullopt;
  }
  if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
      content.find_first_not_of(' ') != std::string::npos)
    content = content.substr(1, content.size() - 2);
  return content;
}

// What a renderer shows for a line of text in which nothing may be read as
// markdown: a backslash and an ASCII punctuation byte show that byte,
// "&#10;" and "&#13;" a line feed and a carriage return; any other
// punctuation byte but '/', '.' and '-' standing alone, or a line ending,
// gives nullopt.
std::optional<std::string> readPlainText(StringRef line) {
  const StringRef punctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  std::string shown;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size() &&
        punctuation.find(line[i + 1]) != StringRef::npos) {
      shown += line[++i];
    } else if (line.drop_front(i).starts_with("&#10;")) {
      shown += '\n';
      i += 4;
    } else if (line.drop_front(i).starts_with("&#13;")) {
      shown += '\r';
      i += 4;
    } else if (c == '\n' || c == '\r' ||
               (punctuation.find(c) != StringRef::npos && c != '/' &&
                c != '.' && c != '-')) {
      return std::nullopt;
    } else {
      shown += c;
    }
  }
  return shown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const std::vector<StringRef> pieces = input.takePieces(8);

  trelk::SourceMgr sourceMgr;
  sourceMgr.addBuffer(ExactTextBuffer::make(pieces.front(), "/src/main"), SMLoc());
  const StringRef mainText = sourceMgr.buffer(1).text();
  const ExactTextBuffer elsewhere("\"x\"", "/elsewhere");
  // The names of the buffers included from the main file, in order.
  std::vector<StringRef> includedNames;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    ozmet::fuzz::FuzzInput piece(pieces[i]);
    const auto from = static_cast<IncludedFrom>(
        piece.takeByte() % static_cast<unsigned>(IncludedFrom::count));
    const std::size_t offsetSeed = piece.takeUint16();
    const StringRef name = piece.rest();
    const StringRef previous = sourceMgr.buffer(sourceMgr.bufferCount()).text();
    SMLoc includeLoc;
    switch (from) {
    case IncludedFrom::nowhere:
    case IncludedFrom::count:
      break;
    case IncludedFrom::mainFile:
      includeLoc = SMLoc::fromPointer(placeIn(mainText, offsetSeed));
      includedNames.push_back(name);
      break;
    case IncludedFrom::previousBuffer:
      includeLoc = SMLoc::fromPointer(placeIn(previous, offsetSeed));
      if (sourceMgr.bufferCount() == 1)
        includedNames.push_back(name);
      break;
    case IncludedFrom::noBuffer:
      includeLoc = SMLoc::fromPointer(placeIn(elsewhere.text(), offsetSeed));
      break;
    }
    sourceMgr.addBuffer(ExactTextBuffer::make(name, name.str()), includeLoc);
  }

  auto keptUri = URIForFile::fromFile("/kept", "file");
  FUZZ_CHECK(bool(keptUri));
  const Range keptRange{{9, 9}, {9, 9}};
  trelk::SmallVector<SourceMgrInclude, 2> includes;
  includes.emplace_back(*keptUri, keptRange);
  ozmet::lsp::gatherIncludeFiles(sourceMgr, includes);

  FUZZ_CHECK(includes.size() >= 1);
  FUZZ_CHECK(includes[0].uri == *keptUri && includes[0].range == keptRange);
  FUZZ_CHECK(includes.size() - 1 <= includedNames.size());
  std::size_t nextName = 0;
  for (std::size_t i = 1; i < includes.size(); ++i) {
    const SourceMgrInclude &include = includes[i];
    // The record's URI is made from a later included name without its dot
    // components: a ".." may take away a component that fromFile would
    // refuse, such as one holding a NUL byte.
    bool matched = false;
    while (!matched && nextName < includedNames.size()) {
      const StringRef name = includedNames[nextName++];
      ozmet::fuzz::PathBuffer path(name.begin(), name.end());
      trelk::sys::path::remove_dots(path, true);
      auto uri = URIForFile::fromFile(ozmet::fuzz::viewOf(path), "file");
      matched = uri && *uri == include.uri && uri->uriText() == include.uri.uriText();
    }
    FUZZ_CHECK(matched);

    const Range &range = include.range;
    const std::size_t start =
        offsetOf(mainText, range.start.line, range.start.character);
    const std::size_t end = offsetOf(mainText, range.end.line, range.end.character);
    FUZZ_CHECK(start != StringRef::npos && end != StringRef::npos);
    FUZZ_CHECK(start + 3 <= end && end <= mainText.size());
    FUZZ_CHECK(mainText[start] == '"');

    const trelk::lsp::Hover hover = include.buildHover();
    const StringRef value = hover.contents.value;
    FUZZ_CHECK(hover.contents.kind == trelk::lsp::MarkupKind::markdown);
    FUZZ_CHECK(hover.range && *hover.range == range);
    const std::size_t rule = value.find("\n***\n");
    FUZZ_CHECK(rule != StringRef::npos);
    std::string fileName = trelk::sys::path::filename(include.uri.path()).str();
    std::replace(fileName.begin(), fileName.end(), '\r', ' ');
    std::replace(fileName.begin(), fileName.end(), '\n', ' ');
    FUZZ_CHECK(readCodeSpan(value.take_front(rule)) == fileName);
    const StringRef pathLine = value.drop_front(rule + 5);
    FUZZ_CHECK(readPlainText(pathLine) == include.uri.path().str());
    if (include.uri.path().find_first_not_of(kPlainPathBytes) == StringRef::npos)
      FUZZ_CHECK(pathLine == include.uri.path());
  }

  // A second gathering over the same manager appends the same records.
  trelk::SmallVector<SourceMgrInclude, 2> again;
  ozmet::lsp::gatherIncludeFiles(sourceMgr, again);
  FUZZ_CHECK(again.size() + 1 == includes.size());
  for (std::size_t i = 0; i < again.size(); ++i)
    FUZZ_CHECK(again[i].uri == includes[i + 1].uri &&
               again[i].range == includes[i + 1].range);
  return 0;
}
