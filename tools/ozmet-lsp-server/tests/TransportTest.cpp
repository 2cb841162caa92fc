/*
 * Checks the reader that cuts a byte stream into message bodies, and the function that writes one
 * framed message. Each stream runs through readAll, which flattens the reader's results into
 * strings, so a whole run is compared as one vector, order included. The first table fixes what
 * single streams give, and the second puts a good frame behind each bad start and reads the stream
 * both whole and in single bytes. The last two tests cover a very long header block spread over
 * many reads, and the exact bytes of a written frame.
 */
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
  // One reader takes all the pieces, so a frame cut between two of them can only come out if the
  // reader keeps the earlier bytes.
  FrameReader reader;
  std::vector<std::string> results;
  for (const std::string &piece : pieces) {
    reader.feed(piece);
    // One piece can complete several frames, so results are drained until the reader asks for
    // more. A problem does not stop the loop, which lets the frame behind it show up.
    for (FrameReader::Result result = reader.next();
         result.kind != FrameReader::Result::Kind::needMore; result = reader.next())
      results.push_back((result.kind == FrameReader::Result::Kind::body ? "body:" : "problem:") +
                        result.text.str());
  }
  // Asked once, after the last piece, so "mid-frame" appears at most once and in last place.
  if (reader.inMidFrame())
    results.push_back("mid-frame");
  return results;
}

// An empty text gives no pieces at all, so the reader would never be fed.
std::vector<std::string> byteByByte(const std::string &text) {
  std::vector<std::string> pieces;
  for (char c : text)
    pieces.emplace_back(1, c);
  return pieces;
}

TEST(TransportTest, CutsTheStreamIntoBodies) {
  const struct {
    const char *name;
    // The 23-digit length fits no 64-bit integer, yet must count as too long and not as "not a
    // number". Its three body bytes leave the skip unfinished, hence the "mid-frame" after the
    // problem.
    std::vector<std::string> pieces;
    // Problem texts are compared whole, limits included, so rewording a message means changing
    // these rows too.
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
    // Names the row in a failure message, as all rows share one expectation line.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readAll(row.pieces), row.results);
  }
}

// A frame whose header cannot be used, then one that can: the first is
// dropped with one problem, its body is never read as a header, and the
// second comes out, whether the stream arrives at once or a byte at a time.
TEST(TransportTest, ResynchronisesAfterAHeaderItCannotUse) {
  const std::string next = "Content-Length: 2\r\n\r\n{}";
  // Has 30 bytes, with colons but no line break, so the header of `next` begins in the middle of a
  // line.
  const std::string body = "{\"jsonrpc\":\"2.0\",\"method\":\"x\"}";
  const std::string overlong = "problem:dropped a header block longer than 8192 bytes";
  const struct {
    const char *name;
    // The good frame is glued straight on. "Content-Length: 1" thus becomes "Content-Length:
    // 1Content-Length: 2", whose first value is no number, while the second header must still be
    // found.
    std::string before;
    std::vector<std::string> results;
  } cases[] = {
      {"a negative length", "Content-Length: -1\r\n\r\n" + body,
       {"problem:dropped a frame: its Content-Length is not a number"}},
      {"a length that is no number", "Content-Length: 2a\r\nContent-Type: x\r\n\r\n" + body,
       {"problem:dropped a frame: its Content-Length is not a number"}},
      {"two lengths, neither trusted", "Content-Length: 5\r\nContent-Length: 7\r\n\r\n" + body,
       {"problem:dropped a frame: it has two different Content-Length headers"}},
      {"no length", "Content-Type: x\r\n\r\n" + body,
       {"problem:dropped a frame without a Content-Length header"}},
      {"lines ending in a bare line feed, the body skipped by its length",
       "Content-Length: " + std::to_string(body.size()) + "\n\n" + body,
       {"problem:dropped a frame: a header line ends in a bare line feed"}},
      {"one line ending in a bare line feed",
       "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: x\n\r\n" + body,
       {"problem:dropped a frame: a header line ends in a bare line feed"}},
      {"a block over the bound, ended", "X-Long: " + std::string(9000, 'x') + "\r\n\r\n" + body,
       {overlong}},
      {"a block over the bound, never ended", "X-Long: " + std::string(70000, 'x'), {overlong}},
      {"a block over the bound that ends in a frame's header",
       "X: " + std::string(9000, 'x') + "\r\nContent-Length: 1\r\n\r\na",
       {overlong, "body:a"}},
      {"bytes that are no frame, then a frame on the next line",
       "garbage\r\nContent-Length: 1\r\n\r\na",
       {"problem:dropped a frame: a header line has no ':'", "body:a"}},
      {"bytes that are no frame, then a frame on the same line", "garbageContent-length: 1\r\n\r\na",
       {"problem:dropped a frame without a Content-Length header", "body:a"}},
      {"an unfinished header, then a frame", "Content-Length: 1",
       {"problem:dropped a frame: its Content-Length is not a number"}},
      {"two bad frames, one problem each",
       "Content-Length: x\r\n\r\n" + body + "Content-Length: -2\r\n\r\n" + body,
       {"problem:dropped a frame: its Content-Length is not a number",
        "problem:dropped a frame: its Content-Length is not a number"}},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> results = row.results;
    // No "mid-frame" follows, so the reader must hold no leftover bytes after the good frame.
    results.push_back("body:{}");
    EXPECT_EQ(readAll({row.before + next}), results);
    // Splits the stream at every possible place, including inside "\r\n" and inside the header
    // name being searched for.
    EXPECT_EQ(readAll(byteByByte(row.before + next)), results);
  }
}

// However many reads an overlong header block spans, it is one problem.
TEST(TransportTest, AnOverlongHeaderIsOneProblemWhateverItsReads) {
  // Sixteen pieces of 65536 bytes, each alone over the 8192 limit. A reader that forgot it was
  // already dropping a block could report up to sixteen problems.
  std::vector<std::string> pieces(16, std::string(std::size_t(64) << 10, 'x'));
  pieces.push_back("Content-Length: 2\r\n\r\n{}");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(readAll(pieces),
            (std::vector<std::string>{"problem:dropped a header block longer than 8192 bytes",
                                      "body:{}"}));
}

TEST(TransportTest, AFrameIsItsHeaderThenItsBody) {
  // The length counts the body's bytes alone: {"a":1} has 7.
  EXPECT_EQ(frameMessage("{\"a\":1}"), "Content-Length: 7\r\n\r\n{\"a\":1}");
  EXPECT_EQ(frameMessage(""), "Content-Length: 0\r\n\r\n");
}

} // namespace
} // namespace ozmet::server
