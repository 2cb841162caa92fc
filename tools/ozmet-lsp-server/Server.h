// The server: its state (the client's features, the databases, the open
// documents) and the one dispatch table from method name to handler, with
// the protocol's lifecycle rules applied before any handler runs.
#ifndef OZMET_SERVER_SERVER_H
#define OZMET_SERVER_SERVER_H

#include "IncludeParser.h"

#include "lsp/CompilationDatabase.h"
#include "trelk/StringRef.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ozmet::server {

struct ServerOptions {
  // Database files named on the command line, absolute, loaded with those
  // that the client names at initialization.
  std::vector<std::string> databasePaths;
  // The absolute folder that relative paths are taken from when the client
  // names no workspace root.
  std::string workingDirectory;
  // How included files are found and read; tools::diskFileSystem() in the
  // program. The server keeps what it read (tools::IncludeCache) and reads
  // a file again when the client reports it changed or saved, when the
  // editor closes it, or when a revalidation (at most once a second, when
  // a message arrives or handleIdle is called) finds its status changed.
  tools::FileSystem files;
  // The time, for the revalidations; std::chrono::steady_clock::now when
  // empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // How one database file (absolute, in normal form) is loaded into
  // `database`, at initialization and after one of them changed, each
  // problem in its text handed to `onDiagnostic`; gives whether it loaded
  // whole. When empty, by ozmet::lsp::CompilationDatabase::loadDatabase.
  std::function<bool(ozmet::lsp::CompilationDatabase &database, trelk::StringRef path,
                     const ozmet::lsp::CompilationDatabase::DiagnosticHandler &onDiagnostic)>
      loadDatabase;
};

// Not thread-safe: one thread feeds it messages and sends what it gives.
// The library's log lines go wherever trelk::lsp::Logger sends them.
class Server {
public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Takes one message body as the client sent it, without answering yet,
  // so that a $/cancelRequest that arrives together with its request
  // still finds it unanswered.
  void receive(trelk::StringRef body);

  // Handles every message received so far, in order, and appends each
  // message the server sends (responses, notifications, its own requests)
  // to `outgoing`, as JSON text. After `exit` nothing more is handled.
  void handleReceived(std::vector<std::string> &outgoing);
  // Handles the next message received, as handleReceived does; false when
  // none was waiting (or the server has exited), so that a caller can send
  // what each message gave before the next one is handled.
  bool handleNext(std::vector<std::string> &outgoing);

  // Revalidates the included files when that is due and appends what the
  // server then sends (the diagnostics of documents whose included files
  // changed) to `outgoing`; for a program to call when no message came for
  // a while, at nextRevalidation().
  void handleIdle(std::vector<std::string> &outgoing);
  std::chrono::steady_clock::time_point nextRevalidation() const;

  // Set once `exit` was handled: the status the process ends with, 0 after
  // a `shutdown` request, else 1.
  std::optional<int> exitStatus() const;

  // The state and its handlers, known only to Server.cpp.
  struct State;

private:
  std::unique_ptr<State> state_;
};

} // namespace ozmet::server

#endif // OZMET_SERVER_SERVER_H
