#include "SourceNames.h"

#include "IncludeParser.h"
#include "MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace ozmet::tools {
namespace {

using trelk::StringRef;

// What a scan finds, in text order of each kind: "include NAME",
// "declare NAME" or "declare NAME(P, Q)", "use NAME" or "use STEM.NAME".
std::vector<std::string> namesOf(const std::string &text) {
  const SourceNames names = scanSourceNames(text, NameScan::directivesAndNames);
  std::vector<std::string> found;
  for (const TextSpan &directive : names.directives)
    found.push_back("include " + directive.in(text).str());
  for (const NameDeclaration &declaration : names.declarations) {
    std::string line = "declare " + declaration.name.in(text).str();
    if (declaration.hasParameterList) {
      line += "(";
      for (std::uint32_t i = 0; i < declaration.parameterCount; ++i)
        line += (i ? ", " : "") + names.parameters[declaration.firstParameter + i].in(text).str();
      line += ")";
    }
    found.push_back(line);
  }
  for (const NameUse &use : names.uses)
    found.push_back("use " + (use.isQualified() ? use.qualifier.in(text).str() + "." : "") +
                    use.name.in(text).str());
  return found;
}

TEST(SourceNamesTest, DeclarationsUsesAndWhatHoldsNoNames) {
  const struct {
    const char *name;
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"a variable", "banner = \"hi\"\n", {"declare banner"}},
      {"blanks before and around", " \t x  =  y\n", {"declare x", "use y"}},
      {"a function without a body", "greet(name)\n", {"declare greet(name)"}},
      {"a function with a body", "circle_area(radius) = units.pi * radius * radius\n",
       {"declare circle_area(radius)", "use units.pi", "use radius", "use radius"}},
      {"several parameters, blanks between", "f ( a , b )= a\n", {"declare f(a, b)", "use a"}},
      {"no parameters", "f() = g()\n", {"declare f()", "use g"}},
      {"a comment after the list", "f(a) // doc\n", {"declare f(a)"}},
      {"a list that is no parameter list", "f(1) = 2\n", {"use f"}},
      {"a list left open", "f(a\n", {"use f", "use a"}},
      {"a list with a trailing comma", "f(a,) = 1\n", {"use f", "use a"}},
      {"something after the list", "f(a) x\n", {"use f", "use a", "use x"}},
      {"two words", "let name = 1\n", {"use let", "use name"}},
      {"a qualified name first", "a.b = 1\n", {"use a.b"}},
      {"a chain qualifies once", "x = a.b.c\n", {"declare x", "use a.b", "use c"}},
      {"a blank breaks a qualification", "x = a. b\n", {"declare x", "use a", "use b"}},
      {"numbers name nothing", "pi = 3.14159 + 2x + x2\n", {"declare pi", "use x2"}},
      {"a number before a dot qualifies nothing", "y = 1.e\n", {"declare y", "use e"}},
      {"strings hold no names", "x = \"a b\" + c\n", {"declare x", "use c"}},
      {"escaped quotes stay inside", "x = \"a\\\"b\" + c\n", {"declare x", "use c"}},
      {"a hex escape", "x = \"\\41b\" c\n", {"declare x", "use c"}},
      {"a NUL byte ends a literal", std::string("x = \"a\0b\n", 9), {"declare x", "use b"}},
      {"a bad escape ends the literal after its backslash", "x = \"a\\qb\"\n",
       {"declare x", "use qb"}},
      {"an unclosed literal ends at its line", "x = \"a b\ny\n", {"declare x", "use y"}},
      {"comments hold no names", "// a b\nx = 1 // c d\n", {"declare x"}},
      {"a slash alone is no comment", "x = a / b\n", {"declare x", "use a", "use b"}},
      {"directives hold no names", "include \"a.inc\" b c\n#include \"d\"\n",
       {"include a.inc", "include d"}},
      {"UTF-8 names whole", "\xc3\xb1" "ame(\xce\xb1) = \xce\xb1" "2 + se\xc3\xb1or\n",
       {"declare \xc3\xb1" "ame(\xce\xb1)", "use \xce\xb1" "2", "use se\xc3\xb1or"}},
      {"CRLF line ends", "a = 1\r\nf(x)\r\n  g = f\r\n",
       {"declare a", "declare f(x)", "declare g", "use f"}},
      {"lone CR line ends", "a = 1\rf(x)\r\r  g = f\r", {"declare a", "declare f(x)", "declare g", "use f"}},
      {"a directive after a lone CR", "x = 1\rinclude \"a\" b\r", {"include a", "declare x"}},
      {"the last line without a line end", "a = b", {"declare a", "use b"}},
      {"a declaration line after a use-only line", "use\nb=1", {"declare b", "use use"}},
      {"an equals sign deep in a line declares nothing", "a b = 1\n", {"use a", "use b"}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(namesOf(row.text), row.found);
  }
}

TEST(SourceNamesTest, DirectivesOnlyWhenNamesAreNotAsked) {
  const std::string text = "include \"a\"\nx = y\n";
  const SourceNames names = scanSourceNames(text, NameScan::directivesOnly);
  ASSERT_EQ(names.directives.size(), 1u);
  EXPECT_EQ(names.directives[0].in(text), "a");
  EXPECT_TRUE(names.declarations.empty());
  EXPECT_TRUE(names.uses.empty());
}

TEST(SourceNamesTest, LineSpansLeaveOutTheLineEnd) {
  const std::string text = "a\r\n  f(x) = x\r\n";
  const SourceNames names = scanSourceNames(text, NameScan::directivesAndNames);
  ASSERT_EQ(names.declarations.size(), 1u);
  EXPECT_EQ(names.declarations[0].line.in(text), "  f(x) = x");
}

TEST(SourceNamesTest, LookupsByNameAndPlace) {
  // Offsets:   0123456789012345678901234567
  const std::string text = "b = a\na = 1\nf(x) = x + s.b\nb = 2\n";
  const SourceNames names = scanSourceNames(text, NameScan::directivesAndNames);
  const auto named = [&](StringRef name) {
    std::vector<std::string> lines;
    const auto [first, last] = names.declarationsNamed(text, name);
    for (const std::uint32_t *at = first; at != last; ++at)
      lines.push_back(names.declarations[*at].line.in(text).str());
    return lines;
  };
  EXPECT_EQ(named("b"), (std::vector<std::string>{"b = a", "b = 2"}));
  EXPECT_EQ(named("f"), (std::vector<std::string>{"f(x) = x + s.b"}));
  EXPECT_TRUE(named("x").empty()); // a parameter is no declaration
  EXPECT_TRUE(named("zz").empty());

  const struct {
    std::size_t offset;
    const char *use;         // the use touching it, or ""
    const char *declaration; // the declaration whose name touches it, or ""
    const char *line;        // the declaration line holding it, or ""
  } cases[] = {
      {0, "", "b", "b = a"},
      {1, "", "b", "b = a"},
      {2, "", "", "b = a"},
      {4, "a", "", "b = a"},
      {5, "a", "", "b = a"}, // just past the use, at the line feed
      {19, "x", "", "f(x) = x + s.b"},
      {23, "s.b", "", "f(x) = x + s.b"}, // on the qualifier
      {25, "s.b", "", "f(x) = x + s.b"},
      {26, "s.b", "", "f(x) = x + s.b"},
      {text.size(), "", "", ""},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.offset);
    const std::optional<NameUse> use = names.useAt(row.offset);
    EXPECT_EQ(use ? (use->isQualified() ? use->qualifier.in(text).str() + "." : "") + use->name.in(text).str()
                  : "",
              row.use);
    const NameDeclaration *declaration = names.declarationAt(row.offset);
    EXPECT_EQ(declaration ? declaration->name.in(text).str() : "", row.declaration);
    const NameDeclaration *onLine = names.declarationOnLineOf(row.offset);
    EXPECT_EQ(onLine ? onLine->line.in(text).str() : "", row.line);
  }
  const NameDeclaration &function = names.declarations[2];
  ASSERT_NE(names.parameterNamed(function, text, "x"), nullptr);
  EXPECT_EQ(names.parameterNamed(function, text, "x")->start, 14u);
  EXPECT_EQ(names.parameterNamed(function, text, "s"), nullptr);
}

