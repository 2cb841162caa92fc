// ozmet-lsp-server: a language server for the include-directive language,
// over stdin and stdout, on libOZMETLspServerSupportLib.
#include "Arguments.h"
#include "Connection.h"
#include "WorkingDirectory.h"

#include "trelk/Format.h"
#include "trelk/lsp/Logger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using trelk::lsp::Logger;

void logFailure(const char *format, const char *reason) {
  Logger::log(Logger::Level::error, format, trelk::formatv(format, reason));
}

// Writes all of `bytes` to `fd`, across short writes and interruptions.
bool writeAll(int fd, const std::string &bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

int serve(const ozmet::server::ServerCommand &command) {
  Logger::setMinimumLevel(command.logLevel);
#ifdef M_MMAP_THRESHOLD
  // Large blocks (a document's text as it grows, a whole didOpen frame)
  // are mapped on their own and given back when freed. glibc would
  // otherwise raise this bound to the largest block freed so far, and
  // serve the next ones from a heap that never shrinks, so that the
  // resident memory kept the high-water mark of every copy of a text.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
  // A client that goes away must end the server through a failed write,
  // not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::string reason;
  const std::string directory = ozmet::tools::workingDirectory(reason);
  if (directory.empty()) {
    logFailure("cannot find the working directory: {0}", reason.c_str());
    return 1;
  }
  ozmet::server::ServerOptions options;
  options.workingDirectory = directory;
  options.files = ozmet::tools::diskFileSystem();
  for (const std::string &path : command.databasePaths) {
    auto file = ozmet::tools::fileInWorkingDirectory(path, directory);
    if (!file) {
      logFailure("ignored a --db path: {0}", file.error().message.c_str());
      continue;
    }
    options.databasePaths.push_back(file->path().str());
  }

  // The database loads end on a thread of their own, which says so by a
  // byte in this pipe; the loop then finishes them.
  int wakePipe[2];
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    logFailure("cannot make a pipe: {0}", std::strerror(errno));
    return 1;
  }
  options.loadInBackground = true;
  options.wake = [fd = wakePipe[1]] {
    const char byte = 0;
    // A full pipe wakes the loop already.
    (void)!::write(fd, &byte, 1);
  };

  // What each message gives is written before the next one is handled.
  ozmet::server::Connection connection(std::move(options), [](const std::string &frames) {
    return writeAll(STDOUT_FILENO, frames);
  });
  std::vector<char> input(std::size_t(64) << 10);
  std::string output;
  const auto drainWakes = [fd = wakePipe[0]] {
    char drained[64];
    while (::read(fd, drained, sizeof drained) > 0) {
    }
  };
  const auto idle = [&connection, &output] {
    output.clear();
    connection.idle(output);
    if (!connection.writeFailed())
      return true;
    logFailure("cannot write stdout: {0}", std::strerror(errno));
    return false;
  };
  for (;;) {
    // Between messages, the included files are revalidated when due, so
    // that a change on disk shows without a keystroke, and a load's
    // progress is reported.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        connection.nextWakeUp() - std::chrono::steady_clock::now());
    pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    const int polled = ::poll(
        ready, 2, static_cast<int>(std::clamp<long long>(wait.count(), 0, 60000)));
    if (polled < 0 && errno == EINTR)
      continue;
    if (polled < 0) {
      logFailure("cannot wait for input: {0}", std::strerror(errno));
      return 1;
    }
    if (ready[1].revents != 0)
      drainWakes();
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      if (!idle())
        return 1;
      continue;
    }
    const ssize_t count = ::read(STDIN_FILENO, input.data(), input.size());
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0) {
      logFailure("cannot read stdin: {0}", std::strerror(errno));
      return 1;
    }
    if (count == 0) {
      // What the client sent before it closed its end is still handled,
      // once the first load is in place.
      while (connection.messagesWaiting()) {
        pollfd woken{wakePipe[0], POLLIN, 0};
        if (::poll(&woken, 1, 50) > 0)
          drainWakes();
        if (!idle())
          return 1;
      }
      return connection.endOfInput();
    }
    output.clear();
    connection.receiveBytes(trelk::StringRef(input.data(), static_cast<std::size_t>(count)), output);
    if (connection.writeFailed()) {
      logFailure("cannot write stdout: {0}", std::strerror(errno));
      return 1;
    }
    if (const std::optional<int> status = connection.exitStatus())
      return *status;
  }
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ozmet::server::ServerCommand command =
      ozmet::server::parseServerArguments(arguments);
  switch (command.kind) {
  case ozmet::server::ServerCommand::Kind::help:
    std::fputs(ozmet::server::serverUsageText(), stdout);
    return 0;
  case ozmet::server::ServerCommand::Kind::version:
    std::fputs("ozmet-lsp-server " OZMET_SERVER_VERSION "\n", stdout);
    return 0;
  case ozmet::server::ServerCommand::Kind::usageError:
    std::fprintf(stderr, "ozmet-lsp-server: %s (see --help)\n", command.usageError.c_str());
    return 2;
  case ozmet::server::ServerCommand::Kind::serve:
    break;
  }
  return serve(command);
}
