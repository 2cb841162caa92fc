/*
 * Runs parseServerArguments over a table of command lines and compares the whole ServerCommand
 * with what each row expects, so a row also pins the fields that its arguments leave alone.
 */
#include "Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozmet::server {
namespace {

using Kind = ServerCommand::Kind;
using Level = trelk::lsp::Logger::Level;

// Help and version win over a bad argument after them: "-h --bad" gives help and no usage error. A
// flag takes the next argument or the text after its first '=', so "--db b=c" names the file
// "b=c".
TEST(ServerArgumentsTest, ReadsTheCommandLine) {
  const struct {
    std::vector<std::string> arguments;
    Kind kind;
    // Empty for any kind but serve: "--db a --help" expects no path although one was read before
    // the help flag.
    std::vector<std::string> databases;
    Level level;
    std::string usageError;
  } cases[] = {
      {{}, Kind::serve, {}, Level::warning, ""},
      {{"--db", "a.yaml", "--stdio", "--db", "/b.yaml"}, Kind::serve, {"a.yaml", "/b.yaml"}, Level::warning, ""},
      {{"--log-level", "debug"}, Kind::serve, {}, Level::debug, ""},
      {{"--db=a.yaml", "--log-level=error", "--db", "b=c"}, Kind::serve, {"a.yaml", "b=c"}, Level::error, ""},
      {{"--db="}, Kind::usageError, {}, Level::warning, "--db needs a file"},
      {{"--log-level", "error"}, Kind::serve, {}, Level::error, ""},
      {{"--db", "a", "--help"}, Kind::help, {}, Level::warning, ""},
      {{"-h", "--bad"}, Kind::help, {}, Level::warning, ""},
      {{"--version", "--bad"}, Kind::version, {}, Level::warning, ""},
      {{"--db"}, Kind::usageError, {}, Level::warning, "--db needs a value"},
      {{"--db", ""}, Kind::usageError, {}, Level::warning, "--db needs a file"},
      {{"--log-level", "loud"}, Kind::usageError, {}, Level::warning,
       "--log-level takes debug, warning or error, not 'loud'"},
      {{"file.src"}, Kind::usageError, {}, Level::warning, "unknown argument 'file.src'"},
  };
  for (const auto &row : cases) {
    // The check for an empty row comes first because front() on an empty vector is undefined.
    SCOPED_TRACE(row.arguments.empty() ? "(none)" : row.arguments.front());
    const ServerCommand command = parseServerArguments(row.arguments);
    EXPECT_EQ(command.kind, row.kind);
    EXPECT_EQ(command.databasePaths, row.databases);
    EXPECT_EQ(command.logLevel, row.level);
    EXPECT_EQ(command.usageError, row.usageError);
  }
}

} // namespace
} // namespace ozmet::server