TEST(SourceNamesTest, AUseThatStartsWhereAnotherEndsOwnsThatByte) {
  // "a+b": the cursor at the '+' touches the end of "a" only; at "b" it is
  // "b"'s start. "a.b" is one use.
  const std::string text = "x = a+b\n";
  const SourceNames names = scanSourceNames(text, NameScan::directivesAndNames);
  ASSERT_TRUE(names.useAt(5));
  EXPECT_EQ(names.useAt(5)->name.in(text), "a");
  EXPECT_EQ(names.useAt(6)->name.in(text), "b");
}

TEST(FileStemTest, DropsTheFolderAndTheLastExtension) {
  const struct {
    const char *path;
    const char *stem;
  } cases[] = {
      {"/p/shapes.inc", "shapes"}, {"/p/a.b.inc", "a.b"}, {"/p/units", "units"},
      {"/p/.hidden", ".hidden"},   {"shapes.inc", "shapes"}, {"/p/dir/", ""},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(fileStem(row.path), row.stem);
  }
}

TEST(FuzzyMatchScoreTest, SubsequencesWithoutCaseBestFirst) {
  EXPECT_TRUE(fuzzyMatchScore("circle_area", ""));
  EXPECT_TRUE(fuzzyMatchScore("circle_area", "CA"));
  EXPECT_TRUE(fuzzyMatchScore("circle_area", "cirar"));
  EXPECT_FALSE(fuzzyMatchScore("circle_area", "ac_"));
  EXPECT_FALSE(fuzzyMatchScore("pi", "pie"));
  EXPECT_TRUE(fuzzyMatchScore("\xc3\xb1" "ame", "\xc3\xb1"));
  // Better first: a prefix over a scattered match, a whole run over a
  // broken one, the same case, a shorter name.
  const auto score = [](StringRef name, StringRef query) { return *fuzzyMatchScore(name, query); };
  EXPECT_GT(score("area", "ar"), score("circle_area", "ar"));
  EXPECT_GT(score("circle", "cir"), score("c_i_r", "cir"));
  EXPECT_GT(score("pi", "pi"), score("PI", "pi"));
  EXPECT_GT(score("pi", "p"), score("pipe", "p"));
  EXPECT_GT(score("circle_area", "ca"), score("cxxxxxa", "ca"));
}

