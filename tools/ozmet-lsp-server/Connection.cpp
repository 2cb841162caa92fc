/*
 * Carries bytes from the client to the server and the server's messages back as frames.
 * receiveBytes first hands every complete body to the server, then has it handle them one by one,
 * with send framing what each gives. idle takes the same way out through send, and both do nothing
 * once an exit status is set.
 */
#include "Connection.h"

#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"

#include <vector>

namespace ozmet::server {

using trelk::lsp::Logger;

void Connection::receiveBytes(trelk::StringRef bytes, std::string &out) {
  if (exitStatus())
    return;
  reader_.feed(bytes);
  for (;;) {
    const FrameReader::Result result = reader_.next();
    if (result.kind == FrameReader::Result::Kind::needMore)
      break;
    if (result.kind == FrameReader::Result::Kind::problem)
      Logger::log(Logger::Level::error, "{0}", trelk::formatv("{0}", result.text));
    else
      server_.receive(result.text);
  }
  std::vector<std::string> outgoing;
  for (;;) {
    // The call that reports nothing handled may still have left messages in `outgoing`, so they
    // are sent before the loop ends.
    const bool handled = server_.handleNext(outgoing);
    send(outgoing, out);
    if (!handled)
      break;
  }
}

void Connection::idle(std::string &out) {
  if (exitStatus())
    return;
  std::vector<std::string> outgoing;
  server_.handleIdle(outgoing);
  send(outgoing, out);
}

void Connection::send(std::vector<std::string> &outgoing, std::string &out) {
  for (const std::string &message : outgoing)
    out += frameMessage(message);
  outgoing.clear();
  // Frames left in `out` by an earlier call go first, as new ones are appended behind them.
  if (write_ && !writeFailed_ && !out.empty()) {
    writeFailed_ = !write_(out);
    if (!writeFailed_)
      out.clear();
  }
}

int Connection::endOfInput() {
  if (const std::optional<int> status = exitStatus())
    return *status;
  const char *format = reader_.inMidFrame()
                           ? "the input ended inside a frame, without an exit notification{0}"
                           : "the input ended without an exit notification{0}";
  Logger::log(Logger::Level::error, format, trelk::formatv(format, ""));
  return 1;
}

} // namespace ozmet::server
