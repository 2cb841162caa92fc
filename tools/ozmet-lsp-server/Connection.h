// The server's message loop without the system calls: bytes from the client
// in, whole frames to write out.
#ifndef OZMET_SERVER_CONNECTION_H
#define OZMET_SERVER_CONNECTION_H

#include "Server.h"
#include "Transport.h"

#include "trelk/StringRef.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::server {

// Sends frames the server made: all of `frames`, or false when they could
// not be sent.
using FrameWriter = std::function<bool(const std::string &frames)>;

// Not thread-safe; one thread reads, feeds, and writes what comes out.
class Connection {
public:
  // With `write`, what each message gives is sent as soon as it is
  // handled, before the next message is: a didChange's diagnostics do not
  // wait for the answer to a request that came in the same read.
  explicit Connection(ServerOptions options, FrameWriter write = {})
      : server_(std::move(options)), write_(std::move(write)) {}

  // Takes `bytes` read from the client, handles every message completed by
  // them, and appends the frames to send, each whole, to `out`; with a
  // writer, the writer is handed them after each message instead, and
  // `out` is left empty unless a write failed (writeFailed() then says
  // so, and what was not sent stays in `out`). A dropped frame is logged.
  // Once the server has exited, bytes are ignored.
  void receiveBytes(trelk::StringRef bytes, std::string &out);
  bool writeFailed() const noexcept { return writeFailed_; }

  // Handles what falls due without a message (see Server::handleIdle) and
  // appends the frames to send, each whole, to `out`, or hands them to the
  // writer as receiveBytes does.
  void idle(std::string &out);
  // When idle next has work without a wake (see Server::nextWakeUp).
  std::chrono::steady_clock::time_point nextWakeUp() const { return server_.nextWakeUp(); }

  // Whether messages received wait for the first load of the databases.
  bool messagesWaiting() const { return server_.messagesWaiting(); }

  // Set once the client sent `exit`: the status to end with.
  std::optional<int> exitStatus() const { return server_.exitStatus(); }

  // The input ended: the status to end with. Without `exit` that is 1, and
  // a line is logged.
  int endOfInput();

private:
  // Frames `outgoing` (then empty) onto `out`, and hands `out` to the
  // writer when there is one and no write failed yet.
  void send(std::vector<std::string> &outgoing, std::string &out);

  FrameReader reader_;
  Server server_;
  FrameWriter write_;
  bool writeFailed_ = false;
};

} // namespace ozmet::server

#endif // OZMET_SERVER_CONNECTION_H
