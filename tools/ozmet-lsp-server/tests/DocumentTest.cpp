/*
 * Parses documents against files held in memory and checks what a parse leaves behind: include
 * ranges, diagnostics and the source manager's buffers. The client's text is the main buffer, and
 * included files come from the memory disk. For an edit, the change is described against the old
 * text, the document's text is replaced, and editDocument brings the earlier results up to date;
 * the outcome must equal a whole parse of the new text. Other tests cover the generation that
 * decides when files are read again, a document that is moved, and the uris of open documents.
 */
#include "MemoryFiles.h"

#include "trelk/lsp/Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <string>
#include <vector>

namespace ozmet::server {
namespace {

using trelk::lsp::Range;

// Each diagnostic as "L:C-L:C message".
std::vector<std::string> diagnosticsOf(const Document &document) {
  std::vector<std::string> lines;
  for (const trelk::lsp::Diagnostic &diagnostic : document.diagnostics) {
    const Range &range = diagnostic.range;
    lines.push_back(std::to_string(range.start.line) + ":" + std::to_string(range.start.character) +
                    "-" + std::to_string(range.end.line) + ":" + std::to_string(range.end.character) +
                    " " + diagnostic.message);
    // These checks run for whichever test calls this helper, parseSummary's callers included, so
    // source and severity are covered although the text leaves them out.
    EXPECT_EQ(diagnostic.source, "ozmet");
    EXPECT_EQ(diagnostic.severity, trelk::lsp::DiagnosticSeverity::error);
  }
  return lines;
}

TEST(DocumentTest, ParsesTheClientsTextWithIncludedFilesFromDisk) {
  // The disk's /w/m.src differs from the client's text: the client's counts.
  const Document document = parsedDocument("x\r\n  include \"a.inc\" trailing\n",
                                           {{"/w/m.src", "include \"b.inc\"\n"},
                                            {"/w/a.inc", "include \"b.inc\"\n"},
                                            {"/w/b.inc", ""}});
  EXPECT_EQ(document.text(), "x\r\n  include \"a.inc\" trailing\n");
  // The main text, a.inc and b.inc. The includes below list a.inc alone, since b.inc is reached
  // through it and not from the main file.
  EXPECT_EQ(document.sourceManager().bufferCount(), 3u);
  ASSERT_EQ(document.includes.size(), 1u);
  EXPECT_EQ(document.includes[0].uri.path(), "/w/a.inc");
  // Two blanks, the keyword and one more blank put the opening quote at column 10; the name with
  // its quotes is 7 long, so the range ends at 17.
  EXPECT_EQ(document.includes[0].range, (Range{{1, 10}, {1, 17}}));
  EXPECT_TRUE(document.diagnostics.empty());
  // CR LF ends one line, not two, and the empty rest after the last line feed counts as a line: 2
  // + 1 = 3.
  EXPECT_EQ(document.textDocument.lineIndex().lineCount(), 3u);
}

// Ranges are zero-based and cover the quoted name, while a place inside a message is one-based:
// the quote at column 8 of b.inc's second line reads 2:9. A diagnostic's range can point only into
// the document it belongs to, so a problem in an included file is put on the main file's directive
// that led there. In the third case b.inc's problem lands on the include of a.inc at 0:8-0:15, and
// the include of ok.inc gets nothing.
TEST(DocumentTest, OneDiagnosticPerProblemOnTheMainFilesDirective) {
  const struct {
    const char *name;
    std::string text;
    std::map<std::string, std::string> files;
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"not found", "include \"no.inc\"\n#include  \"\"\n", {},
       {"0:8-0:16 cannot find include 'no.inc'", "1:10-1:12 cannot find include ''"}},
      {"a cycle through the main file", "\n\ninclude \"m.src\"", {{"/w/m.src", "on disk"}},
       {"2:8-2:15 include 'm.src' is already open (an include cycle); not entered again"}},
      {"problems in an included file land on the directive that led there",
       "include \"a.inc\"\ninclude \"ok.inc\"\n",
       {{"/w/a.inc", "include \"b.inc\"\n"}, {"/w/b.inc", "x\ninclude \"gone.inc\"\n"}, {"/w/ok.inc", ""}},
       {"0:8-0:15 /w/b.inc:2:9: error: cannot find include 'gone.inc'"}},
      {"a cycle between included files", "include \"a.inc\"\n",
       {{"/w/a.inc", "include \"b.inc\"\n"}, {"/w/b.inc", "include \"a.inc\"\n"}},
       {"0:8-0:15 /w/b.inc:1:9: error: include 'a.inc' is already open (an include cycle); not entered again"}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    // Whole vectors are compared, so an extra, a missing or a reordered diagnostic fails as well.
    EXPECT_EQ(diagnosticsOf(parsedDocument(row.text, row.files)), row.diagnostics);
  }
}

// The orphan is added with an empty include location, so going back from includer to includer
// never arrives at buffer 1, and no directive there can take the problem.
TEST(DocumentTest, AProblemInABufferNotReachedFromTheMainFileIsDropped) {
  Document document = parsedDocument("include \"x\"\n");
  // Called for its effect, not its result: sourceMgr has to be in place before it is used directly
  // below.
  document.sourceManager();
  const std::string orphanText = "include \"y\"";
  const unsigned orphan = document.sourceMgr->addBuffer(
      trelk::TextBuffer::fromString(orphanText, "/w/orphan.inc"), trelk::SMLoc());
  // Locations are pointers, so they have to point into the text the source manager holds and not
  // into orphanText. Bytes 8 to 11 are the quoted name.
  const char *text = document.sourceMgr->buffer(orphan).text().data();
  const std::vector<tools::IncludeProblem> problems = {
      {orphan, {trelk::SMLoc::fromPointer(text + 8), trelk::SMLoc::fromPointer(text + 11)},
       "cannot find include 'y'"},
  };
  EXPECT_TRUE(diagnosticsForProblems(*document.sourceMgr, problems).empty());
}

// What a parse left in a document: its includes, diagnostics and buffers
// (each named, with the line and column of its include location).
std::vector<std::string> parseSummary(const Document &document) {
  std::vector<std::string> lines = diagnosticsOf(document);
  for (const ozmet::lsp::SourceMgrInclude &include : document.includes)
    lines.push_back("link " + include.uri.uriText().str() + " " +
                    std::to_string(include.range.start.line) + ":" +
                    std::to_string(include.range.start.character) + "-" +
                    std::to_string(include.range.end.line) + ":" +
                    std::to_string(include.range.end.character));
  const trelk::SourceMgr &sourceMgr = document.sourceManager();
  lines.push_back("text " + sourceMgr.buffer(1).text().str());
  // Buffer ids start at 1, so the last one equals bufferCount. Buffer 1 is the main text, added
  // above, and no directive includes it.
  for (unsigned id = 2; id <= sourceMgr.bufferCount(); ++id) {
    // Working the line and column out from the stored location makes one that an edit left at its
    // old place show up as a difference.
    const auto [line, column] = sourceMgr.getLineAndColumn(sourceMgr.includedFrom(id));
    lines.push_back("buffer " + sourceMgr.buffer(id).name().str() + " <- " +
                    std::to_string(line) + ":" + std::to_string(column) + " " +
                    sourceMgr.buffer(id).text().str());
  }
  return lines;
}

// The results in edited carry over from one edit to the next, so a wrong one that is kept can
// still show after later edits. The document alone starts afresh for each edit, which ties a
// failure to that edit.
TEST(DocumentTest, AnEditParsedByTheLinesItTouchedGivesWhatAWholeParseGives) {
  const std::map<std::string, std::string> files = {
      {"/w/a.inc", "include \"b.inc\"\n"},
      {"/w/b.inc", "x\ninclude \"gone.inc\"\n"},
      {"/w/c.inc", ""},
      {"/w/m.src", "on disk"}};
  const ozmet::lsp::CompilationDatabase database{{}};
  const tools::FileSystem fileSystem = tools::memoryFileSystem(files);
  const ParseSettings settings{database, "/w", fileSystem};
  const std::string start =
      "line 0\ninclude \"a.inc\"\ncode\n  include \"c.inc\" after\n\ninclude \"no.inc\"\nend";
  struct Edit {
    const char *name;
    std::size_t from;
    std::size_t to;
    std::string replacement;
  } edits[] = {
      {"a character on a code line", 2, 2, "x"},
      {"a line feed above a directive", 6, 6, "\n"},
      {"two directives' lines made one", 23, 24, ""},
      {"a directive broken", 16, 17, ""},
      {"a directive made", 28, 28, "include \"c.inc\"\n"},
      {"a name changed", 16, 17, "c"},
      {"lines replaced by others", 7, 50, "#include \"b.inc\"\nnone\ninclude \"m.src\"\n\n"},
      {"after a closing quote", 46, 46, "!"},
      {"at the end, no line feed after", 64, 64, "\ninclude \"c.inc\""},
      {"a directive after a carriage return on a code line", 4, 4, "\rinclude \"c.inc\""},
      {"a carriage return that split a line removed", 4, 5, ""},
      {"the first line removed", 0, 7, ""},
      {"everything removed", 0, 64, ""},
      {"everything from nothing", 0, 0, start},
  };
  Document edited;
  edited.uri = "file:///w/m.src";
  edited.path = "/w/m.src";
  edited.textDocument = trelk::lsp::TextDocument(start, 1);
  // editDocument works from the results of an earlier parse, so a document is parsed once before
  // its first edit.
  parseDocument(edited, settings);
  for (const Edit &edit : edits) {
    SCOPED_TRACE(edit.name);
    // Alone, on the starting text, and in turn, on the text so far.
    Document alone;
    alone.uri = edited.uri;
    alone.path = edited.path;
    alone.textDocument = trelk::lsp::TextDocument(start, 1);
    parseDocument(alone, settings);
    for (Document *document : {&alone, &edited}) {
      trelk::lsp::TextDocument &text = document->textDocument;
      // The text so far may be shorter than an edit expects. Clamping to first, and then from to
      // it, keeps from <= to <= size.
      const std::size_t to = std::min(edit.to, text.text().size());
      const std::size_t from = std::min(edit.from, to);
      // Has to come before apply(), because from and to are offsets in the old text; the positions
      // of the change are worked out from it too.
      const TextEdit made = textEditOf(*document, from, to, edit.replacement);
      using trelk::lsp::PositionEncoding;
      const trelk::lsp::TextDocumentContentChangeEvent change{
          Range{text.position(from, PositionEncoding::utf8),
                text.position(to, PositionEncoding::utf8)},
          edit.replacement};
      // A result that tests true means the change failed, and the parses below would then compare
      // the wrong text.
      ASSERT_FALSE(text.apply({change}, PositionEncoding::utf8));
      // The reference: the new text with no earlier results to lean on. Its uri stays unset, as
      // parseSummary does not print it.
      Document whole;
      whole.path = edited.path;
      whole.textDocument = trelk::lsp::TextDocument(text.text().str(), 1);
      parseWhole(whole, settings);
      editDocument(*document, made, settings);
      // Without this, a fall back to a whole parse would pass unseen, since the summaries would
      // then agree anyway.
      EXPECT_TRUE(document->byDirective);
      EXPECT_EQ(parseSummary(*document), parseSummary(whole));
    }
  }
}

TEST(DocumentTest, ANewGenerationWorksEveryNameOutAgain) {
  // The file system shares these files as const; the test keeps a pointer it can write through, to
  // change the disk between parses.
  const auto disk = std::make_shared<tools::MemoryFiles>();
  disk->files = {{"/w/a.inc", "include \"x\"\n"}};
  const ozmet::lsp::CompilationDatabase database{{}};
  const tools::FileSystem fileSystem =
      tools::memoryFileSystem(std::shared_ptr<const tools::MemoryFiles>(disk));
  Document document;
  document.path = "/w/m.src";
  const std::string text = "code\ninclude \"a.inc\"\ninclude \"a.inc\"\n";
  document.textDocument = trelk::lsp::TextDocument(text, 1);
  parseDocument(document, ParseSettings{database, "/w", fileSystem, 1});
  // The one missing x in a.inc counts once for each of the two directives that include it.
  EXPECT_EQ(document.diagnostics.size(), 2u);
  disk->files["/w/a.inc"] = "";
  // The same generation keeps what each name gave; a new one reads again.
  TextEdit edit = textEditOf(document, 0, 0, "x");
  // The text is set by hand and not through apply(), so it has to agree with what the edit says:
  // an x put in at byte 0.
  document.textDocument = trelk::lsp::TextDocument("x" + text, 2);
  editDocument(document, edit, ParseSettings{database, "/w", fileSystem, 1});
  EXPECT_EQ(document.diagnostics.size(), 2u);
  edit = textEditOf(document, 0, 1, "");
  document.textDocument = trelk::lsp::TextDocument(text, 3);
  editDocument(document, edit, ParseSettings{database, "/w", fileSystem, 2});
  EXPECT_TRUE(document.diagnostics.empty());
  EXPECT_TRUE(document.byDirective);
}

// Buffer 1 views the document's text; a text short enough to lie inside
// its string moves with the document, and the view follows it there, the
// include locations with it.
TEST(DocumentTest, TheSourceManagerFollowsATextThatMoved) {
  const std::map<std::string, std::string> files = {{"/w/a", "x = 1\n"}};
  const ozmet::lsp::CompilationDatabase database{{}};
  const tools::FileSystem fileSystem = tools::memoryFileSystem(files);
  const ParseSettings settings{database, "/w", fileSystem};
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "parsed whole" : "parsed by directive");
    Document document;
    document.path = "/w/m.src";
    // These 11 bytes fit inside the string object in the common standard libraries, so a move
    // copies them to a new address instead of handing over a heap block.
    document.textDocument = trelk::lsp::TextDocument("include \"a\"", 1);
    if (whole)
      parseWhole(document, settings);
    else
      parseDocument(document, settings);
    const std::vector<std::string> before = parseSummary(document);
    const Document moved = std::move(document);
    // Compares addresses, not contents, since a view of the old place might still show the same
    // bytes.
    EXPECT_EQ(moved.sourceManager().buffer(1).text().data(), moved.text().data());
    EXPECT_EQ(parseSummary(moved), before);
    // The include location of buffer 2 is a pointer as well, and must lie inside buffer 1 at its
    // new place.
    EXPECT_EQ(moved.sourceManager().FindBufferContainingLoc(moved.sourceManager().includedFrom(2)),
              1u);
  }
}

TEST(DocumentTest, OpenDocumentsNameTheirFilesByTheClientsUri) {
  Documents documents;
  Document document = parsedDocument("");
  // %6D is a percent-encoded m, so this uri and the path /w/m.src name one file in two spellings.
  // The path keys the document; while it is open, uriFor gives back the client's spelling.
  document.uri = "file:///w/%6D.src";
  documents.open(std::move(document));
  auto opened = trelk::lsp::URIForFile::fromFile("/w/m.src", "file");
  auto other = trelk::lsp::URIForFile::fromFile("/w/o.src", "file");
  ASSERT_TRUE(opened && other);
  EXPECT_EQ(documents.uriFor(*opened), "file:///w/%6D.src");
  EXPECT_EQ(documents.uriFor(*other), "file:///w/o.src");
  documents.close("/w/m.src");
  EXPECT_EQ(documents.find("/w/m.src"), nullptr);
  // Once closed, the client's spelling is gone and the uri comes from the path again.
  EXPECT_EQ(documents.uriFor(*opened), "file:///w/m.src");
}

} // namespace
} // namespace ozmet::server
