#include "ProtocolJson.h"

#include <gtest/gtest.h>

#include <string>

namespace ozmet::tools {
namespace {

using trelk::lsp::Diagnostic;
using trelk::lsp::DiagnosticSeverity;
using trelk::lsp::Hover;
using trelk::lsp::MarkupKind;
using trelk::lsp::Range;

TEST(ProtocolJsonTest, WritesTheProtocolsMembers) {
  const Range range{{2, 8}, {2, 18}};
  EXPECT_EQ(dumpJson(toJson(range)),
            R"({"end":{"character":18,"line":2},"start":{"character":8,"line":2}})");

  Hover hover{{MarkupKind::markdown, "`a.inc`"}, std::nullopt};
  EXPECT_EQ(dumpJson(toJson(hover)),
            R"({"contents":{"kind":"markdown","value":"`a.inc`"}})");
  hover.range = range;
  EXPECT_EQ(toJson(hover)["range"], toJson(range));

  const Diagnostic diagnostic{range, DiagnosticSeverity::warning, "m", "ozmet"};
  EXPECT_EQ(dumpJson(toJson(diagnostic)),
            R"({"message":"m","range":)" + dumpJson(toJson(range)) +
                R"(,"severity":2,"source":"ozmet"})");
}

TEST(ProtocolJsonTest, TextThatIsNotUtf8BecomesReplacementCharacters) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"/p/\xc3\xa9.inc", "\"/p/\xc3\xa9.inc\""},
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\n\x01", R"("\n\u0001")"},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(dumpJson(nlohmann::json(row.text)), row.json);
  }
}

} // namespace
} // namespace ozmet::tools
