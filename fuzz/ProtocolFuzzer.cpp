// Feeds arbitrary bytes to the server's message loop (framing, JSON,
// dispatch, document edits and parses), in pieces of a size the first byte
// picks, and checks that it never crashes or hangs and writes nothing but
// whole frames, each holding one JSON-RPC message.
//
// Then the oracle of recovery: the same bytes, then a well-formed
// `initialize` request, `shutdown` and `exit`. Whatever the bytes left
// behind, both requests must be answered and the loop must end with status
// 0, unless the bytes themselves made the server exit.
//
// What the bytes may leave pending decides what can follow. A header
// without its empty line, a body still to come, a frame's body being
// skipped, a search for the next "Content-Length:": none can hold back a
// frame that comes after, once the reader is given bytes to finish what it
// holds. So the bytes are ended by "\r\n\r\n" (which ends any header), then
// as many spaces as the largest number they write (so that a body or skip of
// any length they can declare ends), then "\r\n\r\n" again; whatever of that
// padding is left over reads as a header block with no length, dropped with
// one problem, and the reader resynchronises at the request's header. A
// length past kMaxLength (a body skipped past the body bound among them)
// could swallow any request that follows; such inputs are not held to the
// oracle.
#include "Connection.h"
#include "FuzzTarget.h"
#include "MemoryFileSystem.h"
#include "ProtocolJson.h"
#include "Transport.h"

#include "trelk/lsp/Logger.h"

#include <algorithm>
#include <vector>

using trelk::StringRef;

namespace {

// The largest length the oracle pads for: its padding is at most this many
// spaces.
constexpr std::size_t kMaxLength = std::size_t(1) << 16;

// The largest number that a run of decimal digits in `bytes` writes, or
// kMaxLength + 1 for one above kMaxLength.
std::size_t largestNumber(StringRef bytes) {
  std::size_t largest = 0;
  std::size_t number = 0;
  for (char c : bytes) {
    number = c >= '0' && c <= '9'
                 ? std::min(number * 10 + static_cast<std::size_t>(c - '0'), kMaxLength + 1)
                 : 0;
    largest = std::max(largest, number);
  }
  return largest;
}

ozmet::server::ServerOptions fuzzOptions() {
  ozmet::server::ServerOptions options;
  options.workingDirectory = "/w";
  // The files a parse may include, in memory, so that no input reaches the
  // disk: a chain, a cycle and a doc comment.
  static const ozmet::tools::FileSystem files = ozmet::tools::memoryFileSystem({
      {"/w/a.inc", "include \"b.inc\"\n"},
      {"/w/b.inc", "// doc\ninclude \"a.inc\"\ninclude \"c.inc\"\n"},
      {"/w/c.inc", "x\n"},
  });
  options.files = files;
  // Nothing is read from disk: each database reads as an empty file, but
  // for one whose name ends in ".flaky", which cannot be read every other
  // time from the second on, as a file caught mid-write; the loads are made
  // at once, on this thread.
  options.readDatabase = [loads = 0](StringRef path, std::string &reason) mutable
      -> std::unique_ptr<trelk::TextBuffer> {
    if (path.ends_with(".flaky") && loads++ % 2 == 1) {
      reason = "cannot read it";
      return nullptr;
    }
    return trelk::TextBuffer::fromString("", path.str());
  };
  return options;
}

// Feeds `bytes` `pieceSize` at a time (all at once for 0), until the server
// exits.
void feed(ozmet::server::Connection &connection, StringRef bytes, std::size_t pieceSize,
          std::string &out) {
  for (StringRef rest = bytes; !rest.empty() && !connection.exitStatus();) {
    const StringRef piece = pieceSize == 0 ? rest : rest.take_front(pieceSize);
    rest = rest.drop_front(piece.size());
    connection.receiveBytes(piece, out);
  }
}

// The messages in `out`, each checked to be a whole frame holding one
// JSON-RPC message.
std::vector<nlohmann::json> messagesIn(const std::string &out) {
  std::vector<nlohmann::json> messages;
  ozmet::server::FrameReader reader;
  reader.feed(out);
  for (;;) {
    const ozmet::server::FrameReader::Result result = reader.next();
    if (result.kind == ozmet::server::FrameReader::Result::Kind::needMore)
      break;
    FUZZ_CHECK(result.kind == ozmet::server::FrameReader::Result::Kind::body);
    nlohmann::json message =
        nlohmann::json::parse(result.text.begin(), result.text.end(), nullptr, false);
    FUZZ_CHECK(message.is_object());
    FUZZ_CHECK(ozmet::tools::stringMember(message, "jsonrpc") == std::optional<std::string>("2.0"));
    messages.push_back(std::move(message));
  }
  FUZZ_CHECK(!reader.inMidFrame());
  return messages;
}

bool answered(const std::vector<nlohmann::json> &messages, const char *id) {
  return std::any_of(messages.begin(), messages.end(), [id](const nlohmann::json &message) {
    const nlohmann::json *answerId = ozmet::tools::findMember(message, "id");
    return answerId && *answerId == id && !ozmet::tools::findMember(message, "method") &&
           (ozmet::tools::findMember(message, "result") ||
            ozmet::tools::findMember(message, "error"));
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool silenced = [] {
    trelk::lsp::Logger::setSink([](trelk::lsp::Logger::Level, StringRef) {});
    return true;
  }();
  (void)silenced;

  ozmet::fuzz::FuzzInput input(data, size);
  const std::size_t pieceSize = input.takeByte();
  const StringRef bytes = input.rest();
  {
    ozmet::server::Connection connection(fuzzOptions());
    std::string out;
    feed(connection, bytes, pieceSize, out);
    const int status = connection.endOfInput();
    FUZZ_CHECK(status == 0 || status == 1);
    messagesIn(out);
  }

  const std::size_t longest = largestNumber(bytes);
  if (longest > kMaxLength)
    return 0;
  ozmet::server::Connection connection(fuzzOptions());
  std::string out;
  feed(connection, bytes, pieceSize, out);
  const std::string padding = "\r\n\r\n" + std::string(longest, ' ') + "\r\n\r\n";
  feed(connection, padding, pieceSize, out);
  if (connection.exitStatus())
    return 0;
  out.clear();
  const std::string requests =
      ozmet::server::frameMessage(
          R"({"jsonrpc":"2.0","id":"oracle:initialize","method":"initialize","params":{"capabilities":{}}})") +
      ozmet::server::frameMessage(R"({"jsonrpc":"2.0","id":"oracle:shutdown","method":"shutdown"})") +
      ozmet::server::frameMessage(R"({"jsonrpc":"2.0","method":"exit"})");
  feed(connection, requests, pieceSize, out);
  const std::vector<nlohmann::json> messages = messagesIn(out);
  FUZZ_CHECK(answered(messages, "oracle:initialize"));
  FUZZ_CHECK(answered(messages, "oracle:shutdown"));
  FUZZ_CHECK(connection.exitStatus() == std::optional<int>(0));
  return 0;
}
