// gatherIncludeFiles and buildHover. The input is the main file's text and
// up to seven further buffers, separated by 0xFF bytes. Each further
// buffer's piece starts with a byte that says where its include location
// lies (nowhere, in the main file, in the buffer before it, or in no
// buffer) and a 16-bit offset there; the rest of the piece is both its
// name and its text. The records must follow those already in the list,
// which stay, and be exactly the ones that a plain transcription of the
// gathering rule makes from what the input says about each buffer; each
// hover must carry its record's range and, read back as a markdown
// renderer reads it, show the record's file name and path and nothing
// else, keeping a plain path byte for byte; and a second gathering must
// make the same records.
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

// What the input says about one buffer after the main file.
struct FurtherBuffer {
  StringRef name;
  // Where its include location lies in the main file's text, if it does.
  std::optional<std::size_t> offsetInMain;
};

// The zero-based line and character of an offset of `text`, counted one
// byte at a time.
trelk::lsp::Position positionOf(StringRef text, std::size_t offset) {
  trelk::lsp::Position position{0, 0};
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      position.character = 0;
    } else {
      ++position.character;
    }
  }
  return position;
}

// The gathering rule, written out slowly: a buffer included from the main
// file whose name, without its dot components, makes a file URI, and whose
// include location has a double quote at or before the byte three back,
// gives a record from the last such quote to the include location.
std::vector<SourceMgrInclude>
recordsByRule(StringRef mainText, const std::vector<FurtherBuffer> &buffers) {
  std::vector<SourceMgrInclude> records;
  for (const FurtherBuffer &buffer : buffers) {
    if (!buffer.offsetInMain || *buffer.offsetInMain < 3)
      continue;
    const std::size_t end = *buffer.offsetInMain;
    std::optional<std::size_t> quote; // the last one found
    for (std::size_t i = 0; i <= end - 3; ++i)
      if (mainText[i] == '"')
        quote = i;
    if (!quote)
      continue;
    ozmet::fuzz::PathBuffer path(buffer.name.begin(), buffer.name.end());
    trelk::sys::path::remove_dots(path, true);
    auto uri = URIForFile::fromFile(ozmet::fuzz::viewOf(path), "file");
    if (!uri)
      continue;
    records.emplace_back(*uri, Range{positionOf(mainText, *quote),
                                     positionOf(mainText, end)});
  }
  return records;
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

void checkSameRecord(const SourceMgrInclude &made,
                     const SourceMgrInclude &expected) {
  FUZZ_CHECK(made.uri == expected.uri &&
             made.uri.uriText() == expected.uri.uriText());
  FUZZ_CHECK(made.range == expected.range);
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
  std::vector<FurtherBuffer> further;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    ozmet::fuzz::FuzzInput piece(pieces[i]);
    const auto from = static_cast<IncludedFrom>(
        piece.takeByte() % static_cast<unsigned>(IncludedFrom::count));
    const std::size_t offsetSeed = piece.takeUint16();
    const StringRef name = piece.rest();
    const StringRef previous = sourceMgr.buffer(sourceMgr.bufferCount()).text();
    const char *includedAt = nullptr;
    switch (from) {
    case IncludedFrom::nowhere:
    case IncludedFrom::count:
      break;
    case IncludedFrom::mainFile:
      includedAt = placeIn(mainText, offsetSeed);
      break;
    case IncludedFrom::previousBuffer:
      includedAt = placeIn(previous, offsetSeed);
      break;
    case IncludedFrom::noBuffer:
      includedAt = placeIn(elsewhere.text(), offsetSeed);
      break;
    }
    // Every buffer's text is a block of its own, so only a location taken
    // from the main file's text lies in the main file.
    const bool inMain = from == IncludedFrom::mainFile ||
                        (from == IncludedFrom::previousBuffer &&
                         previous.data() == mainText.data());
    FurtherBuffer buffer{name, std::nullopt};
    if (inMain)
      buffer.offsetInMain = static_cast<std::size_t>(includedAt - mainText.data());
    further.push_back(buffer);
    sourceMgr.addBuffer(ExactTextBuffer::make(name, name.str()),
                        SMLoc::fromPointer(includedAt));
  }

  auto keptUri = URIForFile::fromFile("/kept", "file");
  FUZZ_CHECK(bool(keptUri));
  const Range keptRange{{9, 9}, {9, 9}};
  trelk::SmallVector<SourceMgrInclude, 2> includes;
  includes.emplace_back(*keptUri, keptRange);
  ozmet::lsp::gatherIncludeFiles(sourceMgr, includes);

  const std::vector<SourceMgrInclude> expected = recordsByRule(mainText, further);
  FUZZ_CHECK(includes.size() == 1 + expected.size());
  FUZZ_CHECK(includes[0].uri == *keptUri && includes[0].range == keptRange);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const SourceMgrInclude &include = includes[i + 1];
    checkSameRecord(include, expected[i]);
    // The hover, read as a markdown renderer reads it, shows the file's
    // name and path and nothing else, and a plain path keeps its bytes.
    const trelk::lsp::Hover hover = include.buildHover();
    FUZZ_CHECK(hover.contents.kind == trelk::lsp::MarkupKind::markdown);
    FUZZ_CHECK(hover.range && *hover.range == include.range);
    const StringRef value = hover.contents.value;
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
  FUZZ_CHECK(again.size() == expected.size());
  for (std::size_t i = 0; i < again.size(); ++i)
    checkSameRecord(again[i], expected[i]);
  return 0;
}
