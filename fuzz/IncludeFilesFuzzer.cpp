// gatherIncludeFiles and buildHover. The input is the main file's text and
// up to seven further buffers, separated by 0xFF bytes. Each further
// buffer's piece starts with a byte that says where its include location
// lies (nowhere, in the main file, in the buffer before it, or in no
// buffer) and a 16-bit offset there; the rest of the piece is both its
// name and its text. The records must follow those already in the list,
// which stay, and be exactly the ones that a plain transcription of the
// gathering rule makes from what the input says about each buffer; each
// hover must carry its record's range; and a second gathering must make
// the same records.
#include "FuzzTarget.h"

#include "lsp/SourceMgrUtils.h"
#include "trelk/Path.h"

#include <optional>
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
    // The hover's markdown text has rules of its own (escaping, fences)
    // that this target does not transcribe; its kind and range are checked.
    const trelk::lsp::Hover hover = include.buildHover();
    FUZZ_CHECK(hover.contents.kind == trelk::lsp::MarkupKind::markdown);
    FUZZ_CHECK(hover.range && *hover.range == include.range);
  }

  // A second gathering over the same manager appends the same records.
  trelk::SmallVector<SourceMgrInclude, 2> again;
  ozmet::lsp::gatherIncludeFiles(sourceMgr, again);
  FUZZ_CHECK(again.size() == expected.size());
  for (std::size_t i = 0; i < again.size(); ++i)
    checkSameRecord(again[i], expected[i]);
  return 0;
}
