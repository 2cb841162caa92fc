// The whole token at a location, and whether a location lies inside it.
#include "lsp/SourceMgrUtils.h"

#include <cstdio>
#include <string>

int main() {
  const std::string text = "call(shapes.circle_area, \"a \\\"quoted\\\" word\")";
  const trelk::SMLoc name = trelk::SMLoc::fromPointer(text.c_str() + 5);
  const trelk::SMLoc literal = trelk::SMLoc::fromPointer(text.c_str() + 25);

  // Identifier-like tokens may hold the extra bytes given, here '.'.
  const trelk::SMRange nameRange = ozmet::lsp::convertTokenLocToRange(name, ".");
  const trelk::SMRange literalRange =
      ozmet::lsp::convertTokenLocToRange(literal, "");
  std::printf("%.*s\n", int(nameRange.end.pointer() - nameRange.start.pointer()),
              nameRange.start.pointer());
  std::printf("%.*s\n",
              int(literalRange.end.pointer() - literalRange.start.pointer()),
              literalRange.start.pointer());

  // Ranges are half-open: the end is the first byte past the token.
  std::printf("%d %d\n", ozmet::lsp::contains(nameRange, name),
              ozmet::lsp::contains(nameRange, nameRange.end));
}
