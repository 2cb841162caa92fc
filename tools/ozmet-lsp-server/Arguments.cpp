/*
 * Reads the server's arguments from left to right into a ServerCommand, and holds the help text
 * that describes them. A request for help or the version, or the first bad argument, ends the
 * reading at once and drops what was gathered so far. Otherwise the database paths and log level
 * come back in a command of kind serve. An option added to the parser needs its line in the help
 * text as well.
 */
#include "Arguments.h"

#include "OptionArgument.h"
#include "trelk/Format.h"

namespace ozmet::server {
using Level = trelk::lsp::Logger::Level;

ServerCommand parseServerArguments(trelk::ArrayRef<std::string> arguments) {
  ServerCommand command;
  command.kind = ServerCommand::Kind::serve;
  // Starts from a fresh ServerCommand, so paths and levels already read do not leak into a help,
  // version or error result.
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
    // These are compared whole, before any split at '=', so "--help=x" is reported as an unknown
    // argument.
    if (argument == "--help" || argument == "-h")
      return ofKind(ServerCommand::Kind::help);
    if (argument == "--version")
      return ofKind(ServerCommand::Kind::version);
    if (argument == "--stdio")
      continue;
    const tools::OptionArgument option = tools::splitOptionArgument(argument);
    if (option.name != "--db" && option.name != "--log-level")
      return usageError("unknown argument " + trelk::quoted(argument));
    // Has to come before the ++i below, which would otherwise step past the last argument.
    if (!option.value && i + 1 == arguments.size())
      return usageError(option.name + " needs a value");
    // The next argument is taken whatever it looks like: "--db --stdio" names a file called
    // "--stdio". The ++i also keeps the loop from reading it again as an option.
    const std::string value = option.value ? *option.value : arguments[++i];
    if (option.name == "--db") {
      if (value.empty())
        return usageError("--db needs a file");
      // Paths keep the order of the command line, and repeats are not removed.
      command.databasePaths.push_back(value);
    } else if (value == "debug") {
      // Only --log-level gets this far. A later one replaces an earlier one, so debug followed by
      // error ends as error.
      command.logLevel = Level::debug;
    } else if (value == "warning") {
      command.logLevel = Level::warning;
    } else if (value == "error") {
      command.logLevel = Level::error;
    } else {
      return usageError("--log-level takes debug, warning or error, not " +
                        trelk::quoted(value));
    }
  }
  return command;
}

// The default level named in this text is not set by the parser, so it has to agree with the
// initial logLevel of ServerCommand.
const char *serverUsageText() {
  return "usage: ozmet-lsp-server [--db FILE]... [--log-level debug|warning|error]\n"
         "                        [--stdio]\n"
         "       ozmet-lsp-server -h | --help | --version\n"
         "\n"
         "A language server for the include-directive language, speaking the\n"
         "Language Server Protocol 3.17 over stdin and stdout; its log goes to\n"
         "stderr.\n"
         "\n"
         "  --db FILE          a compilation database to load (may repeat); the\n"
         "                     client may name more in the compilationDatabases\n"
         "                     of its initializationOptions\n"
         "  --log-level LEVEL  the lowest level of log line written (default warning)\n"
         "  --stdio            accepted for clients that pass it; changes nothing\n"
         "  -h, --help         print this text and exit\n"
         "  --version          print the version and exit\n"
         "\n"
         "An option's value may also follow it after '=' (--db=FILE).\n"
         "\n"
         "Exit status: 0 on the exit notification after shutdown; 1 on exit\n"
         "without shutdown, or with a log line saying why when the server\n"
         "cannot go on (the input ends without exit, stdin or stdout fails);\n"
         "2 for a usage error.\n";
}

} // namespace ozmet::server