// An edit's update of the names against a scan of the text after it.
TEST(SourceNamesTest, AnUpdateByAnEditIsAScanOfTheWholeText) {
  const struct {
    const char *before;
    std::size_t start;
    std::size_t removed;
    const char *inserted;
  } cases[] = {
      // Inside a declaration's line: its name, its parameters, its uses.
      {"a = 1\nbanner = x\nc = banner\n", 8, 0, "z"},
      {"a = 1\ngreet(name) = name\nb = greet\n", 10, 2, "xyz"},
      {"a = 1\ngreet(name) = name\nb = greet\n", 7, 0, "// "},
      {"v = w\nf(p, q) = p\ng(r) = r\nh = f\n", 8, 3, ""},
      // Made into a declaration, or no longer one.
      {"x y\nz = x\n", 1, 1, " ="},
      {"x = y\nz = x\n", 1, 2, ""},
      // Joining and splitting lines, with every line end.
      {"a = b\nc = d\ne = f\n", 5, 1, ""},
      {"a = b\r\nc = d\r\ne = f\r\n", 5, 2, " "},
      {"a = b c = d\n", 5, 1, "\n"},
      {"a = b c = d\n", 5, 1, "\r\n"},
      {"a = b\rc = d\re = f\r", 5, 1, ""},
      {"a = b c = d e = f", 5, 1, "\r"},
      // A lone carriage return that a line feed after it makes "\r\n", and
      // the one left lone when the line feed goes.
      {"a = b\rc = d\n", 6, 0, "\n"},
      {"a = b\r\nc = d\n", 6, 1, ""},
      {"a = b\r\nc = d\n", 5, 1, ""},
      // A string literal or comment opened or closed ends at its line's end.
      {"a = x\nb = y\nc = z\n", 4, 0, "\""},
      {"a = \"x\nb = y\n", 6, 0, "\""},
      {"a = x\nb = y\nc = z\n", 4, 0, "//"},
      {"a = // x\nb = y\n", 4, 2, ""},
      // Qualified uses made and broken.
      {"a = s t\n", 5, 1, "."},
      {"a = s.t.u\n", 7, 1, " "},
      // Directives, among names.
      {"include \"a\"\nb = c\n", 9, 1, "zz"},
      {"b = c\ninclude \"a\"\n", 0, 0, "include \"x\"\n"},
      // At the ends, of nothing, and everything replaced.
      {"", 0, 0, "a = b\nc(d) = d\n"},
      {"a = b\nc(d) = d", 14, 0, "\ne = c"},
      {"a = b\nc(d) = d\n", 0, 15, ""},
      {"a = b\nb = a\n", 0, 12, "b = a\na = b\nb = b\n"},
      // The order by name, with names the edit leaves, adds and removes.
      {"m = 1\nb = 2\nm = 3\na = 4\nz = 5\n", 6, 6, "m = 0\nc = 1\nm = 2\n"},
      {"m = 1\nb = 2\nm = 3\na = 4\nz = 5\n", 12, 0, "a = 9\n"},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(std::string(row.before) + " @" + std::to_string(row.start));
    const std::string before = row.before;
    const std::string after = before.substr(0, row.start) + row.inserted +
                              before.substr(row.start + row.removed);
    SourceNames names = scanSourceNames(before, NameScan::directivesAndNames);
    updateSourceNames(names, after, row.start, row.removed, std::char_traits<char>::length(row.inserted),
                      NameScan::directivesAndNames);
    EXPECT_TRUE(names == scanSourceNames(after, NameScan::directivesAndNames));
  }
}

