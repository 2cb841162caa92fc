#include "Arguments.h"

namespace ozmet::server {
using Level = trelk::lsp::Logger::Level;

ServerCommand parseServerArguments(trelk::ArrayRef<std::string> arguments) {
  ServerCommand command;
  command.kind = ServerCommand::Kind::serve;
  const auto ofKind = [](ServerCommand::Kind kind) {
    ServerCommand other;
    other.kind = kind;
    return other;
  };
  const auto usageError = [&](std::string reason) {
    ServerCommand refused = ofKind(ServerCommand::Kind::usageError);
    refused.usageError = std::move(reason);
    return refused;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--help")
      return ofKind(ServerCommand::Kind::help);
    if (argument == "--version")
      return ofKind(ServerCommand::Kind::version);
    if (argument == "--stdio")
      continue;
    if (argument != "--db" && argument != "--log-level")
      return usageError("unknown argument '" + argument + "'");
    if (i + 1 == arguments.size())
      return usageError(argument + " needs a value");
    const std::string &value = arguments[++i];
    if (argument == "--db") {
      if (value.empty())
        return usageError("--db needs a file");
      command.databasePaths.push_back(value);
    } else if (value == "debug") {
      command.logLevel = Level::debug;
    } else if (value == "warning") {
      command.logLevel = Level::warning;
    } else if (value == "error") {
      command.logLevel = Level::error;
    } else {
      return usageError("--log-level takes debug, warning or error, not '" +
                        value + "'");
    }
  }
  return command;
}

const char *serverUsageText() {
  return "usage: ozmet-lsp-server [--db FILE]... [--log-level debug|warning|error]\n"
         "       ozmet-lsp-server --help | --version\n"
         "\n"
         "A language server for the include-directive language, speaking the\n"
         "Language Server Protocol 3.17 over stdin and stdout; its log goes to\n"
         "stderr.\n"
         "\n"
         "  --db FILE          a compilation database to load (may repeat); the\n"
         "                     client may name more in initializationOptions\n"
         "                     .compilationDatabases\n"
         "  --log-level LEVEL  the lowest level of log line written (default warning)\n"
         "  --stdio            accepted for clients that pass it; changes nothing\n"
         "  --help, --version  print this text or the version and exit\n";
}

} // namespace ozmet::server
