// Routes the library's log lines to a sink of the server's own, then back.
#include "lsp/CompilationDatabase.h"
#include "trelk/lsp/Logger.h"

#include <cstdio>
#include <string>

int main() {
  using trelk::lsp::Logger;
  // A server whose stdout carries the protocol would send each line to its
  // client as a log message, or to a file; here it goes to stdout.
  const Logger::Sink previous =
      Logger::setSink([](Logger::Level level, trelk::StringRef line) {
        const trelk::StringRef name = Logger::levelName(level);
        std::printf("[%.*s] %.*s\n", int(name.size()), name.data(),
                    int(line.size()), line.data());
      });

  const std::string databases[] = {"/nonexistent/database.yaml"};
  const ozmet::lsp::CompilationDatabase database(databases);

  // Back to stderr (the sink that was in place before).
  Logger::setSink(previous);
}
