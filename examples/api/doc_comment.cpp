// The block of "//" lines above a declaration, as its documentation.
#include "lsp/SourceMgrUtils.h"

#include <cstdio>
#include <optional>
#include <string>

int main() {
  trelk::SourceMgr sourceMgr;
  const unsigned id = sourceMgr.addBuffer(
      trelk::TextBuffer::fromString("// A file header.\n"
                                    "\n"
                                    "// Adds two numbers.\n"
                                    "///   The result may overflow.\n"
                                    "add(a, b)\n",
                                    "/src/math.src"),
      trelk::SMLoc());
  const trelk::StringRef text = sourceMgr.buffer(id).text();
  // Any location on the declaration's line will do.
  const trelk::SMLoc declaration =
      trelk::SMLoc::fromPointer(text.data() + text.find("add"));

  const std::optional<std::string> doc =
      ozmet::lsp::extractSourceDocComment(sourceMgr, declaration);
  std::printf("[%s]\n", doc ? doc->c_str() : "none");
}
