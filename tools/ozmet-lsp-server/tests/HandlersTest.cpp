/*
 * Calls the server's handlers on parsed documents and compares their answers: links, hovers,
 * definitions, symbols, references and completion. The first tests use one short text with
 * two-byte characters to pin down byte columns; the later ones share a project of four files in
 * which pi and greet are declared twice. A test turns a line and a byte column into an offset,
 * passes it to a handler and, where the result is large, flattens it to text for comparison.
 * Handlers whose answers hold uris also take the open documents.
 */
#include "Handlers.h"
#include "MemoryFiles.h"
#include "MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <string>

namespace ozmet::server {
namespace {

using trelk::lsp::Range;

// main.src, as bytes:
//   line 0  include "é.inc"      the quoted name is bytes 8 to 16
//   line 1  // Doc of ñame.
//   line 2  let ñame = 1          ñame is bytes 4 to 9
const std::string kText = "include \"\xc3\xa9.inc\"\n// Doc of \xc3\xb1" "ame.\nlet \xc3\xb1" "ame = 1\n";
// The literals of kText break off after \xb1 because the a of "ame" is a hex digit and would be
// read as part of the escape. The dot after \xa9 is none, so this name needs no break.
const std::map<std::string, std::string> kFiles = {{"/w/\xc3\xa9.inc", ""}};

// The offset of `column` (bytes) on `line` of kText.
std::size_t offsetAt(int line, std::size_t column) {
  std::size_t start = 0;
  for (int i = 0; i < line; ++i)
    start = kText.find('\n', start) + 1;
  return start + column;
}

// The columns are bytes: é takes two, so the range ends at 16 where UTF-16 units would give 15.
// The target is percent-encoded, and since no document is open, no client's spelling can take its
// place.
TEST(HandlersTest, DocumentLinks) {
  const Document document = parsedDocument(kText, kFiles);
  Documents documents;
  const std::vector<trelk::lsp::DocumentLink> links = documentLinks(document, documents);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].range, (Range{{0, 8}, {0, 16}}));
  EXPECT_EQ(links[0].target, "file:///w/%C3%A9.inc");
}

// The two kinds of hover end differently. An include's range is half-open, so offset 15 on the
// closing quote answers and 16 does not, while a name still answers at 9, just after its last
// byte. An offset in the middle of a UTF-8 character counts as inside the name, whose range starts
// at the whole character.
TEST(HandlersTest, Hovers) {
  const Document document = parsedDocument(kText, kFiles);
  const struct {
    const char *name;
    std::size_t offset;
    bool markdown;
    std::optional<std::string> value;
    Range range;
  } cases[] = {
      {"the opening quote, markdown", offsetAt(0, 8), true, "`\xc3\xa9.inc`\n***\n/w/\xc3\xa9.inc", {{0, 8}, {0, 16}}},
      {"the closing quote, plain text", offsetAt(0, 15), false, "\xc3\xa9.inc\n/w/\xc3\xa9.inc", {{0, 8}, {0, 16}}},
      {"past the closing quote", offsetAt(0, 16), true, std::nullopt, {}},
      {"the keyword has no doc comment above", offsetAt(0, 2), true, std::nullopt, {}},
      {"the start of a UTF-8 name", offsetAt(2, 4), true, " Doc of \xc3\xb1" "ame.", {{2, 4}, {2, 9}}},
      {"inside its first character", offsetAt(2, 5), true, " Doc of \xc3\xb1" "ame.", {{2, 4}, {2, 9}}},
      {"just after the name", offsetAt(2, 9), false, " Doc of \xc3\xb1" "ame.", {{2, 4}, {2, 9}}},
      {"on the '='", offsetAt(2, 10), true, std::nullopt, {}},
      {"the end of the text", kText.size(), true, std::nullopt, {}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<trelk::lsp::Hover> found = hover(document, row.offset, row.markdown);
    // Compared before the early exit, so the values below are read only when both are there.
    ASSERT_EQ(found.has_value(), row.value.has_value());
    if (!found)
      continue;
    EXPECT_EQ(found->contents.value, *row.value);
    const bool includeHover = row.range.start.line == 0;
    EXPECT_EQ(found->contents.kind, includeHover && row.markdown ? trelk::lsp::MarkupKind::markdown
                                                                 : trelk::lsp::MarkupKind::plaintext);
    EXPECT_EQ(found->range, row.range);
  }
}

// An include leads to the start of its file, so target and selection are both the empty range at
// offset 0. The origin is the quoted name, wherever inside it the cursor is.
TEST(HandlersTest, DefinitionOfAnInclude) {
  const Document document = parsedDocument(kText, kFiles);
  Documents documents;
  const std::vector<DefinitionLink> links = definition(document, documents, offsetAt(0, 10));
  ASSERT_EQ(links.size(), 1u);
  const DefinitionLink &link = links[0];
  EXPECT_EQ(link.origin, (Range{{0, 8}, {0, 16}}));
  EXPECT_EQ(link.target.uri, "file:///w/%C3%A9.inc");
  EXPECT_EQ(link.target.start, 0u);
  EXPECT_EQ(link.target.end, 0u);
  EXPECT_EQ(link.selection.start, 0u);
  EXPECT_EQ(link.selection.end, 0u);
  // The name in "let ñame = 1" does not count as a declaration here, so it leads nowhere, although
  // hover still shows the comment above it.
  EXPECT_TRUE(definition(document, documents, offsetAt(2, 4)).empty());
}

} // namespace
} // namespace ozmet::server