// A text of many blocks of uses, edited in turn: in one block, across
// blocks, at the ends, adding and removing whole blocks; after each edit
// the names are a scan's, and every use is found at its place.
TEST(SourceNamesTest, EditsOfATextOfManyBlocksOfUsesGiveAScansNames) {
  std::string text;
  for (int line = 0; line < 3000; ++line)
    text += "v" + std::to_string(line) + " = a + s.b + c\n";
  struct Edit {
    const char *name;
    // Of the text as it is then, from the start, or from the end when
    // negative.
    std::ptrdiff_t start;
    std::size_t removed;
    std::string inserted;
  };
  std::string many;
  for (int line = 0; line < 2000; ++line)
    many += "w = p q r\n";
  const Edit edits[] = {
      {"a character in the middle", 30000, 0, "x"},
      {"that character removed", 30000, 1, ""},
      {"a use made qualified", 30000, 1, "."},
      {"at the start", 0, 0, "first "},
      {"at the end", -1, 0, " last"},
      {"lines across blocks removed", 10000, 40000, ""},
      {"many lines inserted", 5000, 0, many},
      {"lines without uses put in place of many", 2000, 30000, "\n\n// none\n"},
      {"everything removed", 0, std::string::npos, ""},
      {"everything from nothing", 0, 0, many + text},
  };
  SourceNames names = scanSourceNames(text, NameScan::directivesAndNames);
  for (const Edit &edit : edits) {
    SCOPED_TRACE(edit.name);
    const std::size_t start =
        edit.start < 0 ? text.size() - static_cast<std::size_t>(-edit.start) : static_cast<std::size_t>(edit.start);
    const std::size_t removed = std::min(edit.removed, text.size() - start);
    text.replace(start, removed, edit.inserted);
    updateSourceNames(names, text, start, removed, edit.inserted.size(), NameScan::directivesAndNames);
    const SourceNames scanned = scanSourceNames(text, NameScan::directivesAndNames);
    ASSERT_TRUE(names == scanned);
    std::size_t count = 0;
    for (const NameUse &use : names.uses) {
      ASSERT_EQ(names.useAt(use.name.start), use);
      if (use.isQualified()) {
        ASSERT_EQ(names.useAt(use.qualifier.start), use);
      }
      ++count;
    }
    EXPECT_EQ(count, scanned.uses.size());
    // Anywhere, the use found is the one that starts there, else the one
    // that touches the place, by a walk over all of them.
    const std::vector<NameUse> all(names.uses.begin(), names.uses.end());
    for (std::size_t offset = 0; offset <= text.size(); offset += 997) {
      std::optional<NameUse> expected;
      for (const NameUse &use : all) {
        const std::size_t wholeStart = use.isQualified() ? use.qualifier.start : use.name.start;
        if (wholeStart <= offset && offset <= use.name.end() && (!expected || wholeStart == offset))
          expected = use;
      }
      EXPECT_EQ(names.useAt(offset), expected) << offset;
    }
  }
}

