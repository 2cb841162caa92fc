// The include directives of a main file as document links, with hovers.
#include "lsp/SourceMgrUtils.h"

#include <cstdio>

int main() {
  // A parser loads the main file as buffer 1...
  trelk::SourceMgr sourceMgr;
  sourceMgr.addBuffer(trelk::TextBuffer::fromString(
                          "include \"common.inc\"\nuse(common)\n",
                          "/src/main.src"),
                      trelk::SMLoc());
  // ...and each file it includes as a further buffer, whose include location
  // is just past the closing quote of the directive's file name.
  const trelk::StringRef mainText = sourceMgr.buffer(1).text();
  const trelk::SMLoc afterName =
      trelk::SMLoc::fromPointer(mainText.data() + mainText.find('\n'));
  sourceMgr.addBuffer(trelk::TextBuffer::fromString(
                          "common = 1\n", "/src/lib/../common.inc"),
                      afterName);

  trelk::SmallVector<ozmet::lsp::SourceMgrInclude, 4> includes;
  ozmet::lsp::gatherIncludeFiles(sourceMgr, includes);
  for (const ozmet::lsp::SourceMgrInclude &include : includes) {
    const trelk::lsp::Range &range = include.range;
    std::printf("%d:%d-%d:%d %s\n", range.start.line, range.start.character,
                range.end.line, range.end.character,
                include.uri.uriText().str().c_str());
    std::printf("%s\n", include.buildHover().contents.value.c_str());
  }
}
