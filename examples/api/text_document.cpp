// A document as the client edits it: a didChange's content changes, made
// all or nothing, and a position of the client's afterwards.
#include "trelk/lsp/TextDocument.h"

#include <cstdio>
#include <vector>

int main() {
  using trelk::lsp::PositionEncoding;
  using trelk::lsp::Range;
  trelk::lsp::TextDocument document("include \"a.inc\"\r\n// caf\xC3\xA9\n", 1);

  // The client counts UTF-16 units: "é" is one, so {1, 7} is the line's end.
  const std::vector<trelk::lsp::TextDocumentContentChangeEvent> changes = {
      {Range{{1, 7}, {1, 7}}, "!"}, {Range{{0, 9}, {0, 10}}, "b"}};
  if (auto problem = document.apply(changes, PositionEncoding::utf16)) {
    std::printf("ignored: %s\n", problem->message().c_str());
    return 1;
  }
  document.setVersion(2);
  std::printf("%s", document.text().str().c_str());

  // A change that ends before it starts makes none of its didChange.
  const std::vector<trelk::lsp::TextDocumentContentChangeEvent> malformed = {
      {Range{{0, 0}, {0, 0}}, "x"}, {Range{{1, 4}, {1, 2}}, "?"}};
  if (auto problem = document.apply(malformed, PositionEncoding::utf16))
    std::printf("ignored: %s; version %lld, line 1 ends at offset %zu\n",
                problem->message().c_str(), static_cast<long long>(document.version()),
                document.offset({1, 99}, PositionEncoding::utf16));
}
