// The command line of ozmet-lsp-server:
//
//   ozmet-lsp-server [--db FILE]... [--log-level debug|warning|error] [--stdio]
//   ozmet-lsp-server -h | --help | --version
//
// The server always speaks over stdin and stdout; --stdio, which editors'
// generic clients pass, says so again and changes nothing.
#ifndef OZMET_SERVER_ARGUMENTS_H
#define OZMET_SERVER_ARGUMENTS_H

#include "trelk/ArrayRef.h"
#include "trelk/lsp/Logger.h"

#include <string>
#include <vector>

namespace ozmet::server {

struct ServerCommand {
  enum class Kind { serve, help, version, usageError };
  Kind kind = Kind::usageError;
  // For Kind::serve: the database files as given, in order, and the lowest
  // level of log line written to stderr.
  std::vector<std::string> databasePaths;
  trelk::lsp::Logger::Level logLevel = trelk::lsp::Logger::Level::warning;
  // For Kind::usageError: why the command line was refused, one line.
  std::string usageError;
};

// Reads the arguments that follow the program name; -h (--help) and --version
// take effect where they stand.
ServerCommand parseServerArguments(trelk::ArrayRef<std::string> arguments);

// The text --help prints, in static storage.
const char *serverUsageText();

} // namespace ozmet::server

#endif // OZMET_SERVER_ARGUMENTS_H
