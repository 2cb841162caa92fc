// Feeds arbitrary bytes to the server's message loop (framing, JSON,
// dispatch, document edits and parses), in pieces of a size the first byte
// picks, and checks that it never crashes or hangs and writes nothing but
// whole frames, each holding one JSON-RPC message.
#include "Connection.h"
#include "FuzzTarget.h"
#include "MemoryFileSystem.h"
#include "ProtocolJson.h"
#include "Transport.h"

#include "trelk/lsp/Logger.h"

using trelk::StringRef;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool silenced = [] {
    trelk::lsp::Logger::setSink([](trelk::lsp::Logger::Level, StringRef) {});
    return true;
  }();
  (void)silenced;

  ozmet::fuzz::FuzzInput input(data, size);
  // 0 feeds the rest at once; n feeds it n bytes at a time.
  const std::size_t pieceSize = input.takeByte();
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
  // Nothing is read from disk: each database loads with no entry, whole,
  // but for one whose name ends in ".flaky", which fails every other load
  // from the second on, as a file caught mid-write would.
  options.loadDatabase = [loads = 0](ozmet::lsp::CompilationDatabase &, StringRef path,
                                     const ozmet::lsp::CompilationDatabase::DiagnosticHandler &) mutable {
    return !path.ends_with(".flaky") || loads++ % 2 == 0;
  };
  ozmet::server::Connection connection(std::move(options));
  std::string out;
  for (StringRef rest = input.rest(); !rest.empty() && !connection.exitStatus();) {
    const StringRef piece = pieceSize == 0 ? rest : rest.take_front(pieceSize);
    rest = rest.drop_front(piece.size());
    connection.receiveBytes(piece, out);
  }
  const int status = connection.endOfInput();
  FUZZ_CHECK(status == 0 || status == 1);

  ozmet::server::FrameReader reader;
  reader.feed(out);
  for (;;) {
    const ozmet::server::FrameReader::Result result = reader.next();
    if (result.kind == ozmet::server::FrameReader::Result::Kind::needMore)
      break;
    FUZZ_CHECK(result.kind == ozmet::server::FrameReader::Result::Kind::body);
    const nlohmann::json message =
        nlohmann::json::parse(result.text.begin(), result.text.end(), nullptr, false);
    FUZZ_CHECK(message.is_object());
    FUZZ_CHECK(ozmet::tools::stringMember(message, "jsonrpc") == std::optional<std::string>("2.0"));
  }
  FUZZ_CHECK(!reader.inMidFrame());
  return 0;
}
