// The server: its state (the client's features, the databases, the open
// documents) and the one dispatch table from method name to handler, with
// the protocol's lifecycle rules applied before any handler runs.
#ifndef OZMET_SERVER_SERVER_H
#define OZMET_SERVER_SERVER_H

#include "DatabaseLoads.h"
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
  // Completion lists folders through that cache too, which keeps each
  // listing until such a revalidation finds the folder's status changed.
  tools::FileSystem files;
  // The time, for the revalidations; std::chrono::steady_clock::now when
  // empty.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // How a database file (absolute, in normal form) is read, at
  // initialization and after one of them changed or was saved; when empty,
  // by ozmet::openInputFile. A database file open in the editor is loaded
  // from the editor's text instead, for its diagnostics only. With
  // loadInBackground it is called on the loading thread, one call at a time.
  DatabaseReader readDatabase;
  // Whether the databases load on a thread of the server's own (the
  // program), so that requests are answered during a load with the
  // database loaded before; else each load is made at once, on the thread
  // that handles the message that asks for it (the unit tests, the fuzz
  // target).
  bool loadInBackground = false;
  // Called on the loading thread when a background load ends: the program
  // then calls Server::handleIdle (on its own thread) to finish it.
  std::function<void()> wake;
};

// Not thread-safe: one thread feeds it messages and sends what it gives.
// With ServerOptions::loadInBackground the databases load on a thread the
// server starts and joins; the server's state is only ever touched by the
// thread that calls its members.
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
  // From initialize until the first load of the databases ends, the
  // messages after it wait (but for the client's answers to the server's
  // requests), since no database could answer them; a shutdown or exit
  // stops that load.
  void handleReceived(std::vector<std::string> &outgoing);
  // Handles the next message received, as handleReceived does; false when
  // none may be handled now (none came, they wait for the first load, or
  // the server has exited), so that a caller can send what each message
  // gave before the next one is handled. What a load that ended gives, and
  // the progress of one that runs, are appended too.
  bool handleNext(std::vector<std::string> &outgoing);

  // Finishes what fell due without a message and appends what the server
  // then sends to `outgoing`: the included files' revalidation when due
  // (the diagnostics of documents whose included files changed), a
  // background load that ended (its database put in place, every open
  // document parsed again and its diagnostics sent, the database files'
  // diagnostics sent, the messages that waited for it handled) and the
  // progress of one that runs. For a program to call when
  // ServerOptions::wake was called or at nextWakeUp().
  void handleIdle(std::vector<std::string> &outgoing);
  // When handleIdle next has work without a wake: the earlier of the next
  // revalidation of the included files (while the client does not watch
  // them, or while folder listings are kept) and the next progress step of
  // a load that runs, or time_point::max().
  std::chrono::steady_clock::time_point nextWakeUp() const;

  // Whether messages received wait to be handled (for the first load of
  // the databases): a program whose input ended calls handleIdle until
  // none does.
  bool messagesWaiting() const;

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
