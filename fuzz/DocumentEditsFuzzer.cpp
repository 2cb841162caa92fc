// A document's parse after each edit, made by the lines the edit touched
// (editDocument), against a parse of the whole text (parseWhole), the slow
// version that reads every file again. The input is the main file's text
// and the texts of /w/a, /w/b, /w/c and /w/d, then the edits, separated by
// 0xFF bytes; each edit is two 16-bit offsets (taken modulo the text's
// size), a length, and that many bytes of replacement. The includes,
// diagnostics and buffers (names, texts, include locations) must be the
// same after every edit, and so must each buffer's record and names
// (buffer 1's updated by the edit's lines, see tools::updateSourceNames);
// buffer 1 views the edited text itself.
#include "FuzzTarget.h"

#include "Document.h"
#include "MemoryFileSystem.h"

#include "lsp/CompilationDatabase.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ozmet::server::Document;
using trelk::StringRef;

void checkSameParse(const Document &edited, const Document &whole) {
  FUZZ_CHECK(edited.text() == whole.text());
  FUZZ_CHECK(edited.includes.size() == whole.includes.size());
  for (std::size_t i = 0; i < edited.includes.size(); ++i) {
    FUZZ_CHECK(edited.includes[i].uri.uriText() == whole.includes[i].uri.uriText());
    FUZZ_CHECK(edited.includes[i].range == whole.includes[i].range);
  }
  FUZZ_CHECK(edited.diagnostics.size() == whole.diagnostics.size());
  for (std::size_t i = 0; i < edited.diagnostics.size(); ++i) {
    FUZZ_CHECK(edited.diagnostics[i].range == whole.diagnostics[i].range);
    FUZZ_CHECK(edited.diagnostics[i].message == whole.diagnostics[i].message);
  }
  const trelk::SourceMgr &a = edited.sourceManager();
  const trelk::SourceMgr &b = whole.sourceManager();
  FUZZ_CHECK(a.bufferCount() == b.bufferCount());
  // Buffer 1 views the text as it is now, whether the source manager was
  // kept across the edit or made again.
  FUZZ_CHECK(a.buffer(1).text().data() == edited.text().data());
  FUZZ_CHECK(a.buffer(1).text().size() == edited.text().size());
  FUZZ_CHECK(a.buffer(1).name() == b.buffer(1).name());
  for (unsigned id = 2; id <= a.bufferCount(); ++id) {
    FUZZ_CHECK(a.buffer(id).name() == b.buffer(id).name());
    FUZZ_CHECK(a.buffer(id).text() == b.buffer(id).text());
    FUZZ_CHECK(a.getLineAndColumn(a.includedFrom(id)) == b.getLineAndColumn(b.includedFrom(id)));
    // (Files included twice share their bytes here, so only buffer 1
    // is sure to be the same.)
    FUZZ_CHECK((a.FindBufferContainingLoc(a.includedFrom(id)) == 1) ==
               (b.FindBufferContainingLoc(b.includedFrom(id)) == 1));
  }
  FUZZ_CHECK(edited.buffers.size() == whole.buffers.size());
  for (std::size_t i = 0; i < edited.buffers.size(); ++i)
    FUZZ_CHECK(edited.buffers[i].lastIncluded == whole.buffers[i].lastIncluded);
  FUZZ_CHECK(edited.firstBufferOfFile == whole.firstBufferOfFile);
  FUZZ_CHECK(edited.filesIncludedByMain == whole.filesIncludedByMain);
  // Buffer 1's names were read after the previous edit, so the edit
  // updated them by its lines; the whole parse scans them whole.
  for (unsigned id = 1; id <= a.bufferCount(); ++id)
    FUZZ_CHECK(edited.names(id) == whole.names(id));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const std::vector<StringRef> pieces = input.takePieces(6);
  std::map<std::string, std::string> files;
  for (std::size_t i = 1; i < pieces.size() && i < 5; ++i)
    files[std::string("/w/") + static_cast<char>('a' + i - 1)] = pieces[i].str();
  const ozmet::lsp::CompilationDatabase database{{}};
  const ozmet::tools::FileSystem fileSystem = ozmet::tools::memoryFileSystem(std::move(files));
  const ozmet::server::ParseSettings settings{database, "/w", fileSystem};

  Document edited;
  edited.path = "/w/m.src";
  edited.textDocument = trelk::lsp::TextDocument(pieces[0].str(), 1);
  ozmet::server::parseDocument(edited, settings);
  ozmet::fuzz::FuzzInput edits(pieces.size() == 6 ? pieces[5] : StringRef());
  using trelk::lsp::PositionEncoding;
  for (int count = 0; count < 16 && !edits.rest().empty(); ++count) {
    trelk::lsp::TextDocument &text = edited.textDocument;
    // Places the client can name (not between a carriage return and its
    // line feed), as the server takes them.
    const auto place = [&](std::size_t seed) {
      return text.offset(text.position(seed % (text.text().size() + 1), PositionEncoding::utf8),
                         PositionEncoding::utf8);
    };
    std::size_t from = place(edits.takeUint16());
    std::size_t to = place(edits.takeUint16());
    if (from > to)
      std::swap(from, to);
    const std::string replacement = edits.takeBytes(edits.takeByte() % 32).str();
    const ozmet::server::TextEdit edit =
        ozmet::server::textEditOf(edited, from, to, replacement);
    const trelk::lsp::TextDocumentContentChangeEvent change{
        trelk::lsp::Range{text.position(from, PositionEncoding::utf8),
                          text.position(to, PositionEncoding::utf8)},
        replacement};
    if (text.apply({change}, PositionEncoding::utf8))
      continue;
    Document whole;
    whole.path = edited.path;
    whole.textDocument = trelk::lsp::TextDocument(text.text().str(), 1);
    ozmet::server::parseWhole(whole, settings);
    ozmet::server::editDocument(edited, edit, settings);
    checkSameParse(edited, whole);
  }
  return 0;
}
