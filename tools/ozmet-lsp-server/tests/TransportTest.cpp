#include "Transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozmet::server {
namespace {

// Feeds `pieces` in turn and gives what comes out after each, as
// "body:TEXT" and "problem:TEXT", then "mid-frame" when bytes of an
// unfinished frame are left.
std::vector<std::string> readAll(const std::vector<std::string> &pieces) {
  FrameReader reader;
  std::vector<std::string> results;
  for (const std::string &piece : pieces) {
    reader.feed(piece);
    for (FrameReader::Result result = reader.next();
         result.kind != FrameReader::Result::Kind::needMore; result = reader.next())
      results.push_back((result.kind == FrameReader::Result::Kind::body ? "body:" : "problem:") +
                        result.text.str());
  }
  if (reader.inMidFrame())
    results.push_back("mid-frame");
  return results;
}

std::vector<std::string> byteByByte(const std::string &text) {
  std::vector<std::string> pieces;
  for (char c : text)
    pieces.emplace_back(1, c);
  return pieces;
}

TEST(TransportTest, CutsTheStreamIntoBodies) {
  const struct {
    const char *name;
    std::vector<std::string> pieces;
    std::vector<std::string> results;
  } cases[] = {
      {"one frame", {"Content-Length: 2\r\n\r\n{}"}, {"body:{}"}},
      {"names without case, Content-Type, blanks around the value",
       {"content-LENGTH:  3 \r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\nabc"},
       {"body:abc"}},
      {"two frames in one piece",
       {"Content-Length: 1\r\n\r\naContent-Length: 1\r\n\r\nb"},
       {"body:a", "body:b"}},
      {"a frame byte by byte", byteByByte("Content-Length: 5\r\n\r\nhello"), {"body:hello"}},
      {"an empty body", {"Content-Length: 0\r\n\r\n"}, {"body:"}},
      {"the same length twice", {"Content-Length: 1\r\nContent-Length: 1\r\n\r\nx"}, {"body:x"}},
      {"no Content-Length, then a frame",
       {"Content-Type: x\r\n\r\nContent-Length: 1\r\n\r\ny"},
       {"problem:dropped a frame without a Content-Length header", "body:y"}},
      {"a length that is no number",
       {"Content-Length: -1\r\n\r\n"},
       {"problem:dropped a frame: its Content-Length is not a number"}},
      {"two lengths",
       {"Content-Length: 1\r\nContent-Length: 2\r\n\r\n"},
       {"problem:dropped a frame: it has two different Content-Length headers"}},
      {"a line without a colon",
       {"Content-Length 1\r\n\r\n"},
       {"problem:dropped a frame: a header line has no ':'"}},
      {"a length above the bound, not stored",
       {"Content-Length: 99999999999999999999999\r\n\r\nabc"},
       {"problem:skipped a frame whose body is longer than 268435456 bytes", "mid-frame"}},
      {"an overlong header block",
       {"X-Long: " + std::string(kMaxHeaderBytes, 'x')},
       {"problem:dropped a header block longer than 8192 bytes"}},
      {"an unfinished body", {"Content-Length: 4\r\n\r\nab"}, {"mid-frame"}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readAll(row.pieces), row.results);
  }
}

TEST(TransportTest, AFrameIsItsHeaderThenItsBody) {
  EXPECT_EQ(frameMessage("{\"a\":1}"), "Content-Length: 7\r\n\r\n{\"a\":1}");
  EXPECT_EQ(frameMessage(""), "Content-Length: 0\r\n\r\n");
}

} // namespace
} // namespace ozmet::server
