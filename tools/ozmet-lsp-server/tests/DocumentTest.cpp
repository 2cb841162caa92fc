#include "MemoryFiles.h"

#include "trelk/lsp/Protocol.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(document.sourceMgr->bufferCount(), 3u);
  ASSERT_EQ(document.includes.size(), 1u);
  EXPECT_EQ(document.includes[0].uri.path(), "/w/a.inc");
  EXPECT_EQ(document.includes[0].range, (Range{{1, 10}, {1, 17}}));
  EXPECT_TRUE(document.diagnostics.empty());
  EXPECT_EQ(document.textDocument.lineIndex().lineCount(), 3u);
}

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
    EXPECT_EQ(diagnosticsOf(parsedDocument(row.text, row.files)), row.diagnostics);
  }
}

TEST(DocumentTest, AProblemInABufferNotReachedFromTheMainFileIsDropped) {
  Document document = parsedDocument("include \"x\"\n");
  const std::string orphanText = "include \"y\"";
  const unsigned orphan = document.sourceMgr->addBuffer(
      trelk::TextBuffer::fromString(orphanText, "/w/orphan.inc"), trelk::SMLoc());
  const char *text = document.sourceMgr->buffer(orphan).text().data();
  const std::vector<tools::IncludeProblem> problems = {
      {orphan, {trelk::SMLoc::fromPointer(text + 8), trelk::SMLoc::fromPointer(text + 11)},
       "cannot find include 'y'"},
  };
  EXPECT_TRUE(diagnosticsForProblems(*document.sourceMgr, problems).empty());
}

TEST(DocumentTest, OpenDocumentsNameTheirFilesByTheClientsUri) {
  Documents documents;
  Document document = parsedDocument("");
  document.uri = "file:///w/%6D.src";
  documents.open(std::move(document));
  auto opened = trelk::lsp::URIForFile::fromFile("/w/m.src", "file");
  auto other = trelk::lsp::URIForFile::fromFile("/w/o.src", "file");
  ASSERT_TRUE(opened && other);
  EXPECT_EQ(documents.uriFor(*opened), "file:///w/%6D.src");
  EXPECT_EQ(documents.uriFor(*other), "file:///w/o.src");
  documents.close("/w/m.src");
  EXPECT_EQ(documents.find("/w/m.src"), nullptr);
  EXPECT_EQ(documents.uriFor(*opened), "file:///w/m.src");
}

} // namespace
} // namespace ozmet::server
