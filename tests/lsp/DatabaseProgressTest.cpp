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

enum class Form {
  plain,
  generalFromSecond, // the second document's value is a flow sequence
  generalThroughout, // each document has a quote doubled in a quoted value
};

// Three documents, read by the plain reader, or by the general one from the
// second on, or by the general one throughout.
std::string databaseText(Form form) {
  if (form == Form::generalThroughout)
    return "--- {filepath: /p/a.src, includes: /i/a, flags: 'o''x'}\n"
           "--- {filepath: /p/b.src, includes: /i/b, flags: 'o''x'}\n"
           "--- {filepath: /p/c.src, includes: /i/c, flags: 'o''x'}\n";
  const bool plain = form == Form::plain;
  return std::string("filepath: /p/a.src\nincludes: /i/a\n") +
         "---\nfilepath: /p/b.src\nincludes: " + (plain ? "/i/b" : "[/i/b]") + "\n" +
         "---\nfilepath: /p/c.src\nincludes: /i/c\n";
}

TEST(DatabaseProgressTest, EachDocumentIsPolledAtItsPlaceAndAStopKeepsWhatCameBefore) {
  const trelk::lsp::Logger::Sink previous =
      trelk::lsp::Logger::setSink([](trelk::lsp::Logger::Level, trelk::StringRef) {});
  for (const Form form : {Form::plain, Form::generalFromSecond, Form::generalThroughout}) {
    SCOPED_TRACE(static_cast<int>(form));
    const bool plain = form == Form::plain;
    // The general reader's documents are registered a batch at a time, so
    // a stop keeps those it queued before it too.
    const bool whole = form != Form::generalFromSecond;
    const std::string text = databaseText(form);
    ASSERT_EQ(plain, trelk::yaml::readPlainDocuments(
                         text, {trelk::StringRef("filepath"), trelk::StringRef("includes")},
                         [](trelk::ArrayRef<trelk::StringRef>, trelk::ArrayRef<trelk::yaml::PlaceRange>,
                            void *) {},
                         nullptr));
    const auto buffer = trelk::TextBuffer::fromString(text, "/db.yaml");

    // Without a stop: once per document, at offsets that grow within the
    // document, and the load is whole unless the reader met a problem.
    std::vector<std::size_t> offsets;
    CompilationDatabase unstopped{{}};
    const bool loaded = unstopped.loadDatabase(
        *buffer, [](const trelk::SMDiagnostic &) {}, CompilationDatabase::DocumentObserver(),
        [&](std::size_t offset) {
          offsets.push_back(offset);
          return true;
        });
    EXPECT_EQ(loaded, whole) << "a flow sequence is no scalar";
    const std::size_t second = text.find("---", 1);
    const std::size_t third = text.find("---", second + 1);
    ASSERT_EQ(offsets.size(), whole ? 3u : 2u);
    EXPECT_LT(offsets[0], second);
    EXPECT_GT(offsets[1], second);
    EXPECT_LT(offsets[1], third);
    if (whole) {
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
