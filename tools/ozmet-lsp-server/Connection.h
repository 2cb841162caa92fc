// The server's message loop without the system calls: bytes from the client
// in, whole frames to write out.
#ifndef OZMET_SERVER_CONNECTION_H
#define OZMET_SERVER_CONNECTION_H

#include "Server.h"
#include "Transport.h"

#include "trelk/StringRef.h"

#include <chrono>
#include <optional>
#include <string>

namespace ozmet::server {

// Not thread-safe; one thread reads, feeds, and writes what comes out.
class Connection {
public:
  explicit Connection(ServerOptions options) : server_(std::move(options)) {}

  // Takes `bytes` read from the client, handles every message completed by
  // them, and appends the frames to send, each whole, to `out`. A dropped
  // frame is logged. Once the server has exited, bytes are ignored.
  void receiveBytes(trelk::StringRef bytes, std::string &out);

  // Handles what falls due without a message (the included files'
  // revalidation) and appends the frames to send, each whole, to `out`.
  void idle(std::string &out);
  // When idle next has work.
  std::chrono::steady_clock::time_point nextWakeUp() const {
    return server_.nextRevalidation();
  }

  // Set once the client sent `exit`: the status to end with.
  std::optional<int> exitStatus() const { return server_.exitStatus(); }

  // The input ended: the status to end with. Without `exit` that is 1, and
  // a line is logged.
  int endOfInput();

private:
  FrameReader reader_;
  Server server_;
};

} // namespace ozmet::server

#endif // OZMET_SERVER_CONNECTION_H