namespace ozmet::server {
namespace {

// A small project, all in /w. Buffers: 1 m.src, 2 shapes.inc, 3 units.inc
// (included by shapes.inc), 4 greeting.inc.
using trelk::lsp::Position;
using trelk::lsp::Range;

const std::string kMain =
    "include \"shapes.inc\"\n"                              // 0
    "include \"greeting.inc\"\n"                            // 1
    "// Says hello.\n"                                      // 2
    "//  Twice.\n"                                          // 3
    "greet(name) = print(name)\n"                           // 4
    "area = shapes.circle_area(2) + pi + greet + units.pi\n" // 5
    "x = \"pi\" // pi\n";                                   // 6
// pi is declared in units.inc and greeting.inc, greet in m.src and greeting.inc, so lookups have
// rivals to put in order. m.src is not in the map, because its text comes from the open document.
const std::map<std::string, std::string> kProject = {
    {"/w/shapes.inc", "include \"units.inc\"\n// The area of a circle.\ncircle_area(radius) = units.pi * radius * radius\n"},
    {"/w/units.inc", "\n// Pi.\npi = 3.14159\n"},
    {"/w/greeting.inc", "// Greets.\ngreet(who) = who\npi = 3\n"},
};

// The offset of `column` (bytes) on `line` of `text`.
std::size_t offsetIn(const std::string &text, int line, std::size_t column) {
  std::size_t start = 0;
  for (int i = 0; i < line; ++i)
    start = text.find('\n', start) + 1;
  return start + column;
}

// "FILE LINE:COL-LINE:COL" of a place, in bytes, FILE without "file://".
std::string describe(const FilePlace &place) {
  // start and end are offsets into the place's own file, so they are turned into lines by the
  // index that comes with the place and not by the main document's.
  const Position start = place.lineIndex->bytePosition(place.start);
  const Position end = place.lineIndex->bytePosition(place.end);
  return place.uri.substr(7) + " " + std::to_string(start.line) + ":" + std::to_string(start.character) +
         "-" + std::to_string(end.line) + ":" + std::to_string(end.character);
}

// main points into this object's own documents, so it is looked up after open() has stored the
// document, and a Project is used where it was built and not copied.
struct Project {
  Project() {
    documents.open(parsedDocument(kMain, kProject));
    main = documents.find("/w/m.src");
  }
  Documents documents;
  const Document *main = nullptr;
};

// Declarations come in the order of the buffers: the own file, then the includes with their own
// includes in between, so units.inc, reached through shapes.inc, goes before greeting.inc. A
// qualifier is a file's name without its extension, and units works from m.src though only
// shapes.inc includes it. Qualified, pi gives one link; unqualified, it gives both declarations.
TEST(NameHandlersTest, Definitions) {
  const Project project;
  const struct {
    const char *name;
    int line;
    std::size_t column;
    // Each link's origin (line:start-end, bytes) and target selection.
    std::vector<std::string> links;
  } cases[] = {
      {"a qualified use", 5, 20, {"5:14-25 /w/shapes.inc 2:0-2:11"}},
      {"its qualifier: the file", 5, 8, {"5:7-13 /w/shapes.inc 0:0-0:0"}},
      {"the first declaration wins, all are given", 5, 32,
       {"5:31-33 /w/units.inc 2:0-2:2", "5:31-33 /w/greeting.inc 2:0-2:2"}},
      {"the own file first", 5, 36, {"5:36-41 /w/m.src 4:0-4:5", "5:36-41 /w/greeting.inc 1:0-1:5"}},
      {"just past a name", 5, 41, {"5:36-41 /w/m.src 4:0-4:5", "5:36-41 /w/greeting.inc 1:0-1:5"}},
      {"a qualified name of a file included through another", 5, 50, {"5:50-52 /w/units.inc 2:0-2:2"}},
      {"a declaration is its own definition", 5, 1, {"5:0-4 /w/m.src 5:0-5:4"}},
      {"a parameter's use", 4, 21, {"4:20-24 /w/m.src 4:6-4:10"}},
      {"a parameter", 4, 7, {"4:6-10 /w/m.src 4:6-4:10"}},
      {"a use that names nothing", 4, 15, {}},
      {"a string", 6, 6, {}},
      {"a comment", 6, 13, {}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> links;
    for (const DefinitionLink &link :
         definition(*project.main, project.documents, offsetIn(kMain, row.line, row.column))) {
      // The text below prints one line number for the origin, so an origin over two lines would go
      // unseen without this.
      EXPECT_EQ(link.origin.start.line, link.origin.end.line);
      links.push_back(std::to_string(link.origin.start.line) + ":" + std::to_string(link.origin.start.character) +
                      "-" + std::to_string(link.origin.end.character) + " " + describe(link.selection));
    }
    EXPECT_EQ(links, row.links);
  }
  // The target is the declaration's whole line.
  const std::vector<DefinitionLink> links = definition(*project.main, project.documents, offsetIn(kMain, 5, 20));
  ASSERT_EQ(links.size(), 1u);
  // The selection is just the name, 2:0-2:11, and the target runs to the line's end at 48, without
  // the line feed.
  EXPECT_EQ(describe(links[0].target), "/w/shapes.inc 2:0-2:48");
}

// A hover on a declared name is built from the declaration's line, its doc comment if it has one,
// and its file. There one blank goes from each comment line, so "//  Twice." keeps one of its two.
// Where the name leads nowhere, as with print, the comment above the line is shown with its blanks
// untouched. A parameter shows the line that declares it, without that line's doc comment.
TEST(NameHandlersTest, HoversShowTheDeclarationItsDocCommentAndItsFile) {
  const Project project;
  const struct {
    const char *name;
    int line;
    std::size_t column;
    bool markdown;
    std::string value;
    Range range;
  } cases[] = {
      {"markdown", 5, 16, true,
       "```\ncircle_area(radius) = units.pi * radius * radius\n```\n\nThe area of a circle.\n\n"
       "`shapes.inc`\n***\n/w/shapes.inc",
       {{5, 14}, {5, 25}}},
      {"plain text, one blank removed from each comment line", 5, 37, false,
       "greet(name) = print(name)\n\nSays hello.\n Twice.\n\nm.src\n/w/m.src", {{5, 36}, {5, 41}}},
      {"on the declaration", 4, 0, false,
       "greet(name) = print(name)\n\nSays hello.\n Twice.\n\nm.src\n/w/m.src", {{4, 0}, {4, 5}}},
      {"a parameter has no doc comment", 4, 21, false, "greet(name) = print(name)\n\nm.src\n/w/m.src",
       {{4, 20}, {4, 24}}},
      {"on a qualifier", 5, 7, false, "shapes.inc\n/w/shapes.inc", {{5, 7}, {5, 13}}},
      {"a use that names nothing keeps the line's doc comment", 4, 16, false, " Says hello.\n  Twice.",
       {{4, 14}, {4, 19}}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<trelk::lsp::Hover> found =
        hover(*project.main, offsetIn(kMain, row.line, row.column), row.markdown);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->contents.value, row.value);
    EXPECT_EQ(found->range, row.range);
  }
  // A code block's fence outgrows the backticks in the line.
  const Document fenced = parsedDocument("x = 1 // ```` \ny = x\n");
  // The line holds four backticks in a row, so the fence takes five; a fence of three or four
  // would be closed by them.
  EXPECT_EQ(hover(fenced, offsetIn("x = 1 // ```` \ny = x\n", 1, 4), true)->contents.value,
            "`````\nx = 1 // ```` \n`````\n\n`m.src`\n***\n/w/m.src");
}

// The columns are the name, the protocol's symbol kind (12 a function, 13 a variable), the doc
// comment's first line, the line number with its end column, and the end of the name. The range
// goes on through a trailing comment, so x ends at 14. Parameters and the declarations of included
// files are not listed.
TEST(NameHandlersTest, DocumentSymbols) {
  const Project project;
  std::vector<std::string> symbols;
  for (const trelk::lsp::DocumentSymbol &symbol : documentSymbols(*project.main))
    symbols.push_back(symbol.name + " " + std::to_string(static_cast<int>(symbol.kind)) + " [" + symbol.detail +
                      "] " + std::to_string(symbol.range.start.line) + ":" +
                      std::to_string(symbol.range.end.character) + " " +
                      std::to_string(symbol.selectionRange.end.character));
  EXPECT_EQ(symbols, (std::vector<std::string>{"greet 12 [Says hello.] 4:25 5", "area 13 [] 5:52 4",
                                               "x 13 [] 6:14 1"}));
}

// Matching ignores case and finds letters inside a name: "ar" gives area first, which starts with
// it, and then circle_area. Equal names keep the order of the files, units.inc before
// greeting.inc.
TEST(NameHandlersTest, WorkspaceSymbolsBestFirstWithinTheBound) {
  const Project project;
  const auto found = [&](trelk::StringRef query, std::size_t maxMatches) {
    std::vector<std::string> names;
    for (const SymbolMatch &match : workspaceSymbols(project.documents, query, maxMatches))
      names.push_back(match.name + " " + match.containerName + " " + describe(match.place));
    return names;
  };
  EXPECT_EQ(found("ar", 10), (std::vector<std::string>{"area m.src /w/m.src 5:0-5:4",
                                                       "circle_area shapes.inc /w/shapes.inc 2:0-2:11"}));
  // Each file once, though nothing stops two documents from including it.
  EXPECT_EQ(found("PI", 10), (std::vector<std::string>{"pi units.inc /w/units.inc 2:0-2:2",
                                                       "pi greeting.inc /w/greeting.inc 2:0-2:2"}));
  EXPECT_EQ(found("", 2).size(), 2u);
  // An empty query matches everything: three names in m.src, one in shapes.inc, one in units.inc
  // and two in greeting.inc, 7 in all. Parameters are not among them.
  EXPECT_EQ(found("", 100).size(), 7u);
  EXPECT_TRUE(found("zq", 10).empty());
}

// A reference is matched by the declaration it leads to, not by its spelling. The search goes
// beyond the document that was asked about, into the other open one and the included files, and
// the declaration comes first when it is wanted.
TEST(NameHandlersTest, ReferencesAcrossFilesAndDocuments) {
  Project project;
  // A second open document, which includes units.inc as well.
  Document other = parsedDocument("include \"units.inc\"\ny = pi\n", kProject);
  // parsedDocument gives the path of m.src, so uri and path are changed before open(); otherwise
  // this document would be stored under the first one's path.
  other.uri = "file:///w/o.src";
  other.path = "/w/o.src";
  project.documents.open(std::move(other));
  // Looked up again, because a pointer taken before an open() may not hold after it.
  project.main = project.documents.find("/w/m.src");
  const auto found = [&](int line, std::size_t column, bool includeDeclaration) {
    std::vector<std::string> places;
    for (const FilePlace &place :
         references(*project.main, project.documents, offsetIn(kMain, line, column), includeDeclaration))
      places.push_back(describe(place));
    return places;
  };
  // units.pi: in m.src twice (unqualified and qualified), in shapes.inc,
  // and in o.src; greeting.inc's pi is another declaration.
  EXPECT_EQ(found(5, 31, true),
            (std::vector<std::string>{"/w/units.inc 2:0-2:2", "/w/m.src 5:31-5:33", "/w/m.src 5:50-5:52",
                                      "/w/o.src 1:4-1:6", "/w/shapes.inc 2:28-2:30"}));
  // The same five places without the declaration.
  EXPECT_EQ(found(5, 31, false).size(), 4u);
  // On the declaration in main: its uses there; greeting.inc's own greet is
  // never used.
  EXPECT_EQ(found(4, 2, false), (std::vector<std::string>{"/w/m.src 5:36-5:41"}));
  // A parameter: the uses on its line.
  EXPECT_EQ(found(4, 7, true), (std::vector<std::string>{"/w/m.src 4:6-4:10", "/w/m.src 4:20-4:24"}));
  EXPECT_TRUE(found(6, 6, true).empty());
}

} // namespace
} // namespace ozmet::server

namespace ozmet::server {
namespace {

// Each item as "LABEL KIND DETAIL", and " -> NEWTEXT @START-END" (bytes on
// the cursor's line) for a text edit; "+" at the end when incomplete.
std::vector<std::string> itemsOf(const trelk::lsp::CompletionList &list) {
  std::vector<std::string> items;
  for (const trelk::lsp::CompletionItem &item : list.items) {
    // Kinds are the protocol's numbers: 3 a function, 6 a variable, 9 a module, 17 a file and 19 a
    // folder.
    std::string line = item.label + " " + std::to_string(static_cast<int>(item.kind)) + " " + item.detail;
    if (item.textEdit) {
      line += " -> " + item.textEdit->newText + " @" + std::to_string(item.textEdit->range.start.character) +
              "-" + std::to_string(item.textEdit->range.end.character);
      // An editor filters by the text already typed in the edit's range. For sub/b.inc that is
      // "sub/", which the label b.inc would not match, so the filter text has to be the whole new
      // text.
      EXPECT_EQ(item.filterText, item.textEdit->newText);
    }
    items.push_back(line);
  }
  if (list.isIncomplete)
    items.push_back("+");
  return items;
}

// Folders are read in order, the document's own first, and a name found earlier hides later ones:
// a.inc comes from /w and c.inc from /inc1. The folder sub/ is offered once, yet inside it the
// files of both /w and /inc2 appear. A bound that cuts the list short marks it incomplete, so the
// client knows to ask again.
TEST(CompletionTest, IncludeNamesFromEachFolderInTurn) {
  // a.inc is beside the document and in /inc1, c.inc in both directories;
  // the folder sub/ holds files beside the document and in /inc2.
  const tools::FileSystem files = tools::memoryFileSystem(
      {{"/w/a.inc", ""}, {"/w/sub/b.inc", ""}, {"/inc1/a.inc", ""}, {"/inc1/c.inc", ""},
       {"/inc2/c.inc", ""}, {"/inc2/sub/d.inc", ""}, {"/inc2/sub/e/f.inc", ""}});
  // A relative directory is taken from the /w in the settings, so ../inc2 shows up as /inc2 in the
  // items.
  const std::vector<std::string> directories = {"/inc1", "../inc2"};
  const struct {
    const char *name;
    std::string line; // the cursor is at its end
    std::size_t maxItems;
    std::size_t maxFolderEntries;
    std::vector<std::string> items;
  } cases[] = {
      {"everything, each name once, from the first folder that has it", "include \"", 100, 100,
       {"a.inc 17 /w -> a.inc @9-9", "c.inc 17 /inc1 -> c.inc @9-9", "sub/ 19 /w -> sub/ @9-9"}},
      {"a prefix", "#include \"c", 100, 100, {"c.inc 17 /inc1 -> c.inc @10-11"}},
      {"inside a folder", " include \"sub/", 100, 100,
       {"b.inc 17 /w -> sub/b.inc @10-14", "d.inc 17 /inc2 -> sub/d.inc @10-14", "e/ 19 /inc2 -> sub/e/ @10-14"}},
      {"an absolute name", "include \"/inc2/s", 100, 100, {"sub/ 19 / -> /inc2/sub/ @9-16"}},
      {"the item bound", "include \"", 2, 100, {"a.inc 17 /w -> a.inc @9-9", "sub/ 19 /w -> sub/ @9-9", "+"}},
      {"the bound on entries read: no later folder, which the rest may hide", "include \"", 100, 1,
       {"a.inc 17 /w -> a.inc @9-9", "+"}},
      {"nothing there", "include \"zz", 100, 100, {}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    // The document is parsed with no files of its own; completion finds the names through the file
    // system in its settings.
    const Document document = parsedDocument(row.line);
    const CompletionSettings settings{directories, "/w", files, row.maxItems, row.maxFolderEntries};
    EXPECT_EQ(itemsOf(completion(document, row.line.size(), settings)), row.items);
  }
  // Inside a closed name, up to its closing quote; past it nothing.
  const std::string closed = "include \"c.inc\" x";
  const Document document = parsedDocument(closed);
  const CompletionSettings settings{directories, "/w", files};
  // The name's text starts at 9 and its closing quote is at 14. With the cursor at 10 the edit
  // replaces just the c before it, not the rest of the name; at 14 it replaces all of c.inc.
  EXPECT_EQ(itemsOf(completion(document, 10, settings)), (std::vector<std::string>{"c.inc 17 /inc1 -> c.inc @9-10"}));
  EXPECT_EQ(itemsOf(completion(document, 14, settings)), (std::vector<std::string>{"c.inc 17 /inc1 -> c.inc @9-14"}));
  EXPECT_TRUE(completion(document, closed.size(), settings).items.empty());
}

// A name declared twice is offered once, with the comment of the declaration that wins: pi has the
// one from units.inc, greet the one from m.src. File stems are offered with their dot, and after a
// stem only that file's names follow. Parameters belong to their line, so alpha is offered there
// while name and radius are missing from the full list.
TEST(CompletionTest, NamesVisibleAtThePlace) {
  // No include name is completed in this test, so the file system is empty; the project's files
  // reach the document through parsedDocument.
  const tools::FileSystem files = tools::memoryFileSystem(std::map<std::string, std::string>{});
  const struct {
    const char *name;
    std::string lastLine; // after kMain; the cursor is at its end
    std::vector<std::string> items;
  } cases[] = {
      {"everything", "y = ",
       {"area 6 ", "circle_area 3 The area of a circle.", "greet 3 Says hello.", "greeting. 9 /w/greeting.inc",
        "pi 6 Pi.", "shapes. 9 /w/shapes.inc", "units. 9 /w/units.inc", "x 6 ", "y 6 "}},
      {"a fuzzy word", "y = ar", {"area 6 ", "circle_area 3 The area of a circle."}},
      {"after a stem", "y = shapes.", {"circle_area 3 The area of a circle."}},
      {"after a stem, a word", "y = units.p", {"pi 6 Pi."}},
      {"parameters of the line", "f(alpha) = al", {"alpha 6 "}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    // kMain ends in a line feed, so the added text is a line of its own and its end is the end of
    // the document.
    const std::string text = kMain + row.lastLine;
    const Document document = parsedDocument(text, kProject);
    EXPECT_EQ(itemsOf(completion(document, text.size(), {{}, "/w", files})), row.items);
  }
}

} // namespace
} // namespace ozmet::server
