// extractSourceDocComment. The input is a byte choosing the location's
// buffer (or a location in no buffer, or the null location), a 16-bit
// offset into that buffer's text, then the texts of up to four buffers
// separated by 0xFF bytes. A location in a buffer must give exactly what a
// plain transcription of the documentation rule gives, which splits the
// text into lines first; a location in no buffer and the null location
// give nothing.
#include "FuzzTarget.h"

#include "lsp/SourceMgrUtils.h"

#include <optional>

namespace {

using ozmet::fuzz::ExactTextBuffer;
using ozmet::fuzz::placeIn;
using trelk::SMLoc;
using trelk::StringRef;

std::string trimmed(const std::string &line) {
  const char *const whitespace = " \t\n\v\f\r";
  const std::size_t first = line.find_first_not_of(whitespace);
  if (first == std::string::npos)
    return std::string();
  return line.substr(first, line.find_last_not_of(whitespace) + 1 - first);
}

// The documentation rule, written out slowly: the lines above the
// location's line, top to bottom, are the pieces of the text before the
// location that a line feed ends; from the lowest one up, each comment
// line gives its text without the leading slashes, until a line that is
// no comment line, or the buffer's first line, which never counts.
std::optional<std::string> documentationAbove(StringRef text,
                                              std::size_t offset) {
  std::vector<std::string> linesAbove;
  std::string line;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      linesAbove.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  std::vector<std::string> block; // bottom to top
  for (std::size_t k = linesAbove.size(); k-- > 1;) {
    const std::string comment = trimmed(linesAbove[k]);
    if (comment.size() < 2 || comment[0] != '/' || comment[1] != '/')
      break;
    std::size_t slashes = 0;
    while (slashes < comment.size() && comment[slashes] == '/')
      ++slashes;
    block.push_back(comment.substr(slashes));
  }
  if (block.empty())
    return std::nullopt;
  std::string documentation;
  for (std::size_t k = block.size(); k-- > 0;) {
    documentation += block[k];
    if (k != 0)
      documentation += '\n';
  }
  return documentation;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  ozmet::fuzz::FuzzInput input(data, size);
  const unsigned char bufferChoice = input.takeByte();
  const std::size_t offsetSeed = input.takeUint16();
  const std::vector<StringRef> texts = input.takePieces(4);

  trelk::SourceMgr sourceMgr;
  for (const StringRef text : texts)
    sourceMgr.addBuffer(ExactTextBuffer::make(text, "/src/buffer"), SMLoc());
  const ExactTextBuffer elsewhere(texts.front(), "/elsewhere");

  const std::size_t choice = bufferChoice % (texts.size() + 2);
  if (choice == texts.size() + 1) {
    FUZZ_CHECK(!ozmet::lsp::extractSourceDocComment(sourceMgr, SMLoc()));
    return 0;
  }
  const bool inBuffer = choice < texts.size();
  const StringRef text =
      inBuffer ? sourceMgr.buffer(static_cast<unsigned>(choice) + 1).text()
               : elsewhere.text();
  const char *at = placeIn(text, offsetSeed);

  const std::optional<std::string> doc =
      ozmet::lsp::extractSourceDocComment(sourceMgr, SMLoc::fromPointer(at));
  if (!inBuffer) {
    FUZZ_CHECK(!doc);
    return 0;
  }
  FUZZ_CHECK(doc == documentationAbove(
                        text, static_cast<std::size_t>(at - text.data())));
  return 0;
}