// An edit that does not fit the text is a scan of the whole text.
TEST(SourceNamesTest, AnEditThatDoesNotFitTheTextIsReadWhole) {
  const std::string text = "a = b\nc = d\n";
  for (const auto &[start, removed, inserted] :
       {std::tuple<std::size_t, std::size_t, std::size_t>{20, 0, 0}, {3, 0, 50}, {12, 0, 1}}) {
    SourceNames names = scanSourceNames("x = y\n", NameScan::directivesAndNames);
    updateSourceNames(names, text, start, removed, inserted, NameScan::directivesAndNames);
    EXPECT_TRUE(names == scanSourceNames(text, NameScan::directivesAndNames));
  }
}

} // namespace
} // namespace ozmet::tools

namespace ozmet::tools {
namespace {

TEST(ParsedBuffersTest, EachBufferHasItsNamesAndTheEndOfItsIncludes) {
  trelk::SourceMgr sourceMgr;
  sourceMgr.addBuffer(trelk::TextBuffer::fromString("include \"a\"\ninclude \"c\"\nm = a_name\n", "/w/m"),
                      trelk::SMLoc());
  const FileSystem files = memoryFileSystem(
      {{"/w/a", "include \"b\"\na_name = 1\n"}, {"/w/b", "b_name()\n"}, {"/w/c", "c = 2\n"}});
  std::vector<ParsedBuffer> buffers;
  EXPECT_TRUE(loadIncludedFiles(sourceMgr, {}, "/w", files, ParseLimits(), &buffers).empty());
  ASSERT_EQ(buffers.size(), 4u);
  const unsigned lastIncluded[] = {4, 3, 3, 4};
  const char *const declared[] = {"m", "a_name", "b_name", "c"};
  for (unsigned id = 1; id <= 4; ++id) {
    SCOPED_TRACE(id);
    const ParsedBuffer &buffer = buffers[id - 1];
    EXPECT_EQ(buffer.lastIncluded, lastIncluded[id - 1]);
    ASSERT_EQ(buffer.names->declarations.size(), 1u);
    EXPECT_EQ(buffer.names->declarations[0].name.in(sourceMgr.buffer(id).text()), declared[id - 1]);
  }
  EXPECT_EQ(buffers[0].names->directives.size(), 2u);
}

} // namespace
} // namespace ozmet::tools
