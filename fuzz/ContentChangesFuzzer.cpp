// Makes a didChange's content changes on a small text and compares the
// result with the slow way: a new line index of the text before each
// change, and the first change that ends before it starts making none.
#include "ClientPositions.h"
#include "FuzzTarget.h"
#include "MemoryFileSystem.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

using trelk::lsp::LineIndex;
using trelk::lsp::PositionEncoding;
using trelk::lsp::TextDocumentContentChangeEvent;

namespace {

// The changes made one by one; absent from the first one that is malformed.
std::optional<std::string> madeOneByOne(std::string text,
                                        const std::vector<TextDocumentContentChangeEvent> &changes,
                                        PositionEncoding encoding) {
  for (const TextDocumentContentChangeEvent &change : changes) {
    if (!change.range) {
      text = change.text;
      continue;
    }
    const LineIndex index(text);
    const std::size_t start = index.offset(change.range->start, encoding);
    const std::size_t end = index.offset(change.range->end, encoding);
    if (end < start)
      return std::nullopt;
    text.replace(start, end - start, change.text);
  }
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const auto encoding = static_cast<PositionEncoding>(input.takeByte() % 3);
  const std::size_t changeCount = input.takeByte() % 32;
  const std::string text = input.takeBytes(input.takeByte()).str();
  std::vector<TextDocumentContentChangeEvent> changes;
  for (std::size_t i = 0; i < changeCount; ++i) {
    TextDocumentContentChangeEvent change;
    // One change in 16 replaces the whole text.
    if (input.takeByte() % 16 != 0) {
      const auto coordinate = [&](unsigned bound) {
        return static_cast<std::int32_t>(input.takeByte() % bound);
      };
      const std::int32_t startLine = coordinate(10);
      const std::int32_t startCharacter = coordinate(12);
      const std::int32_t endLine = coordinate(10);
      const std::int32_t endCharacter = coordinate(12);
      change.range = trelk::lsp::Range{{startLine, startCharacter}, {endLine, endCharacter}};
    }
    change.text = input.takeBytes(input.takeByte() % 8).str();
    changes.push_back(std::move(change));
  }

  static const ozmet::lsp::CompilationDatabase database({});
  static const ozmet::tools::FileSystem files = ozmet::tools::memoryFileSystem(std::map<std::string, std::string>{});
  ozmet::server::Document document;
  document.path = "/w/m.src";
  ozmet::server::parseDocument(document, text, {database, "/w", files});
  const ozmet::server::ChangedText changed =
      ozmet::server::applyContentChanges(document, changes, encoding);
  FUZZ_CHECK(changed.text == madeOneByOne(text, changes, encoding));
  FUZZ_CHECK(changed.text.has_value() == changed.problem.empty());
  return 0;
}
