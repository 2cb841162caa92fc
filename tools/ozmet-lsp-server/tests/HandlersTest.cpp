#include "Handlers.h"
#include "MemoryFiles.h"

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
const std::map<std::string, std::string> kFiles = {{"/w/\xc3\xa9.inc", ""}};

// The offset of `column` (bytes) on `line` of kText.
std::size_t offsetAt(int line, std::size_t column) {
  std::size_t start = 0;
  for (int i = 0; i < line; ++i)
    start = kText.find('\n', start) + 1;
  return start + column;
}

TEST(HandlersTest, DocumentLinks) {
  const Document document = parsedDocument(kText, kFiles);
  Documents documents;
  const std::vector<trelk::lsp::DocumentLink> links = documentLinks(document, documents);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].range, (Range{{0, 8}, {0, 16}}));
  EXPECT_EQ(links[0].target, "file:///w/%C3%A9.inc");
}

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
  EXPECT_TRUE(definition(document, documents, offsetAt(2, 4)).empty());
}

} // namespace
} // namespace ozmet::server
