#include "Arguments.h"

#include "trelk/StringRef.h"

#include <limits>
#include <optional>

namespace ozmet::inspect {
namespace {

using trelk::StringRef;

// A decimal number from 1 to 2^32 - 1, digits only.
std::optional<std::uint32_t> parsePositiveNumber(StringRef text) {
  if (text.empty() || text.size() > 10)
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<LineColumn> parseLineColumn(StringRef text) {
  const std::size_t colon = text.find(':');
  if (colon == StringRef::npos)
    return std::nullopt;
  std::optional<std::uint32_t> line =
      parsePositiveNumber(text.take_front(colon));
  std::optional<std::uint32_t> column =
      parsePositiveNumber(text.drop_front(colon + 1));
  if (!line || !column)
    return std::nullopt;
  return LineColumn{*line, *column};
}

Command ofKind(Command::Kind kind) {
  Command command;
  command.kind = kind;
  return command;
}

Command usageError(std::string reason) {
  Command command = ofKind(Command::Kind::usageError);
  command.usageError = std::move(reason);
  return command;
}

} // namespace

Command parseArguments(trelk::ArrayRef<std::string> arguments) {
  Command command = ofKind(Command::Kind::inspect);
  InspectOptions &options = command.options;
  bool haveSource = false;
  bool haveTokenChars = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    const bool isOption =
        !optionsEnded && argument.size() > 1 && argument[0] == '-';
    if (!isOption) {
      if (haveSource)
        return usageError("more than one SOURCE: '" + options.sourcePath +
                          "' and '" + argument + "'");
      options.sourcePath = argument;
      haveSource = true;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--help")
      return ofKind(Command::Kind::help);
    if (argument == "--version")
      return ofKind(Command::Kind::version);
    if (argument == "--json") {
      options.json = true;
      continue;
    }
    const bool takesValue = argument == "--db" || argument == "--at" ||
                            argument == "--token-chars";
    if (!takesValue)
      return usageError("unknown option '" + argument + "'");
    if (i + 1 == arguments.size())
      return usageError("option '" + argument + "' needs a value");
    const std::string &value = arguments[++i];
    if (argument == "--db") {
      options.databasePaths.push_back(value);
    } else if (argument == "--token-chars") {
      if (haveTokenChars)
        return usageError("option '--token-chars' given twice");
      options.tokenChars = value;
      haveTokenChars = true;
    } else if (std::optional<LineColumn> at = parseLineColumn(value)) {
      options.positions.push_back(*at);
    } else {
      return usageError("option '--at' needs LINE:COL, two numbers from 1, "
                        "not '" + value + "'");
    }
  }
  if (!haveSource)
    return usageError("no SOURCE given");
  return command;
}

const char *usageText() {
  return "usage: ozmet-lsp-inspect [--db FILE]... [--token-chars CHARS]\n"
         "                         [--at LINE:COL]... [--json] SOURCE\n"
         "       ozmet-lsp-inspect --help | --version\n"
         "\n"
         "Runs the services of libOZMETLspServerSupportLib on SOURCE the way a\n"
         "language server would, and prints what a server gets from them.\n"
         "\n"
         "  --db FILE           load a compilation database file (repeatable,\n"
         "                      loaded in the order given)\n"
         "  --token-chars CHARS bytes that identifier-like tokens may hold\n"
         "                      besides letters, digits and '_'\n"
         "  --at LINE:COL       show the token and doc comment at this place of\n"
         "                      SOURCE, both counted from 1 (repeatable)\n"
         "  --json              print one JSON document with the protocol's shapes\n"
         "  --help              print this text\n"
         "  --version           print the version\n"
         "\n"
         "Exit status: 0 on success, 1 when SOURCE cannot be read, 2 for a\n"
         "usage error.\n";
}

} // namespace ozmet::inspect
