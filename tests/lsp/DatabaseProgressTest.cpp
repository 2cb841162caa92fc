// The progress handler of database loads: polled once per document with
// offsets that grow, and able to stop a load, from either reader.
#include "lsp/CompilationDatabase.h"

#include "trelk/lsp/Logger.h"
#include "trelk/yaml/PlainDocuments.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ozmet::lsp {
namespace {

// Three documents, in the plain form or, by a flow scalar, not.
std::string databaseText(bool plain) {
  return std::string("filepath: /p/a.src\nincludes: /i/a\n") +
         "---\nfilepath: /p/b.src\nincludes: " + (plain ? "/i/b" : "[/i/b]") + "\n" +
         "---\nfilepath: /p/c.src\nincludes: /i/c\n";
}

TEST(DatabaseProgressTest, EachDocumentIsPolledAtItsPlaceAndAStopKeepsWhatCameBefore) {
  const trelk::lsp::Logger::Sink previous =
      trelk::lsp::Logger::setSink([](trelk::lsp::Logger::Level, trelk::StringRef) {});
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain" : "general");
    const std::string text = databaseText(plain);
    ASSERT_EQ(plain, trelk::yaml::readPlainDocuments(
                         text, {trelk::StringRef("filepath"), trelk::StringRef("includes")},
                         [](trelk::ArrayRef<trelk::StringRef>, trelk::ArrayRef<trelk::yaml::PlaceRange>,
                            void *) {},
                         nullptr));
    const auto buffer = trelk::TextBuffer::fromString(text, "/db.yaml");

    // Without a stop: once per document, at offsets that grow within the
    // document, and the load is whole unless the reader met a problem.
    std::vector<std::size_t> offsets;
    CompilationDatabase whole{{}};
    const bool loaded = whole.loadDatabase(
        *buffer, [](const trelk::SMDiagnostic &) {}, CompilationDatabase::DocumentObserver(),
        [&](std::size_t offset) {
          offsets.push_back(offset);
          return true;
        });
    EXPECT_EQ(loaded, plain) << "a flow sequence is no scalar";
    const std::size_t second = text.find("---");
    const std::size_t third = text.find("---", second + 1);
    ASSERT_EQ(offsets.size(), plain ? 3u : 2u);
    EXPECT_LT(offsets[0], second);
    EXPECT_GT(offsets[1], second);
    EXPECT_LT(offsets[1], third);
    if (plain) {
      EXPECT_GT(offsets[2], third);
    }

    // Stopped before the second document: only the first is registered,
    // and the handler is not asked again.
    unsigned polls = 0;
    CompilationDatabase stopped{{}};
    EXPECT_FALSE(stopped.loadDatabase(
        *buffer, CompilationDatabase::DiagnosticHandler(), CompilationDatabase::DocumentObserver(),
        [&](std::size_t) { return ++polls < 2; }));
    EXPECT_EQ(polls, 2u);
    EXPECT_TRUE(stopped.isRegistered("/p/a.src"));
    EXPECT_FALSE(stopped.isRegistered("/p/b.src"));
    EXPECT_FALSE(stopped.isRegistered("/p/c.src"));
    EXPECT_EQ(stopped.getFileInfo("/elsewhere").includeDirectories, std::vector<std::string>{"/i/a"});
  }
  trelk::lsp::Logger::setSink(previous);
}

} // namespace
} // namespace ozmet::lsp
